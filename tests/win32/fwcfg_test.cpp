// The fw_cfg device layer against the stand-in libfwcfg.dll that lies
// beside the tests: loaded from the program directory, exports resolved by
// their undecorated names, the count and status as the agent reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/fwcfg/fwcfg.h"
#include "plugin/cloud/fwcfg_stand.h"
#include "tests/win32/win32_test_util.h"

namespace brivel::win32_test {
namespace {

class FwcfgDevice : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    SetEnvironmentVariableA("BRIVEL_MACHINE", dir().c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableA("BRIVEL_MACHINE", nullptr);
    ScratchDir::TearDown();
  }
};

TEST_F(FwcfgDevice, DeliversTheMachineDocumentWithItsTerminator) {
  ASSERT_EQ(fwcfg::Init(), 0);
  WriteTestFile(Path("machine.json"), "{}");
  EXPECT_EQ(fwcfg::FwOpen(), 1);  // no document: the device does not open

  WriteTestFile(Path("machine.json"), R"({"fwcfgDocument": "doc.yaml"})");
  WriteTestFile(Path("doc.yaml"), "bootcmd: []\n");
  EXPECT_EQ(fwcfg::FwOpen(), 0);
  std::vector<char> buffer(64, 'x');
  auto [count, status] = fwcfg::FwRead(buffer);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(count, 13u);
  EXPECT_EQ(std::string(buffer.data(), count), std::string("bootcmd: []\n", 13));

  std::vector<char> small(12);
  auto [small_count, small_status] = fwcfg::FwRead(small);
  EXPECT_TRUE(small_status != 0 || small_count == 0);
}

// The plugin layer on top: the document read whole through the DLL, its
// terminator dropped, and its two keys taken from the YAML.
TEST_F(FwcfgDevice, TheDocumentReachesTheCloudInitStep) {
  WriteTestFile(Path("machine.json"), R"({"fwcfgDocument": "doc.yaml"})");
  WriteTestFile(Path("doc.yaml"),
                "password: '{\"uuid\":\"u-1\",\"user\":\"Administrator\",\"password\":\"AAAA\"}'\n"
                "bootcmd:\n  - V3JpdGUtT3V0cHV0IDE=\n  - V3JpdGUtT3V0cHV0IDI=\n"
                "other: ignored\n");
  auto config = plugin::ReadFromFwcfg();
  ASSERT_TRUE(config.ok()) << config.error().message();
  EXPECT_EQ(config.value().Password, R"({"uuid":"u-1","user":"Administrator","password":"AAAA"})");
  EXPECT_EQ(config.value().Bootcmd, (std::vector<std::string>{"V3JpdGUtT3V0cHV0IDE=", "V3JpdGUtT3V0cHV0IDI="}));
}

}  // namespace
}  // namespace brivel::win32_test
