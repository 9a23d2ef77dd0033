// A running guest for boot-time scenario tests: Windows on C: with the agent
// installed as C:\ProgramData\zorvik\brivel\brivel.exe, stand-in tools, a
// clock scaled to nothing and a metadata service on loopback that knows the
// instance "i-boot".
#pragma once

#include <string>
#include <vector>

#include "plugin/framework/plugin.h"
#include "tests/support/agent_run.h"
#include "tests/support/http_server.h"
#include "tests/support/paths.h"
#include "tests/support/test_machine.h"

namespace brivel::testing {

// A list record of stage Main.
plugin::Plugin Record(const std::string& name, int need_reboot = 0,
                      const std::string& frequency = "Frequency_FirstStart");
// `record` with the parameters `params`.
plugin::Plugin WithParams(plugin::Plugin record, std::vector<std::string> params);

struct GuestOptions {
  std::string image_state = "IMAGE_STATE_COMPLETE";
  std::string service_image_path = kProg + "\\brivel.exe service";
  bool metadata = true;
  std::string user_data;  // served when not empty
  std::string hostname;   // served when not empty
};

class BootGuest {
 public:
  // `agent_binary` is the agent to boot (BRIVEL_AGENT_BINARY).
  explicit BootGuest(std::string agent_binary, const GuestOptions& o = {});

  TestMachine& machine() { return m_; }
  HttpServer& server() { return server_; }
  // Writes a list file (a path relative to the program directory).
  void List(const std::string& name, const std::vector<plugin::Plugin>& records);
  void File(const std::string& name, const std::string& text = "");
  bool Exists(const std::string& name) const;

  // Runs the boot-time process ("brivel"); expects exit code 0.
  AgentResult Boot();
  // The same, whatever its end (a kill point, a script that ends the
  // agent's process group).
  AgentResult BootUnchecked();

  // The plugins started, in order, from the framework's records.
  std::vector<std::string> Started() const;
  bool Logged(const std::string& level, const std::string& message) const;
  size_t CountLogged(const std::string& message) const;

 private:
  std::string agent_;
  HttpServer server_;
  TestMachine m_;
};

}  // namespace brivel::testing
