// The command interpreter stand-in: enough of cmd.exe for the agent, which
// types its commands into the interpreter's standard input.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/process.h"
#include "platform/win_errors.h"
#include "tools/standin/standin.h"

namespace fs = std::filesystem;

namespace brivel::standin {
namespace {

constexpr int kNotRecognized = 9009;

// How a command left the interpreter.
struct Flow {
  bool end_cmd = false;    // "exit": the interpreter ends
  bool end_batch = false;  // "exit /b": the running batch file ends
  // Used by the caller when end_cmd is set. After "exit /b" the code lives on in errorlevel_
  // instead.
  int code = 0;
};

// Blank-separated words; double quotes group and are removed.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  // "any" tells an empty quoted word from no word at all: "" yields an empty word, while a run of
  // blanks yields none. Quotes may open inside a word, so a"b c"d becomes "ab cd".
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) out.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) out.push_back(cur);
  return out;
}

// Only the extension decides, so a batch file named without it is treated as a program.
bool IsBatchPath(const std::string& word) {
  std::string w = Lower(word);
  return w.ends_with(".bat") || w.ends_with(".cmd");
}

// Both modes feed their lines to Execute, which may call itself again through RunBatch. The error
// level and the echo setting carry over from line to line. The call, script and machine are held
// by reference and must outlive the object.
class Interpreter {
 public:
  Interpreter(Call& call, Script& script, const platform::posix::Machine& machine)
      : call_(call), script_(script), machine_(machine) {}

  int Interactive() {
    std::cout << script_.Banner();
    while (true) {
      std::cout << Prompt();
      // Standard output is buffered, and a caller that waits for the prompt before typing would
      // not see it without the flush.
      std::cout.flush();
      std::string line, raw;
      // Real cmd ends at the end of its input as if told "exit".
      if (!ReadLine(line, raw)) return errorlevel_;
      // Recorded before the line is executed, so that a "stdinContains" condition already sees the
      // current line.
      call_.std_in += raw;
      std::cout << line << "\r\n";
      Flow f = Execute(line, false);
      if (f.end_cmd) {
        // Input that was sent along after "exit" is not executed but still belongs in the journal.
        call_.std_in += ReadWaiting();
        return f.code;
      }
      std::cout << "\r\n";
    }
  }

  // "cmd /c <command>": one command, no banner, no prompt.
  int Once(const std::string& line) {
    Flow f = Execute(line, false);
    return f.end_cmd ? f.code : errorlevel_;
  }

 private:
  std::string Prompt() const {
    std::error_code ec;
    std::string here = machine_.WindowsPath(fs::current_path(ec).string());
    return (here.empty() ? std::string("C:\\") : here) + ">";
  }

  // Order matters: "exit" comes first and cannot be scripted, then the script's answers, which may
  // therefore replace built-ins, batch files and programs. A blank line leaves the error level
  // alone.
  Flow Execute(std::string line, bool in_batch) {
    line = Trim(line);
    if (!line.empty() && line[0] == '@') line = Trim(line.substr(1));
    if (line.empty()) return {};
    // Stored trimmed and without the leading "@". Lines of batch files pass through here too, so
    // they are listed as well.
    call_.commands.push_back(line);
    std::vector<std::string> words = Words(line);
    std::string first = Lower(words.empty() ? "" : words[0]);
    if (first == "exit") return Exit(words, in_batch);
    if (const nlohmann::json* answer = script_.ForLine(call_, line)) {
      errorlevel_ = Play(*answer, machine_);
      return {};
    }
    if (first == "rem" || line.starts_with("::")) return {};
    if (first == "echo" || first.starts_with("echo.")) {
      Echo(line, in_batch);
      return {};
    }
    if (!words.empty() && IsBatchPath(words[0])) return RunBatch(words[0]);
    RunProgram(words);
    return {};
  }

  // The first word that is not "/b" is the code, and nothing after it is read: "exit /b 3" gives
  // 3. Without a number the current error level is kept. Outside a batch file "/b" has no effect
  // and the interpreter ends.
  Flow Exit(const std::vector<std::string>& words, bool in_batch) {
    bool batch_only = false;
    int code = errorlevel_;
    for (size_t i = 1; i < words.size(); ++i) {
      if (Lower(words[i]) == "/b") {
        batch_only = true;
      } else {
        code = std::atoi(words[i].c_str());
        break;
      }
    }
    errorlevel_ = code;
    Flow f;
    f.code = code;
    (batch_only && in_batch ? f.end_batch : f.end_cmd) = true;
    return f;
  }

  void Echo(const std::string& line, bool in_batch) {
    // Drops "echo" and the one character after it, so further blanks are printed. "echo." gives an
    // empty rest and prints an empty line, where a bare "echo" reports the setting.
    std::string rest = line.size() > 4 ? line.substr(5) : "";
    std::string word = Lower(Trim(rest));
    if (line.size() > 4 && line[4] == '.') {
      std::cout << rest << "\r\n";
    } else if (Trim(rest).empty()) {
      std::cout << "ECHO is " << (echo_ ? "on" : "off") << ".\r\n";
    } else if (in_batch && (word == "off" || word == "on")) {
      echo_ = word == "on";
    } else {
      std::cout << rest << "\r\n";
    }
  }

  // Drive paths go through the machine's mapping, others are taken from the current directory. A
  // failed mapping gives an empty path, which cannot be opened, so RunBatch reports the name as
  // not recognized.
  std::string HostOf(const std::string& path) const {
    if (path.size() >= 2 && path[1] == ':') {
      auto host = machine_.HostPath(path);
      return host.ok() ? host.value() : "";
    }
    std::string rel = path;
    for (char& c : rel)
      if (c == '\\') c = '/';
    std::error_code ec;
    return (fs::current_path(ec) / rel).string();
  }

  // Runs the lines of a batch file; echo is on until it says otherwise and
  // its setting ends with it. No arguments, labels or conditions.
  Flow RunBatch(const std::string& path) {
    std::ifstream in(HostOf(path), std::ios::binary);
    if (!in) {
      NotRecognized(path);
      return {};
    }
    // Batch files can nest, so each run restores the setting of the one that started it.
    bool outer_echo = echo_;
    echo_ = true;
    Flow result;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string t = Trim(line);
      // Shown before execution with the setting as it is now, so "echo off" itself still appears
      // unless it starts with "@".
      if (echo_ && !t.empty() && t[0] != '@') std::cout << Prompt() << t << "\r\n";
      Flow f = Execute(line, true);
      // "exit" is passed up through all nested batch files. "exit /b" stops this one only and
      // returns an empty Flow, so the starter goes on with its next line.
      if (f.end_cmd) {
        result = f;
        break;
      }
      if (f.end_batch) break;
    }
    echo_ = outer_echo;
    return result;
  }

  // Another program, found as Windows finds it; its output goes straight to
  // ours.
  void RunProgram(const std::vector<std::string>& words) {
    platform::ProcessSpec spec;
    spec.program = words[0];
    spec.args.assign(words.begin() + 1, words.end());
    spec.capture = false;
    // The child writes to the same streams directly, so buffered text must go out first to keep
    // the order.
    std::cout.flush();
    std::cerr.flush();
    Error err = platform::RunProcess(spec).error;
    if (!err) {
      // A finished program sets the error level to its exit status. One that is not found gives
      // 9009, and other failures to run it give 1.
      errorlevel_ = 0;
    } else if (err.exit_status()) {
      errorlevel_ = *err.exit_status();
    } else if (err.system_code() == win_error::kFileNotFound || err.system_code() == win_error::kPathNotFound) {
      NotRecognized(words[0]);
    } else {
      std::cerr << err.message() << "\r\n";
      errorlevel_ = 1;
    }
  }

  void NotRecognized(const std::string& name) {
    std::cerr << "'" << name << "' is not recognized as an internal or external command,\r\n"
              << "operable program or batch file.\r\n";
    errorlevel_ = kNotRecognized;
  }

  Call& call_;
  Script& script_;
  const platform::posix::Machine& machine_;
  int errorlevel_ = 0;
  bool echo_ = true;
};

}  // namespace

// Arguments before "/c" are ignored, and those after it are joined with single blanks: /c, echo,
// hi becomes "echo hi". Without "/c" the commands come from standard input.
int RunCmd(Call& call, Script& script, const platform::posix::Machine& machine) {
  Interpreter interpreter(call, script, machine);
  for (size_t i = 0; i < call.args.size(); ++i) {
    std::string a = Lower(call.args[i]);
    if (a == "/c") {
      std::string line;
      for (size_t j = i + 1; j < call.args.size(); ++j) line += (j > i + 1 ? " " : "") + call.args[j];
      return interpreter.Once(line);
    }
  }
  return interpreter.Interactive();
}

}  // namespace brivel::standin
