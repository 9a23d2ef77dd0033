// The service dispatcher and the service manager client against wine's
// service manager: a service whose process is the child program.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "platform/service_manager.h"
#include "platform/win_errors.h"
#include "tests/win32/win32_test_util.h"

namespace brivel::platform {
namespace {

constexpr char kName[] = "brivel-test-service";

// Registers the child program as an own-process service; deleted at the end.
class ServiceTest : public win32_test::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    service_.emplace(kName, kName, "\"" + win32_test::ChildPath() + "\" service " + kName + " " + Path("session"));
    ASSERT_NE(service_->handle(), nullptr);
  }
  void TearDown() override {
    service_.reset();
    ScratchDir::TearDown();
  }

  // The state once it has settled on `want`, or the last one seen; the
  // bound only keeps a broken service from hanging the suite.
  static ServiceState WaitFor(ServiceHandle& h, ServiceState want) {
    ServiceState state = ServiceState::kStopped;
    for (int i = 0; i < 400; ++i) {
      auto q = h.QueryState();
      if (!q.ok()) break;
      state = q.value();
      if (state == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return state;
  }

  std::optional<win32_test::RegisteredService> service_;
};

TEST_F(ServiceTest, DispatcherRunsTheHandlerUntilStopped) {
  ASSERT_TRUE(StartServiceA(service_->handle(), 0, nullptr)) << GetLastError();
  auto h = ServiceHandle::Open(kName);
  ASSERT_TRUE(h.ok()) << h.error().message();
  EXPECT_EQ(WaitFor(h.value(), ServiceState::kRunning), ServiceState::kRunning);
  // A process started by the service manager is no interactive session.
  EXPECT_EQ(ReadFile(Path("session")).value_or("(none)"), "not interactive");

  // Interrogate is answered with the current state.
  auto asked = h.value().Control(ServiceControl::kInterrogate);
  ASSERT_TRUE(asked.ok()) << asked.error().message();
  EXPECT_EQ(asked.value(), ServiceState::kRunning);

  auto stopping = h.value().Control(ServiceControl::kStop);
  ASSERT_TRUE(stopping.ok()) << stopping.error().message();
  EXPECT_EQ(WaitFor(h.value(), ServiceState::kStopped), ServiceState::kStopped);

  // A stopped service takes no stop request.
  auto again = h.value().Control(ServiceControl::kStop);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().system_code(), win_error::kServiceNotActive);
}

}  // namespace
}  // namespace brivel::platform
