/*
 * Checks the parsers that turn raw tool output into decisions about drivers. A driver listing,
 * wrapped in the interpreter's own text, is parsed into pairs of published and original INF names,
 * and PublishedNamesOf then picks published names by original name. Malformed listings and unsafe
 * names have to fail as a whole, not yield a partial list. SignedBy is separate and looks for a
 * maker in signature output.
 */
#include "plugin/isoconfig/driver_tool_output.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/driver_fixture.h"

namespace brivel::plugin {
namespace {

using std::string_literals::operator""s;
using testing::DismDriverListing;

constexpr char kPlugin[] = "Plugin_IsoConfig_UpdateDriver";

// What ExecuteScript hands back: the interpreter's banner, prompts and echo
// around the tool's own output.
std::string InCmd(const std::string& tool_output) {
  // The echoed command line has colons of its own, in "X:" and "/image:c:", so the parser must not
  // take every line with a colon for a name.
  return "Microsoft Windows [Version 10.0.17763.1]\r\n(c) 2018 Microsoft Corporation. All rights reserved.\r\n\r\n"
         "X:\\zorvik\\brivel>dism /image:c:\\ /get-drivers\r\n" +
         tool_output + "\r\nX:\\zorvik\\brivel>exit\r\n";
}

// Two packages share netkvm.inf here and both must come back, since each published name is a
// separate installed package.
TEST(DriverListing, PairsPublishedAndOriginalNamesInListedOrder) {
  auto packages = ParseDriverListing(
      kPlugin, InCmd(DismDriverListing({{"oem0.inf", "netkvm.inf"}, {"oem1.inf", "viostor.inf"}, {"oem7.inf", "netkvm.inf"}})));
  ASSERT_TRUE(packages.ok()) << packages.error().message();
  EXPECT_EQ(packages.value(), (std::vector<DriverPackage>{
                                  {"oem0.inf", "netkvm.inf"}, {"oem1.inf", "viostor.inf"}, {"oem7.inf", "netkvm.inf"}}));
}

// Pairs are recognised by their values, not by English labels. "Contoso_info" and "Infrared"
// contain "inf" but are no INF names; counting either would pair oem4.inf with the wrong partner.
// The translated block also mixes separators, a full-width colon on its first line and an ASCII
// one on its second.
TEST(DriverListing, OtherValuesAndLabelsDoNotShiftThePairs) {
  // A provider whose name runs into "inf", and a listing with translated
  // labels and the full-width colon.
  std::string provider =
      "Published Name : oem3.inf\r\nOriginal File Name : zornvme.inf\r\nProvider Name : Contoso_info\r\n"
      "Class Name : Infrared\r\n\r\n"
      "Published Name : oem4.inf\r\nOriginal File Name : vioser.inf\r\n\r\n";
  std::string localised =
      "\xE5\x8F\x91\xE5\xB8\x83\xE5\x90\x8D\xE7\xA7\xB0 \xEF\xBC\x9A oem5.inf\r\n"
      "\xE5\x8E\x9F\xE5\xA7\x8B\xE6\x96\x87\xE4\xBB\xB6\xE5\x90\x8D : balloon.inf\r\n\r\n";
  auto packages = ParseDriverListing(kPlugin, InCmd(provider + localised));
  ASSERT_TRUE(packages.ok()) << packages.error().message();
  EXPECT_EQ(packages.value(), (std::vector<DriverPackage>{
                                  {"oem3.inf", "zornvme.inf"}, {"oem4.inf", "vioser.inf"}, {"oem5.inf", "balloon.inf"}}));
}

// Both names must stand in one block: a blank line between them breaks the pair, and a third INF
// value in the block spoils it too. A listing with no packages gives the same error as empty
// output, so callers get an error and not an empty list when an image has no third-party drivers.
TEST(DriverListing, RefusesListingsWithoutWholePairs) {
  const std::string cases[] = {
      DismDriverListing({}),  // an image without third-party drivers
      "Published Name : oem3.inf\r\n\r\nOriginal File Name : zornvme.inf\r\n",
      "Published Name : oem3.inf\r\nOriginal File Name : zornvme.inf\r\nOther : x.inf\r\n",
      "",
  };
  for (const auto& c : cases) {
    auto packages = ParseDriverListing(kPlugin, InCmd(c));
    ASSERT_FALSE(packages.ok()) << c;
    EXPECT_EQ(packages.error().message(), "get-drivers returns invalid output") << c;
  }
}

// A name a command line would act on never comes back as a package.
TEST(DriverListing, RefusesHostileNamesNamingThePluginAndValue) {
  // The s suffix keeps the embedded NUL, which a plain literal would cut off at "a". The long
  // entry is 304 characters and has no forbidden character, so it is refused for length alone.
  const std::string hostile[] = {
      "oem1.inf & calc.inf", "oem1\".inf",       "a;b.inf",           "a|b.inf",           "$(calc).inf",
      "`id`.inf",            "%windir%.inf",     "..\\..\\evil.inf",  "a\0b.inf"s,         std::string(300, 'a') + ".inf",
      "c:oem1.inf",
  };
  for (const auto& name : hostile) {
    // Each bad name is tried in either half of the pair, with a good name in the other, so
    // checking just one half would fail here.
    for (bool published : {true, false}) {
      std::string listing = published ? DismDriverListing({{name, "zornvme.inf"}})
                                      : DismDriverListing({{"oem3.inf", name}});
      auto packages = ParseDriverListing(kPlugin, InCmd(listing));
      ASSERT_FALSE(packages.ok()) << name;
      // 87 is the Windows code ERROR_INVALID_PARAMETER.
      EXPECT_EQ(packages.error().system_code(), 87u) << name;
      EXPECT_EQ(packages.error().message().rfind("Plugin_IsoConfig_UpdateDriver invalid INF name: ", 0), 0u)
          << packages.error().message();
    }
  }
  // A line break inside a name leaves half a pair.
  auto split = ParseDriverListing(kPlugin, InCmd(DismDriverListing({{"oem1\r\n& calc.inf", "zornvme.inf"}})));
  EXPECT_FALSE(split.ok());
}

// Matching ignores case, so ZORNVME.INF is selected as oem5.inf, but it compares whole names:
// nvme.inf is left out although zornvme.inf ends with it.
TEST(DriverListing, SelectsExactOriginalNamesAndEveryDuplicate) {
  std::vector<DriverPackage> packages = {
      {"oem3.inf", "zornvme.inf"}, {"oem4.inf", "nvme.inf"}, {"oem5.inf", "ZORNVME.INF"}, {"oem6.inf", "netkvm.inf"}};
  EXPECT_EQ(PublishedNamesOf(packages, {"zornvme.inf"}), (std::vector<std::string>{"oem3.inf", "oem5.inf"}));
  EXPECT_EQ(PublishedNamesOf(packages, {"zornvme.inf", "netkvm.inf"}),
            (std::vector<std::string>{"oem3.inf", "oem5.inf", "oem6.inf"}));
  // "vme.inf" is a tail of two listed names and equals neither, so a substring match would wrongly
  // select packages here.
  EXPECT_TRUE(PublishedNamesOf(packages, {"vme.inf"}).empty());
  EXPECT_TRUE(PublishedNamesOf(packages, {}).empty());
}

// The maker's name must come from the certificate subject, in any letter case. It does not count
// in the path of the examined file, nor in an "Issued by" line standing alone.
TEST(SigntoolOutput, OnlyACertificateSubjectNamesTheMaker) {
  const std::string file = "c:\\Windows\\System32\\drivers\\viostor.sys";
  struct Case {
    std::string output;
    bool maker;
  } cases[] = {
      {testing::SigntoolSigned(file, "Oltenco Technologies Co., Ltd."), true},
      {testing::SigntoolSigned(file, "OLTENCO"), true},
      {testing::SigntoolSigned(file, "Example Provider, Inc."), false},
      {testing::SigntoolUnsigned(file), false},
      {testing::SigntoolSigned("c:\\oltenco\\viostor.sys", "Example Provider, Inc."), false},
      {"Issued by: Oltenco CA\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SignedBy(c.output, "oltenco"), c.maker) << c.output;
}

}  // namespace
}  // namespace brivel::plugin
