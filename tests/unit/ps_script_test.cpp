// The PowerShell reader the script tests rely on: a script it misreads would
// let a wrong script pass them.
#include "tests/support/ps_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace brivel::testing {
namespace {

using Strings = std::vector<std::string>;

TEST(PsScript, OpenOrStrayDelimitersDoNotParse) {
  for (const char* text : {"$a = \"x", "$a = 'x", "foreach ($x in @(1)) { y", "a }", "(b", "b)", "$a = \"x`\""})
    EXPECT_FALSE(ParsePs(text).has_value()) << text;
  for (const char* text : {"", "a", "$a = \"x`\"y\"", "$a = 'it''s'", "a; b | c", "if (a) { b } else { c }"})
    EXPECT_TRUE(ParsePs(text).has_value()) << text;
}

TEST(PsScript, LiteralsAreWholeQuotedAssignmentsOnly) {
  struct Case {
    const char* text;
    std::map<std::string, std::string> literals;
  } cases[] = {
      {"$ip = \"10.0.0.2\"; $mask = '255.0.0.0'", {{"$ip", "10.0.0.2"}, {"$mask", "255.0.0.0"}}},
      {"$q = 'it''s'", {{"$q", "it's"}}},
      // a value outside quotes, or more than a string, is no literal
      {"$ip = 10.0.0.2", {}},
      {"$ip = \"10.0.0.2\" + $x", {}},
      {"$ip = \"a\"; calc", {{"$ip", "a"}}},
  };
  for (const auto& c : cases) {
    auto script = ParsePs(c.text);
    ASSERT_TRUE(script.has_value()) << c.text;
    EXPECT_EQ(script->literals, c.literals) << c.text;
  }
}

TEST(PsScript, CommandsTheirArgsAndTheBlockHoldingThem) {
  auto script = ParsePs(
      "$d = 'x'; foreach ($i in @(Get-Thing -A 1 | Where-Object { $_.K -eq 'v' })) { "
      "if ((Get-State $i).S -ne 'On') { Start-It -Name $i $d } }; netsh a $d; $q | tool.exe");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->CommandNames(),
            (Strings{"foreach", "Get-Thing", "Where-Object", "if", "Get-State", "Start-It", "netsh", "tool.exe"}));
  const auto start = script->Named("Start-It");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].ArgTexts(), (Strings{"-Name", "$i", "$d"}));
  EXPECT_EQ(script->Resolved(start[0]), (Strings{"-Name", "$i", "x"}));
  ASSERT_GE(start[0].owner, 0);
  EXPECT_EQ(script->commands[static_cast<size_t>(start[0].owner)].name, "if");
  // a group is no block: what runs in it belongs to the block around it
  EXPECT_EQ(script->Named("Get-State")[0].owner, script->Named("if")[0].owner);
  EXPECT_EQ(script->commands[static_cast<size_t>(script->Named("if")[0].owner)].name, "foreach");
  EXPECT_EQ(script->Named("Get-Thing")[0].owner, -1);
  EXPECT_EQ(script->Named("netsh")[0].owner, -1);
  const Strings filter{"$_.K", "-eq", "v"};
  EXPECT_NE(std::find(script->expressions.begin(), script->expressions.end(), filter), script->expressions.end());
}

}  // namespace
}  // namespace brivel::testing
