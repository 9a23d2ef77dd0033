/*
 * Turns log text into "level message" strings. LogRecords joins the files of a directory in name
 * order and hands the text to RecordsOfText, which cuts it at CRLF and matches each line against a
 * record head.
 */
#include "tests/support/log_records.h"

#include <algorithm>
#include <filesystem>
#include <regex>

namespace brivel::testing {

std::vector<std::string> LogRecords(const TestMachine& m, const std::string& log_dir, const LogReading& how) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(m.Host(log_dir), ec)) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& f : files) text += ReadHostFile(f);
  return RecordsOfText(text, how);
}

std::vector<std::string> RecordsOfText(const std::string& text, const LogReading& how) {
  // Joined, a record may hold a bare line feed; otherwise that shows.
  static const std::regex kJoined(R"(\[pid=\d+,iso=\d\]\[[^\]]*\]\[\d+\]\[(\w+)\] ([\s\S]*))");
  // A lone CR or LF in a message fails this pattern, so the line comes out as unparsed.
  static const std::regex kStrict(R"(\[pid=\d+,iso=\d\]\[[^\]]*\]\[\d+\]\[(\w+)\] ([^\r\n]*))");
  const std::regex& head = how.join_continuations ? kJoined : kStrict;
  std::vector<std::string> records;
  bool skipped = false;  // the record the continuation would belong to was left out
  size_t start = 0;
  // Text after the last CRLF is not returned.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = text.substr(start, end - start);
    std::smatch match;
    if (!std::regex_match(line, match, head)) {
      // When joining, a line ahead of the first record has nothing to attach to and is dropped.
      if (!how.join_continuations) records.push_back("unparsed: " + line);
      else if (!skipped && !records.empty()) records.back() += "\n" + line;
      continue;
    }
    // Set anew at each record head, so the lines that continue a skipped record go with it.
    skipped = how.skip_serial_port_error && match[2].str().rfind("Open SerialPort error:", 0) == 0;
    if (!skipped) records.push_back(match[1].str() + " " + match[2].str());
  }
  return records;
}

}  // namespace brivel::testing
