// PowerShell texts the agent writes, read back into their parts, so that a
// test asserts what a script does (which commands, which values where)
// rather than how it is worded. Covers the subset the agent writes:
// statements, pipelines, script blocks, groups and arrays, quoted strings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brivel::testing {

struct PsToken {
  enum class Kind { kWord, kVariable, kSingleQuoted, kDoubleQuoted, kPunct };
  Kind kind;
  std::string text;  // quoted strings without their quotes, escapes undone
};

// A command, a keyword (foreach, if, function, return, break) included, with
// every token after it up to the end of its pipeline element, groups and
// arrays included and punctuation left out.
struct PsCommand {
  std::string name;
  std::vector<PsToken> args;
  int owner = -1;  // index of the command whose script block holds this one

  std::vector<std::string> ArgTexts() const;
};

struct PsScript {
  std::vector<PsCommand> commands;
  // Statements that are not commands (assignments, filter conditions), as
  // their token texts.
  std::vector<std::vector<std::string>> expressions;
  // "$name" to the literal a statement "$name = <one quoted string>" sets.
  std::map<std::string, std::string> literals;
  std::vector<PsToken> strings;  // every quoted string, in order

  // The commands named `name`, in order.
  std::vector<PsCommand> Named(const std::string& name) const;
  std::vector<std::string> CommandNames() const;
  // The args of `command` with "$name" tokens replaced by their literal.
  std::vector<std::string> Resolved(const PsCommand& command) const;
};

// The parts of `text`; nullopt when a quote, group or block is left open or
// closed without an opening.
std::optional<PsScript> ParsePs(const std::string& text);

}  // namespace brivel::testing
