// The agent's daily log files read back as records.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_machine.h"

namespace brivel::testing {

struct LogReading {
  // A line that does not start a record continues the one before (a tool's
  // output holds line ends), joined with "\n"; otherwise it is kept as
  // "unparsed: <line>", for tests that no record may span lines.
  bool join_continuations = true;
  // Leaves out the record of a serial console the machine does not have.
  bool skip_serial_port_error = false;
};

// The records of the log files in the Windows folder `log_dir`, as
// "level message", files in name (date) order. Empty when there is none.
std::vector<std::string> LogRecords(const TestMachine& m, const std::string& log_dir, const LogReading& how = {});
// The same for record lines given as text.
std::vector<std::string> RecordsOfText(const std::string& text, const LogReading& how = {});

}  // namespace brivel::testing
