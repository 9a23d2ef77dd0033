// The one JSON parser of the agent's stored documents: where its limits lie,
// how it treats repeated keys, and that its errors never quote a document.
#include <gtest/gtest.h>

#include <string>

#include "utils/json_document.h"

namespace brivel::utils {
namespace {

// `depth` arrays and objects, one inside the other, around a 1.
std::string Nested(size_t depth) {
  std::string open, close;
  for (size_t i = 0; i < depth; ++i) {
    open += i % 2 == 0 ? "{\"a\":" : "[";
    close.insert(0, i % 2 == 0 ? "}" : "]");
  }
  return open + "1" + close;
}

std::string Members(size_t count) {
  std::string s = "{";
  for (size_t i = 0; i < count; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return s + "}";
}

TEST(JsonDocument, LimitsHoldAtTheirEdge) {
  struct Case {
    std::string text;
    std::string error;  // empty: decodes
  };
  const Case cases[] = {
      {Nested(kJsonMaxDepth), ""},
      {Nested(kJsonMaxDepth + 1), "doc: nesting deeper than 16"},
      {"[" + Nested(kJsonMaxDepth), "doc: nesting deeper than 16"},  // refused before the missing end
      {Members(kJsonMaxMembers), ""},
      {Members(kJsonMaxMembers + 1), "doc: an object of more than 1024 members"},
  };
  for (const auto& c : cases) {
    auto doc = DecodeJsonDocument(c.text, "doc: ");
    EXPECT_EQ(doc.ok() ? "" : doc.error().message(), c.error) << c.text.substr(0, 40);
  }
}

TEST(JsonDocument, ErrorsNameThePlaceNeverTheContent) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"password":"U2VjcmV0)", "rec: syntax error at byte 22"},  // the end of input counts
      {R"({"n":9.9E99999,"password":"U2VjcmV0"})", "rec: a number out of range at byte 14"},
      {R"({"password":"U2VjcmV0"} U2VjcmV0)", "rec: syntax error at byte 25"},
      {"", "rec: syntax error at byte 1"},
  };
  for (const auto& c : cases) {
    auto doc = DecodeJsonDocument(c.text, "rec: ");
    ASSERT_FALSE(doc.ok()) << c.text;
    EXPECT_EQ(doc.error().message(), c.error);
  }
}

TEST(JsonDocument, RepeatedKeysAreTheLaterOneOrRefused) {
  auto same = DecodeJsonDocument(R"({"a":1,"a":2})", "");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same.value().dump(), R"({"a":2})");
  // Keys that differ in case stay in order, for readers that match without
  // regard to case to take the later one.
  auto cased = DecodeJsonDocument(R"({"uuid":"a","UUID":"b"})", "");
  ASSERT_TRUE(cased.ok());
  EXPECT_EQ(cased.value().dump(), R"({"uuid":"a","UUID":"b"})");

  const char* refused[][2] = {
      {R"({"uuid":"a","UUID":"b"})", R"(rec: duplicate key "UUID")"},
      {R"({"a":{"x":1},"b":{"x":1},"a":0})", R"(rec: duplicate key "a")"},
      {"{\"a\\n\":1,\"A\\n\":2}", R"(rec: duplicate key "A\x0A")"},
  };
  for (const auto& [text, error] : refused) {
    auto doc = DecodeJsonDocument(text, "rec: ", DuplicateKeys::kRefused);
    ASSERT_FALSE(doc.ok()) << text;
    EXPECT_EQ(doc.error().message(), error);
  }
  // The same key in two objects is no repetition.
  EXPECT_TRUE(DecodeJsonDocument(R"({"a":{"x":1},"b":{"x":1}})", "", DuplicateKeys::kRefused).ok());
}

TEST(JsonDocument, SameKeyIgnoresTheCaseOfAsciiLettersOnly) {
  EXPECT_TRUE(SameKey("disabledPlugins", "DISABLEDPLUGINS"));
  EXPECT_TRUE(SameKey("", ""));
  EXPECT_FALSE(SameKey("uuid", "uuid "));
  EXPECT_FALSE(SameKey("[", "{"));  // 0x5B and 0x7B differ by the case bit
  EXPECT_FALSE(SameKey("\xC3\x84", "\xC3\xA4"));
}

}  // namespace
}  // namespace brivel::utils
