#include <gtest/gtest.h>

#include "platform/service_manager.h"
#include "platform/win_errors.h"
#include "tests/support/test_machine.h"

namespace brivel::platform {
namespace {

// The emulated machine's service manager knows no services and never runs
// this process as one; the service host relies on these numbers.
TEST(ServiceManager, KnowsNoServices) {
  testing::TestMachine machine;
  machine.Activate();
  EXPECT_EQ(ServiceHandle::Open("brivel").error().system_code(), win_error::kServiceDoesNotExist);

  bool handler_ran = false;
  Error err = RunServiceDispatcher("brivel", [&](ServiceContext&) {
    handler_ran = true;
    return ServiceExit{};
  });
  EXPECT_EQ(err.system_code(), win_error::kFailedServiceControllerConnect);
  EXPECT_FALSE(handler_ran);

  auto interactive = IsInteractiveSession();
  ASSERT_TRUE(interactive.ok());
  EXPECT_TRUE(interactive.value());
}

}  // namespace
}  // namespace brivel::platform
