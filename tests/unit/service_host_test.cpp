// The service host: what the handler reports to the service manager, how
// program failures come back, and the stop time-out from the registry.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tests/support/hives.h"
#include "tests/support/test_machine.h"
#include "winservice/service.h"

namespace brivel::winservice {
namespace {

using platform::ServiceControl;
using platform::ServiceState;

// Delivers scripted controls and journals the reports.
class ScriptedContext : public platform::ServiceContext {
 public:
  // The script has to end with a control that makes the handler return, since NextControl takes
  // from the queue without checking that it is empty.
  explicit ScriptedContext(std::deque<ServiceControl> controls) : controls_(std::move(controls)) {}
  ServiceControl NextControl() override {
    ServiceControl c = controls_.front();
    controls_.pop_front();
    return c;
  }
  void ReportStatus(ServiceState state, bool accept_stop) override {
    // Joins the numeric state and the accept-stop flag into one string, so that a whole run
    // compares as a list. Running with stop accepted becomes "4+stop", start pending is "2" and
    // stop pending is "3".
    reports.push_back(std::to_string(static_cast<int>(state)) + (accept_stop ? "+stop" : ""));
  }
  std::vector<std::string> reports;

 private:
  std::deque<ServiceControl> controls_;
};

class ScriptedProgram : public Interface {
 public:
  // A test that never starts or stops the program leaves them unseen.
  ScriptedProgram() {
    // An Error wants to be looked at before it goes away; Discard marks these two as seen.
    Discard(start_error);
    Discard(stop_error);
  }
  Error Start(Service&) override {
    calls.push_back("start");
    return start_error;
  }
  Error Stop(Service&) override {
    calls.push_back("stop");
    return stop_error;
  }
  // Left alone, both errors mean success; a test sets one before Execute to make that step fail.
  Error start_error, stop_error;
  std::vector<std::string> calls;
};

const Config kConfig{"brivel", "brivel service", "zorvik brivel"};
// The Windows API numbers the pause control 2. The handler has to ignore it, as it never told the
// manager that it accepts pausing.
constexpr ServiceControl kPause = static_cast<ServiceControl>(2);

TEST(ServiceHost, HandlerRunsUntilStopOrShutdown) {
  struct Case {
    const char* name;
    std::deque<ServiceControl> controls;
    std::vector<std::string> reports;
  };
  // The third case sends three controls but expects only one extra "4+stop": interrogate repeats
  // the current status, pause adds nothing, and stop leads to "3".
  const std::vector<Case> cases = {
      {"stop", {ServiceControl::kStop}, {"2", "4+stop", "3"}},
      {"shutdown", {ServiceControl::kShutdown}, {"2", "4+stop", "3"}},
      {"interrogate reported again, others ignored",
       {ServiceControl::kInterrogate, kPause, ServiceControl::kStop},
       {"2", "4+stop", "4+stop", "3"}},
  };
  for (const Case& c : cases) {
    ScriptedProgram program;
    WindowsService service(program, kConfig);
    ScriptedContext context(c.controls);
    platform::ServiceExit exit = service.Execute(context);
    EXPECT_FALSE(exit.service_specific) << c.name;
    EXPECT_EQ(exit.exit_code, 0u) << c.name;
    EXPECT_EQ(context.reports, c.reports) << c.name;
    // The program is started once and stopped once however many controls arrive in between.
    EXPECT_EQ(program.calls, (std::vector<std::string>{"start", "stop"})) << c.name;
    EXPECT_FALSE(service.getError()) << c.name;
  }
}

TEST(ServiceHost, ProgramFailuresAreRememberedWithTheirExitCodes) {
  {
    ScriptedProgram program;
    program.start_error = Error::Text("cannot start");
    WindowsService service(program, kConfig);
    // The empty script also proves that a failed start returns before any control is asked for,
    // because NextControl would read from an empty queue.
    ScriptedContext context({});
    platform::ServiceExit exit = service.Execute(context);
    EXPECT_TRUE(exit.service_specific);
    // The code tells the failed step apart: 1 for a start that failed, 2 for a stop. Being service
    // specific, it is not to be read as a Windows error number.
    EXPECT_EQ(exit.exit_code, 1u);
    // The service never reports running, so the manager sees only start pending before the exit.
    EXPECT_EQ(context.reports, std::vector<std::string>{"2"});
    EXPECT_EQ(service.getError().message(), "cannot start");
  }
  {
    ScriptedProgram program;
    program.stop_error = Error::Text("cannot stop");
    WindowsService service(program, kConfig);
    ScriptedContext context({ServiceControl::kStop});
    platform::ServiceExit exit = service.Execute(context);
    EXPECT_TRUE(exit.service_specific);
    EXPECT_EQ(exit.exit_code, 2u);
    EXPECT_EQ(service.getError().message(), "cannot stop");
  }
}

TEST(ServiceHost, NewNeedsANameAndAChosenSystem) {
  ScriptedProgram program;
  // An empty choice leaves no system selected, whatever ran earlier in this process. This has to
  // come before InitServiceHost, which selects one and makes the later calls reach the name check.
  ChooseSystem({});
  EXPECT_EQ(New(program, kConfig).error().message(), kErrNoServiceSystemDetected);
  ASSERT_FALSE(InitServiceHost());
  EXPECT_EQ(New(program, Config{"", "x", ""}).error().message(), kErrNameFieldRequired);
  auto service = New(program, kConfig);
  ASSERT_TRUE(service.ok()) << service.error().message();
  EXPECT_EQ(service.value()->String(), "brivel service");
  // The display name is preferred, and the plain name stands in when it is empty.
  EXPECT_EQ(WindowsService(program, Config{"brivel", "", ""}).String(), "brivel");
}

TEST(ServiceHost, StopTimeoutComesFromTheRegistryOrDefaultsTo20Seconds) {
  struct Case {
    const char* value;  // nullptr: no value
    long long ms;
  };
  // Only a string that is a whole number counts as milliseconds. "5s" is not cut down to 5, and an
  // empty string is not taken for 0; both give the default of 20000.
  for (const Case& c : {Case{"5000", 5000}, Case{nullptr, 20000}, Case{"5s", 20000}, Case{"", 20000}}) {
    // A new machine for each case keeps a value written by one case from showing up in the next.
    testing::TestMachine m;
    m.AddWindowsTree('c');
    // The key header comes last in the hive text, so the value line appended below belongs to that
    // key.
    std::string hive = std::string(testing::kBasicSystemHive) + "[ControlSet001\\Control]\n";
    if (c.value != nullptr) hive += "\"WaitToKillServiceTimeout\"=\"" + std::string(c.value) + "\"\n";
    testing::WriteHive(m, testing::HivePath('c', "SYSTEM"), hive);
    m.Activate();
    EXPECT_EQ(getStopTimeout().count(), c.ms) << (c.value ? c.value : "(none)");
  }
}

}  // namespace
}  // namespace brivel::winservice
