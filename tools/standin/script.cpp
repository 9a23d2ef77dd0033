#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "tools/standin/standin.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace brivel::standin {
namespace {

constexpr const char* kJournal = "journal.jsonl";

// A file that cannot be opened gives an empty string and found = false. That is a normal case
// here: a tool may have no script, and the first run has no journal.
std::string ReadAll(const std::string& path, bool& found) {
  std::ifstream in(path, std::ios::binary);
  found = static_cast<bool>(in);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Joined(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) out += (i ? " " : "") + args[i];
  return out;
}

bool HasLineCondition(const json& a) { return a.contains("line") || a.contains("lineContains"); }

bool Holds(const json& a, const Call& call, const std::string* line) {
  // An answer with a line condition fits only single interpreter lines, and one without fits only
  // whole calls. This keeps the two kinds apart and makes sure that line is not null where it is
  // used below.
  if (HasLineCondition(a) != (line != nullptr)) return false;
  // Exact match of all arguments in order. Each lookup follows a contains check because the const
  // operator[] must not be used with a missing key.
  if (a.contains("args") && a["args"] != json(call.args)) return false;
  if (a.contains("argsContain") && Joined(call.args).find(a["argsContain"].get<std::string>()) == std::string::npos)
    return false;
  if (a.contains("stdinContains") && call.std_in.find(a["stdinContains"].get<std::string>()) == std::string::npos)
    return false;
  // Compared without regard to case or outer blanks, whereas "lineContains" is case-sensitive.
  if (a.contains("line") && Lower(Trim(*line)) != Lower(Trim(a["line"].get<std::string>()))) return false;
  if (a.contains("lineContains") && line->find(a["lineContains"].get<std::string>()) == std::string::npos)
    return false;
  return true;
}

}  // namespace

std::string Lower(std::string s) {
  // The cast matters for bytes above 0x7F: std::tolower is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

Script Script::Load(const std::string& machine_root, const std::string& tool) {
  Script s;
  bool found = false;
  std::string text = ReadAll(machine_root + "/standin/" + tool + ".json", found);
  if (found) {
    // Parses without exceptions. Broken JSON gives a discarded value, which is neither array nor
    // object and so ends in the message below.
    json doc = json::parse(text, nullptr, false);
    // A bare array is accepted as shorthand for an object with only "answers".
    if (doc.is_array()) doc = json{{"answers", doc}};
    if (doc.is_object() && (!doc.contains("answers") || doc["answers"].is_array())) {
      s.doc_ = std::move(doc);
    } else {
      std::cerr << "standin: " << tool << ".json is not a script object\n";
    }
  }
  // Uses by earlier runs count against an answer's "times".
  std::istringstream journal(ReadAll(machine_root + "/" + kJournal, found));
  for (std::string line; std::getline(journal, line);) {
    json rec = json::parse(line, nullptr, false);
    // Lines that are not valid records, and records of other tools, do not count.
    if (!rec.is_object() || rec.value("tool", "") != tool || !rec.contains("answers")) continue;
    // Uses are stored by position in the answers array, so reordering a script while a journal
    // exists shifts the counts to other answers.
    for (const auto& i : rec["answers"])
      if (i.is_number_integer()) ++s.uses_[i.get<int>()];
  }
  return s;
}

// The first fitting answer wins, so specific ones must stand before general ones. The returned
// pointer leads into this script's document and is valid only as long as that is.
const json* Script::Find(Call& call, const std::string* line) {
  if (!doc_.contains("answers")) return nullptr;
  const json& answers = doc_["answers"];
  for (size_t i = 0; i < answers.size(); ++i) {
    const json& a = answers[i];
    int index = static_cast<int>(i);
    if (!a.is_object()) continue;
    // With "times" 2 the answer is open at 0 and 1 earlier uses and passed over at 2, which lets a
    // later answer take its turn.
    if (a.contains("times") && uses_[index] >= a["times"].get<int>()) continue;
    try {
      if (!Holds(a, call, line)) continue;
    } catch (const json::exception& e) {
      std::cerr << "standin: answer " << i << ": " << e.what() << "\n";
      continue;
    }
    // Counted twice on purpose: uses_ limits the rest of this run, and call.answers reaches the
    // journal for later runs.
    ++uses_[index];
    call.answers.push_back(index);
    return &a;
  }
  return nullptr;
}

const json* Script::ForCall(Call& call) { return Find(call, nullptr); }

const json* Script::ForLine(Call& call, const std::string& line) { return Find(call, &line); }

std::string Script::Banner() const {
  if (doc_.contains("banner") && doc_["banner"].is_string()) return doc_["banner"].get<std::string>();
  return "Windows [Version 10.0.17763.1] (stand-in command interpreter)\r\n\r\n";
}

namespace {
std::optional<int> g_end_group_after_ms;
}  // namespace

std::optional<int> EndGroupAsked() { return g_end_group_after_ms; }

// Works in a fixed order: wait, write the files, then print. Whoever sees the output can therefore
// rely on the files having been written or reported as failed mappings. The exit code is 0 unless
// given.
int Play(const json& answer, const platform::posix::Machine& machine) {
  if (answer.contains("killGroupAfterMs") && answer["killGroupAfterMs"].is_number_integer())
    g_end_group_after_ms = answer["killGroupAfterMs"].get<int>();
  // A tool that takes its time, like a user's script: the agent's scaled
  // clock does not shorten it.
  if (answer.contains("durationMs") && answer["durationMs"].is_number_integer())
    std::this_thread::sleep_for(std::chrono::milliseconds(answer["durationMs"].get<int>()));
  if (answer.contains("files") && answer["files"].is_object()) {
    for (const auto& [path, content] : answer["files"].items()) {
      auto host = machine.HostPath(path);
      if (!host.ok()) {
        std::cerr << "standin: cannot write " << path << ": " << host.error().message() << "\n";
        continue;
      }
      std::error_code ec;
      fs::create_directories(fs::path(host.value()).parent_path(), ec);
      // Replaces an existing file. The temporary stream closes at the end of the statement, so the
      // content is written out before the next step.
      std::ofstream(host.value(), std::ios::binary) << content.get<std::string>();
    }
  }
  std::cout << answer.value("stdout", "");
  std::cerr << answer.value("stderr", "");
  std::cout.flush();
  std::cerr.flush();
  return answer.value("exitCode", 0);
}

void EndProcessGroup(int after_ms, const platform::posix::Machine& machine) {
  // The group number is also the process ID of its leader, whose program is looked up next.
  const pid_t group = getpgrp();
  std::error_code ec;
  const fs::path leader = fs::read_symlink("/proc/" + std::to_string(group) + "/exe", ec);
  // The trailing slash keeps a sibling such as "drives2" from passing the prefix test. If the link
  // cannot be read, the request is refused too.
  const std::string inside = machine.root() + "/drives/";
  if (ec || leader.string().rfind(inside, 0) != 0) {
    std::cerr << "standin: killGroupAfterMs refused: the process group is not led by a program of the machine\n";
    return;
  }
  std::cout.flush();
  std::cerr.flush();
  std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
  // A negative ID addresses the whole group, this process included. SIGKILL cannot be handled, so
  // output and journal must be out by now.
  kill(-group, SIGKILL);
}

void AppendJournal(const std::string& machine_root, const Call& call) {
  json rec = {{"tool", call.tool}, {"args", call.args}, {"stdin", call.std_in},
              {"exitCode", call.exit_code}, {"answers", call.answers}};
  if (call.tool == "cmd") rec["commands"] = call.commands;
  // Invalid UTF-8 must not lose the record.
  std::string line = rec.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  // Unbuffered, so the line goes out in one append even when tools run at once.
  std::ofstream out;
  // Must come before open, since libstdc++ ignores the request once the file is in use.
  out.rdbuf()->pubsetbuf(nullptr, 0);
  out.open(machine_root + "/" + kJournal, std::ios::binary | std::ios::app);
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

// Gives the line without its ending for matching, and raw as received for the journal: "exit\r\n"
// yields "exit" and the full six bytes. A last line without a newline gets none added.
bool ReadLine(std::string& line, std::string& raw) {
  if (!std::getline(std::cin, line)) return false;
  raw = line;
  if (!std::cin.eof()) raw += '\n';
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Takes only what can be read without waiting, so it does not block when the caller keeps the pipe
// open.
std::string ReadWaiting() {
  std::string out;
  while (std::cin.rdbuf()->in_avail() > 0) out += static_cast<char>(std::cin.get());
  return out;
}

}  // namespace brivel::standin
