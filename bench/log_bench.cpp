// Records per second through the program logger into its daily file, beside
// one plain write() per record of the same bytes to a host file.
// Usage: bench_log [RECORDS] [RUNS]
// Prints "log <median records/s>" and "write <median records/s>".
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "log/brivellog.h"
#include "tests/support/test_machine.h"

namespace {

constexpr char kMessage[] = "Start Execute plugin Plugin_Main_ConfigNtp with params [ntp1.example.com]";

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <typename F>
double RecordsPerSecond(int records, F&& one) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < records; ++i) one();
  return records / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  brivel::testing::TestMachine machine;
  machine.AddWindowsTree('c');
  machine.settings()["agentPath"] = "C:\\ProgramData\\zorvik\\brivel\\brivel.exe";
  machine.Activate();
  brivel::log::InitLog("brivel", "C:\\ProgramData\\zorvik\\brivel");
  brivel::log::Info("bench start");  // opens the file and reports the missing serial port

  std::string log_dir = machine.Host("C:\\ProgramData\\zorvik\\brivel\\log");
  std::string log_file;
  for (const auto& e : std::filesystem::directory_iterator(log_dir)) log_file = e.path().string();
  if (log_file.empty()) {
    std::fprintf(stderr, "bench_log: no daily file in %s\n", log_dir.c_str());
    return 1;
  }

  // A record of the same length as the logger's, for the plain writes.
  brivel::log::Info(kMessage);
  std::string content = brivel::testing::ReadHostFile(log_file);
  size_t cut = content.rfind('\n', content.size() - 2);
  std::string record = content.substr(cut == std::string::npos ? 0 : cut + 1);
  std::string plain_file = machine.root() + "/plain.log";
  int fd = open(plain_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 1;

  std::vector<double> logged, plain;
  for (int r = 0; r < runs; ++r) {
    logged.push_back(RecordsPerSecond(records, [] { brivel::log::Info(kMessage); }));
    plain.push_back(RecordsPerSecond(records, [&] {
      if (write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) std::abort();
    }));
  }
  close(fd);
  std::printf("log %.0f %zu\n", Median(logged), record.size());
  std::printf("write %.0f %zu\n", Median(plain), record.size());
  return 0;
}
