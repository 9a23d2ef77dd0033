// Error and Result: what each kind of error carries through Wrap and a
// Result, that success handed to a Result never makes one that is neither
// ok nor failed, and that a checked build stops at an error nobody looked at.
#include "platform/error.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brivel {
namespace {

// Each row is wrapped twice and, when it failed, put into a Result, with the same facts checked at
// every stage. A success must come through Wrap as a success, still reading "<nil>" with no
// prefix.
TEST(Error, NumberExitStatusAndMessageSurviveWrapAndResult) {
  struct Case {
    const char* name;
    Error error;
    bool failed;
    // Zero stands for having no system number, so it does not mean success: Error::Text("bad") has
    // code 0 and has still failed. An exit status is kept apart in exit_status and leaves this at
    // 0.
    uint32_t code;
    std::optional<int> exit_status;
    std::string message;
  } cases[] = {
      {"success", Error(), false, 0, std::nullopt, "<nil>"},
      {"system", Error::System(5, "denied"), true, 5, std::nullopt, "denied"},
      {"system without a number", Error::System(0, "odd"), true, 0, std::nullopt, "odd"},
      {"text", Error::Text("bad"), true, 0, std::nullopt, "bad"},
      {"empty text", Error::Text(""), true, 0, std::nullopt, ""},
      {"exit status", Error::ExitStatus(3), true, 0, 3, "exit status 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<bool>(c.error), c.failed) << c.name;
    EXPECT_EQ(c.error.ok(), !c.failed) << c.name;
    EXPECT_EQ(c.error.message(), c.message) << c.name;

    // Wrap puts its text in front, so the last one applied comes first: "denied" becomes "open:
    // denied" and then "step: open: denied".
    const Error wrapped = c.error.Wrap("open: ").Wrap("step: ");
    EXPECT_EQ(static_cast<bool>(wrapped), c.failed) << c.name;
    EXPECT_EQ(wrapped.system_code(), c.code) << c.name;
    EXPECT_EQ(wrapped.exit_status(), c.exit_status) << c.name;
    EXPECT_EQ(wrapped.message(), c.failed ? "step: open: " + c.message : "<nil>") << c.name;
    // A success must not be handed to a Result: a Debug build stops there, and other builds make a
    // failed Result of it. The success row therefore ends here.
    if (!c.failed) continue;

    const Result<std::string> r = wrapped;
    EXPECT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().system_code(), c.code) << c.name;
    EXPECT_EQ(r.error().exit_status(), c.exit_status) << c.name;
    EXPECT_EQ(r.error().message(), wrapped.message()) << c.name;
    EXPECT_EQ(r.value_or("fallback"), "fallback") << c.name;
  }
}

TEST(Result, AValueIsOkWithASuccessError) {
  Result<std::string> r = std::string("v");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.error());
  EXPECT_EQ(r.error().message(), "<nil>");
  EXPECT_EQ(r.value(), "v");
  EXPECT_EQ(r.value_or("fallback"), "v");
  // The moving call comes last because it may leave the string inside r empty, which would spoil
  // the checks above.
  EXPECT_EQ(std::move(r).value(), "v");
}

// How a caller passes a failure up: with a Result that is neither, success
// would travel up as the failure.
Error PassedUp(const Result<int>& r) {
  if (!r.ok()) return r.error();
  return Error();
}

TEST(Result, SuccessPassedAsAnErrorIsAFailedResult) {
#ifndef NDEBUG
  GTEST_SKIP() << "a Debug build stops there (ResultDeathTest)";
#else
  // The Result must come out failed, with a message of its own. Otherwise PassedUp would return
  // the success as if it were the failure.
  const Result<int> r = Error();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), kSuccessAsError);
  EXPECT_EQ(PassedUp(r).message(), kSuccessAsError);
  EXPECT_EQ(r.value_or(7), 7);
#endif
}

TEST(ResultDeathTest, SuccessPassedAsAnErrorStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "only a Debug build stops; others fail the Result (Result.SuccessPassedAsAnErrorIsAFailedResult)";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Error() turns into the Result<int> argument by implicit conversion, which is the step under
  // test. The line after it shows that a real failure still passes through the same call.
  EXPECT_DEATH((void)PassedUp(Error()), "success passed as an error");
  EXPECT_EQ(PassedUp(Error::Text("real")).message(), "real");
#endif
}

// Each drop makes its error on the line it names; the stop names that line.
TEST(ErrorDeathTest, AnErrorNobodyLooksAtStopsACheckedBuildWithItsOrigin) {
#if !BRIVEL_CHECKED_ERRORS
  GTEST_SKIP() << "release builds do not check";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    // Makes an error and lets it go without the look it needs. Looking at e does not cover an
    // error moved or copied from it, and overwriting an unseen failure counts as losing it, hence
    // "first" and not "second".
    std::function<void()> drop;
    int line;
    const char* what;
  } cases[] = {
      // clang-format off
      {"failure", [] { Error e = Error::Text("lost"); }, __LINE__, "failed: lost"},
      {"success", [] { Error e; }, __LINE__, "success"},
      {"failed result", [] { Result<int> r = Error::System(5, "denied"); }, __LINE__, "failed: denied"},
      {"handed on, not looked at", [] { Error e = Error::Text("moved"); if (e) { Error f = std::move(e); } }, __LINE__, "moved"},
      {"a copy of a seen error", [] { Error e = Error::Text("copied"); if (e) { Error f = e; } }, __LINE__, "copied"},
      {"wrapped", [] { Error e = Error::Text("inner"); Error w = e.Wrap("outer: "); }, __LINE__, "outer: inner"},
      {"overwritten failure", [] { Error e = Error::Text("first"); e = Error::Text("second"); Discard(e); }, __LINE__, "first"},
      {"result's error", [] { Result<int> r = Error::Text("kept"); Error e = r.error(); }, __LINE__, "kept"},
      // clang-format on
  };
  for (const auto& c : cases) {
    const std::string origin = "error_test\\.cpp:" + std::to_string(c.line) + " .*" + c.what;
    // The drop runs in a child process, so a stop there leaves this loop free to go on to the next
    // row.
    EXPECT_DEATH(c.drop(), origin) << c.name;
  }
#endif
}

// The ways of looking at an error: none of them stops the test.
TEST(Error, LookingInAnyWayDischargesIt) {
  // Two rows mirror the dropped ones: a moved error is settled by looking at its new holder, and a
  // success that nobody looked at may be overwritten, unlike a failure.
  std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"bool test", [] { if (Error::Text("a")) return; }},
      {"ok()", [] { EXPECT_FALSE(Error::Text("a").ok()); }},
      {"message()", [] { EXPECT_EQ(Error::Text("a").message(), "a"); }},
      {"system_code()", [] { EXPECT_EQ(Error::System(5, "a").system_code(), 5u); }},
      {"Discard", [] { Discard(Error::Text("a")); }},
      {"Discard success", [] { Discard(Error()); }},
      {"moved and looked at", [] { Error e = Error::Text("a"); Error f = std::move(e); EXPECT_TRUE(f); }},
      {"overwritten success", [] { Error e; e = Error::Text("a"); EXPECT_TRUE(e); }},
      {"result ok()", [] { Result<int> r = Error::Text("a"); EXPECT_FALSE(r.ok()); }},
      {"result value_or()", [] { Result<int> r = Error::Text("a"); EXPECT_EQ(r.value_or(1), 1); }},
      {"result with a value", [] { Result<int> r = 3; }},
      {"discarded result", [] { Discard(Result<int>(Error::Text("a"))); }},
  };
  for (const auto& [name, look] : cases) {
    // Names the row in failures raised inside the lambda. If a look did not count, the whole test
    // process would stop here instead of failing one row.
    SCOPED_TRACE(name);
    look();
  }
}

}  // namespace
}  // namespace brivel
