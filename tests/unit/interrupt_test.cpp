// Waiting for the interrupt signal, as the service host does when it runs
// in a console: Ctrl+C (SIGINT) or a termination request (SIGTERM) ends the
// wait and the process goes on. The test re-runs itself as the waiting
// process and signals it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/service_manager.h"
#include "tests/support/self_child.h"
#include "tests/support/test_machine.h"

namespace brivel::platform {
namespace {

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// The waiting process: two waits, each announced and ended aloud.
[[noreturn]] void Waiter() {
  // A signal sent before a wait has its handler must not end the process:
  // the test sends it again until the wait ends.
  signal(SIGINT, [](int) {});
  signal(SIGTERM, [](int) {});
  Say("waiting");
  WaitForInterrupt();
  Say("woke");
  Say("waiting");
  WaitForInterrupt();
  Say("woke");
  std::_Exit(0);
}

// Sends `sig` until the child says "woke", for at most ten seconds.
bool Interrupt(testing::SelfChild& child, int sig) {
  std::atomic<bool> woke{false};
  std::thread sender([&] {
    for (int i = 0; i < 200 && !woke; ++i) {
      kill(child.pid(), sig);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!woke) kill(child.pid(), SIGKILL);  // ends the read below
  });
  woke = child.AwaitLine("woke");
  sender.join();
  return woke;
}

TEST(Interrupt, EndsTheWaitForCtrlCAndForATerminationRequest) {
  if (std::getenv("BRIVEL_INTERRUPT_CHILD") != nullptr) Waiter();
  testing::TestMachine m;
  testing::SelfChild child(m, "Interrupt.EndsTheWaitForCtrlCAndForATerminationRequest", {{"BRIVEL_INTERRUPT_CHILD", "1"}});
  ASSERT_TRUE(child.AwaitLine("waiting"));
  ASSERT_TRUE(Interrupt(child, SIGINT));
  ASSERT_TRUE(child.AwaitLine("waiting"));
  ASSERT_TRUE(Interrupt(child, SIGTERM));
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace brivel::platform
