// The program logger: one line per record, to the daily log file and the
// serial console. Set up by the first record.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivel::log {

// Records at level "info" and "error". The formats are printf formats;
// print an Error with .message() ("<nil>" for success).
void Info(std::string_view message);
void Error(std::string_view message);
void Infof(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Builds the logger: daily files `filename`.YYYYMMDD.log under logpath/log
// (empty logpath: the program directory) and the serial sink on COM1.
// Called by the first record; calling it again does nothing.
void InitLog(std::string_view filename, std::string_view logpath);
// Closes and detaches the serial sink; later records go to the file only.
void UnInitLog();

// Test seams, unused by the agent.
// While a sink is set, every record goes to it alone, as the line the
// formatter makes (CR LF included), and neither to the file nor to the
// serial console; the logger is not built for it. Records reach the sink
// one at a time; the sink must not log. An empty sink removes it.
using RecordSink = std::function<void(std::string_view line)>;
void SetRecordSinkForTesting(RecordSink sink);
// Closes the logger built so far: the next record builds it again, in the
// machine and with the settings of that moment. No record may be written
// meanwhile.
void ForgetLogForTesting();

}  // namespace brivel::log
