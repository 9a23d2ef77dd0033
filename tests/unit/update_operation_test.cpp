/*
 * Covers the path of a driver update request: JSON text is decoded into entries, the entries are
 * reduced to flags and versions, and the result is encoded as JSON again. Decoding is where bad
 * shapes and bad field values are refused. Deriving then trusts the form of the fields and skips
 * entries whose words it does not know.
 */
#include "plugin/isoconfig/update_operation.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace brivel::plugin {
namespace {

using std::string_literals::operator""s;

constexpr char kPlugin[] = "Plugin_IsoConfig_UpdateDriver";

TEST(UpdateOperation, DecodesEntriesWithKeysInAnyCase) {
  // The input mixes four kinds of entry: exact keys, keys in other case with an unknown one to
  // ignore, a null entry, and a null field. The last two both decode to an entry of empty strings
  // rather than being dropped, so four entries come out.
  auto op = DecodeUpdateOperation(
      kPlugin,
      R"([{"installType":"upgrade","name":"virtio","version":""},)"
      R"({"INSTALLTYPE":"rollback","Version":"20800","NAME":"nvme","extra":[1]},null,{"name":null}])");
  ASSERT_TRUE(op.ok()) << op.error().message();
  EXPECT_EQ(op.value(), (UpdateOperation{{"upgrade", "", "virtio"}, {"rollback", "20800", "nvme"}, {}, {}}));
  EXPECT_TRUE(DecodeUpdateOperation(kPlugin, "null").value().empty());
  EXPECT_TRUE(DecodeUpdateOperation(kPlugin, "[]").value().empty());
}

TEST(UpdateOperation, RefusesDocumentsOfTheWrongShape) {
  for (const char* json : {R"({"installType":"upgrade"})", R"([{"installType":1}])", R"([["upgrade"]])",
                           R"([{"name":"virtio"})", "", "[1]"}) {
    auto op = DecodeUpdateOperation(kPlugin, json);
    EXPECT_FALSE(op.ok()) << json;
  }
}

// The request comes from outside: every field is a plain word or a number.
TEST(UpdateOperation, RefusesHostileValuesNamingThePlugin) {
  const std::string hostile[] = {
      "up\"grade", "a;b", "a&b", "a|b", "$(calc)", "`id`", "%PATH%", "a\r\nb", "..\\x", "a\0b"s, std::string(300, '1'),
  };
  for (const auto& v : hostile) {
    for (const char* field : {"installType", "name", "version"}) {
      // The entry is valid before one field is replaced, so a refusal can only come from that
      // field. Going through dump escapes quotes, line breaks and NUL, which lets the value reach
      // the decoder unchanged.
      nlohmann::json entry = {{"installType", "rollback"}, {"name", "nvme"}, {"version", "300"}};
      entry[field] = v;
      auto op = DecodeUpdateOperation(kPlugin, nlohmann::json::array({entry}).dump());
      ASSERT_FALSE(op.ok()) << field << " " << v;
      // 87 is ERROR_INVALID_PARAMETER.
      EXPECT_EQ(op.error().system_code(), 87u);
      // rfind from position 0 finds the prefix only at the very start of the message.
      EXPECT_EQ(op.error().message().rfind("Plugin_IsoConfig_UpdateDriver invalid ", 0), 0u) << op.error().message();
    }
  }
  // A rollback needs a number: text that is none is not taken for 0.
  for (const char* version : {"", "abc", "1e3", "-1"}) {
    auto op = DecodeUpdateOperation(kPlugin, R"([{"installType":"rollback","name":"nvme","version":")" +
                                                 std::string(version) + "\"}]");
    EXPECT_FALSE(op.ok()) << version;
  }
}

TEST(UpdateOperation, DerivesWhatTheRequestAsksFor) {
  // Words are matched exactly, so "Upgrade" and "Virtio" set nothing, and neither does the unknown
  // "disk". Of two rollbacks for one driver the later wins: 20800 and then 21400 gives 21400. For
  // nvme, "0" and "0.0" set bRollBackInBox and leave bRollBackNvme false.
  struct Case {
    UpdateOperation op;
    UpdateRequest want;
  } cases[] = {
      {{{"upgrade", "", "virtio"}}, {.bUpdateVirtio = true}},
      {{{"upgrade", "", "nvme"}, {"upgrade", "", "virtio"}}, {.bUpdateVirtio = true, .bUpdateNvme = true}},
      {{{"Upgrade", "", "virtio"}, {"upgrade", "", "Virtio"}, {"rollback", "1", "disk"}}, {}},
      {{{"rollback", "20800", "virtio"}, {"rollback", "21400", "virtio"}},
       {.bRollBackVirtio = true, .rollback_virtio_version = 21400}},
      {{{"rollback", "300", "nvme"}}, {.bRollBackNvme = true, .rollback_nvme_version = 300}},
      {{{"rollback", "0", "nvme"}}, {.bRollBackInBox = true}},
      {{{"rollback", "0.0", "nvme"}}, {.bRollBackInBox = true}},
  };
  for (const auto& c : cases) {
    UpdateRequest got = DeriveUpdateRequest(c.op);
    EXPECT_EQ(got.bUpdateVirtio, c.want.bUpdateVirtio);
    EXPECT_EQ(got.bUpdateNvme, c.want.bUpdateNvme);
    EXPECT_EQ(got.bRollBackVirtio, c.want.bRollBackVirtio);
    EXPECT_EQ(got.rollback_virtio_version, c.want.rollback_virtio_version);
    EXPECT_EQ(got.bRollBackNvme, c.want.bRollBackNvme);
    EXPECT_EQ(got.rollback_nvme_version, c.want.rollback_nvme_version);
    EXPECT_EQ(got.bRollBackInBox, c.want.bRollBackInBox);
  }
}

TEST(UpdateResult, IsCompactWithVirtioFirst) {
  // The text is compared as a whole, so the key order counts too. A plain nlohmann::json object
  // would sort its keys and put currentVersion first.
  auto json = EncodeUpdateResult({{DottedVersion({100, 85, 104, 20800}), DottedVersion({100, 85, 104, 21400}), "virtio"},
                                  {DottedVersion({}), DottedVersion({}), "nvme"}});
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(json.value(),
            R"([{"originVersion":"100.85.104.20800","currentVersion":"100.85.104.21400","name":"virtio"},)"
            R"({"originVersion":"0.0.0.0","currentVersion":"0.0.0.0","name":"nvme"}])");
}

}  // namespace
}  // namespace brivel::plugin
