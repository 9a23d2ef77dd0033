// The program logger: one line per record, to the daily log file and the
// serial console. Set up by the first record.
#pragma once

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

}  // namespace brivel::log
