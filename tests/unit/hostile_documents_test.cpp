// Hostile documents through every reader of stored or delivered input:
// JSON and YAML nested far deeper than any of the formats needs, and a
// fw_cfg document whose aliases would repeat 100 KiB thirty thousand times.
// Each reader answers with its ordinary decoding error, at once, with the
// stack and memory of an ordinary document; the sanitizer build runs the
// same table.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/config.h"
#include "plugin/cloud/fwcfg_stand.h"
#include "plugin/cloud/metaserver.h"
#include "plugin/framework/plugin.h"
#include "plugin/framework/plugin_list.h"
#include "plugin/isoconfig/update_operation.h"
#include "tests/support/paths.h"
#include "tests/support/test_machine.h"

namespace brivel {
namespace {

// `depth` objects and arrays, one inside the other, around a 1. It is
// JSON, and YAML in flow style as well.
std::string Nested(size_t depth) {
  std::string open, close;
  for (size_t i = 0; i < depth; ++i) open += i % 2 == 0 ? "{\"a\":" : "[";
  for (size_t i = depth; i-- > 0;) close += i % 2 == 0 ? "}" : "]";
  return open + "1" + close;
}

// Each reader with its own document around a value it ignores, and the
// beginning of its decoding errors.
struct Reader {
  const char* name;
  const char* error_prefix;
  std::function<Error(const std::string& ignored)> read;
};

const Reader kReaders[] = {
    {"plugin list", "json: ",
     [](const std::string& v) { return plugin::DecodePluginList(R"({"x":)" + v + R"(,"plugins":[]})").error(); }},
    {"plugin record", "json: ",
     [](const std::string& v) {
       return plugin::DecodePlugin(R"({"x":)" + v + R"(,"name":"Plugin_Main_OpenRDP"})").error();
     }},
    {"customized_config", "json: ",
     [](const std::string& v) {
       return plugin::DecodeDisabledPlugins(R"({"x":)" + v + R"(,"disabledPlugins":["a"]})").error();
     }},
    {"METASERVER", "json: ",
     [](const std::string& v) { return plugin::DecodeMetaserverInfo(R"({"x":)" + v + R"(,"hostname":"h"})").error(); }},
    {"ConfigCache.json", "ConfigCache.json: ",
     [](const std::string& v) { return config::DecodeConfigCache(R"({"x":)" + v + R"(,"arch":"x86"})").error(); }},
    {"driver update request", "json: ",
     [](const std::string& v) {
       return plugin::DecodeUpdateOperation("Plugin_IsoConfig_UpdateDriver",
                                            R"([{"x":)" + v + R"(,"name":"virtio","installType":"upgrade"}])")
           .error();
     }},
    {"fw_cfg password record", "invalid password record: ",
     [](const std::string& v) { return plugin::DecodePasswordInfo(R"({"x":)" + v + R"(,"uuid":"u"})").error(); }},
    {"fw_cfg document", "yaml: ",
     [](const std::string& v) { return plugin::ParseFwcfgDocument("other: " + v + "\nbootcmd: []\n").error(); }},
};

class HostileDocuments : public ::testing::Test {
 protected:
  // The fw_cfg reader logs its refusals; they go to this machine.
  void SetUp() override {
    machine_.settings()["agentPath"] = testing::kAgentExe;
    machine_.Activate();
  }
  testing::TestMachine machine_;
};

TEST_F(HostileDocuments, DeepNestingIsEveryReadersDecodingError) {
  struct Depth {
    size_t depth;
    bool refused;
  };
  // 30,000 levels overflowed an 8 MB stack in every reader: 180 KB of list.
  for (const Depth d : {Depth{10, false}, Depth{100, true}, Depth{30000, true}}) {
    const std::string nested = Nested(d.depth);
    for (const Reader& r : kReaders) {
      SCOPED_TRACE(std::string(r.name) + ", depth " + std::to_string(d.depth));
      Error err = r.read(nested);
      ASSERT_EQ(bool(err), d.refused) << err.message();
      if (!d.refused) continue;
      EXPECT_EQ(err.message().rfind(r.error_prefix, 0), 0u) << err.message();
      EXPECT_NE(err.message().find("nesting deeper than 16"), std::string::npos) << err.message();
    }
  }
}

TEST_F(HostileDocuments, AFwcfgDocumentIsNoLargerThanItsBytes) {
  const std::string command = "V3JpdGUtT3V0cHV0IGhp";  // Write-Output hi
  auto commands = [&](size_t n, const std::string& each) {
    std::string list = "bootcmd:\n";
    for (size_t i = 0; i < n; ++i) list += "  - " + each + "\n";
    return list;
  };
  std::string aliases = "s: &s " + std::string(100 * 1024, 'A') + "\nbootcmd: [*s";
  for (int i = 1; i < 30000; ++i) aliases += ", *s";
  aliases += "]\n";
  struct Case {
    const char* what;
    std::string doc;
    std::string error;  // part of the refusal; empty: read
  };
  const Case cases[] = {
      // 222 KB that expanded to 3 GB and 30,000 PowerShell starts.
      {"alias bomb", aliases, "aliases are refused"},
      {"an alias of a small text", "a: &a " + command + "\nbootcmd: [*a]\n", "aliases are refused"},
      {"a merge key", "base: &b {x: 1}\nother:\n  <<: *b\nbootcmd: []\n", "aliases are refused"},
      {"an anchor alone", "bootcmd: &b [" + command + "]\n", ""},
      {"100 boot commands", commands(100, command), ""},
      {"10,000 boot commands", commands(10000, command), "more than 4096 nodes"},
      {"10,000 empty entries", commands(10000, ""), "more than 4096 nodes"},
      // Each stray byte would come back as three.
      {"a stray byte in a command", "bootcmd: [\"echo \xff\"]\n", "not UTF-8"},
      {"a stray byte in a comment", "# \xc3\nbootcmd: []\n", "not UTF-8"},
      {"an encoded surrogate", "password: \"\xed\xa0\x80\"\n", "not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = plugin::ParseFwcfgDocument(c.doc);
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << read.error().message();
      continue;
    }
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message().rfind("yaml: ", 0), 0u) << read.error().message();
    EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
  }
}

}  // namespace
}  // namespace brivel
