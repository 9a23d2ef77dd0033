// Error and Result: what each kind of error carries through Wrap and a
// Result, and that success handed to a Result never makes one that is
// neither ok nor failed.
#include "platform/error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brivel {
namespace {

TEST(Error, NumberExitStatusAndMessageSurviveWrapAndResult) {
  struct Case {
    const char* name;
    Error error;
    bool failed;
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

    const Error wrapped = c.error.Wrap("open: ").Wrap("step: ");
    EXPECT_EQ(static_cast<bool>(wrapped), c.failed) << c.name;
    EXPECT_EQ(wrapped.system_code(), c.code) << c.name;
    EXPECT_EQ(wrapped.exit_status(), c.exit_status) << c.name;
    EXPECT_EQ(wrapped.message(), c.failed ? "step: open: " + c.message : "<nil>") << c.name;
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
  EXPECT_DEATH((void)PassedUp(Error()), "success passed as an error");
  EXPECT_EQ(PassedUp(Error::Text("real")).message(), "real");
#endif
}

}  // namespace
}  // namespace brivel
