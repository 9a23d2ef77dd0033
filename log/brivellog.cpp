#include "log/brivellog.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "config/paths.h"
#include "log/daily_file.h"
#include "log/formatter.h"
#include "log/serialport.h"
#include "log/stderr_log.h"
#include "other/check_iso.h"
#include "platform/system_info.h"

namespace brivel::log {
namespace {

// The program logger: the file, and the serial port when it is attached.
class Logger {
 public:
  Logger(std::string filename, std::string dir) : file_(std::move(dir), std::move(filename)) {}

  void AttachSerial(SerialPort port) {
    std::lock_guard lock(mu_);
    serial_ = std::move(port);
    serial_attached_ = true;
  }

  // Keeps an opened but unusable port until UnInitLog closes it.
  void KeepSerial(SerialPort port) {
    std::lock_guard lock(mu_);
    serial_ = std::move(port);
  }

  void DetachSerial() {
    std::lock_guard lock(mu_);
    serial_.Close();
    serial_attached_ = false;
  }

  // Each sink gets the record whatever the other did: a full disk must not
  // silence the serial console, where the platform reads a guest in trouble.
  void Write(std::string_view level, std::string_view message) {
    std::string line = CustomLogTextFormatter(level, message);
    std::lock_guard lock(mu_);
    if (auto err = file_.Write(line)) StderrError("Failed to write to log, " + err.message());
    if (!serial_attached_) return;
    size_t n = serial_.Write(line);
    if (n != line.size()) StderrError("Failed to write to log, short write to serial port");
  }

 private:
  std::mutex mu_;
  DailyFile file_;
  SerialPort serial_;
  bool serial_attached_ = false;
};

// brivelLog: built by the first record (or InitLog), kept for the process.
std::mutex g_build_mu;
std::unique_ptr<Logger> g_logger;  // guarded by g_build_mu
RecordSink g_sink;                 // guarded by g_build_mu

void Build(std::string_view filename, std::string_view logpath) {
  std::string dir(logpath);
  if (dir.empty()) dir = platform::ProgramDirectory();
  g_logger = std::make_unique<Logger>(std::string(filename), dir);
  SerialPort port = SerialPort::NewSerialPort(kSerialPortName);
  brivel::Error err = port.OpenPort();
  if (err) {
    if (port.is_open()) g_logger->KeepSerial(std::move(port));
    g_logger->Write("error", "Open SerialPort error:" + err.message());
    return;
  }
  g_logger->AttachSerial(std::move(port));
}

// The logger, built on first use; null when a test sink took the record.
Logger* LoggerFor(std::string_view level, std::string_view message) {
  std::lock_guard lock(g_build_mu);
  if (g_sink) {
    g_sink(CustomLogTextFormatter(level, message));
    return nullptr;
  }
  if (!g_logger) Build("brivel", config::DataDirOn(other::SystemDisk()));
  return g_logger.get();
}

void Write(std::string_view level, std::string_view message) {
  if (Logger* logger = LoggerFor(level, message)) logger->Write(level, message);
}

std::string Format(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return "";
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, args);
  return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace

void InitLog(std::string_view filename, std::string_view logpath) {
  std::lock_guard lock(g_build_mu);
  if (!g_logger) Build(filename, logpath);
}

void UnInitLog() {
  std::lock_guard lock(g_build_mu);
  if (g_logger) g_logger->DetachSerial();
}

void SetRecordSinkForTesting(RecordSink sink) {
  std::lock_guard lock(g_build_mu);
  g_sink = std::move(sink);
}

void ForgetLogForTesting() {
  std::lock_guard lock(g_build_mu);
  g_logger.reset();
}

void Info(std::string_view message) { Write("info", message); }
void Error(std::string_view message) { Write("error", message); }

void Infof(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = Format(format, args);
  va_end(args);
  Info(message);
}

void Errorf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = Format(format, args);
  va_end(args);
  Error(message);
}

}  // namespace brivel::log
