/*
 * Tests the gate that values pass before they become part of a command, a path or a document.
 * HasForm answers yes or no for one form, and CheckForm turns a no into an error that names the
 * plugin and shows the value in printable shape. The tables fix the limits of the forms, and two
 * sweeps run values that must be refused across the forms by number. The remaining tests cover the
 * helpers for printing, drive letters and XML text.
 */
#include <gtest/gtest.h>

#include <string>

#include "log/formatter.h"
#include "utils/value_form.h"

namespace brivel::utils {
namespace {

using std::string_literals::operator""s;

// Many rows sit on either side of a limit. A computer name may have 15 characters but not 16, and
// may not be digits alone, so "2019" fails and "2019-1" passes. A prefix length ends at 32 and a
// port runs from 1 to 65535. In a host list each item is checked for a leading dash or slash, not
// just the first, while empty items are allowed.
TEST(ValueForm, AcceptsAndRefusesByForm) {
  struct Case {
    ValueForm form;
    std::string value;
    bool ok;
  } cases[] = {
      {ValueForm::kIpv4Address, "10.0.0.1", true},
      {ValueForm::kIpv4Address, "255.255.255.255", true},
      {ValueForm::kIpv4Address, "256.0.0.1", false},
      {ValueForm::kIpv4Address, "10.0.0", false},
      {ValueForm::kIpv4Address, "10.0.0.1.", false},
      {ValueForm::kIpv4Address, "10.0.0.1 ", false},
      {ValueForm::kIpv4Address, "10.0.0.0001", false},
      {ValueForm::kIpv4Address, "1.2.3.-4", false},
      {ValueForm::kMask, "255.255.255.0", true},
      {ValueForm::kPrefixLength, "0", true},
      {ValueForm::kPrefixLength, "32", true},
      {ValueForm::kPrefixLength, "33", false},
      {ValueForm::kPrefixLength, "40", false},
      {ValueForm::kPrefixLength, "2a", false},
      {ValueForm::kPrefixLength, "", false},
      {ValueForm::kMac, "52:54:00:AB:cd:01", true},
      {ValueForm::kMac, "52-54-00-ab-cd-01", false},
      {ValueForm::kMac, "52:54:00:ab:cd:0g", false},
      {ValueForm::kMac, "52:54:00:ab:cd:01:", false},
      {ValueForm::kHostName, "ntp.example-1.com", true},
      {ValueForm::kHostName, "10.0.0.1", true},
      {ValueForm::kHostName, "", false},
      {ValueForm::kHostName, std::string(256, 'a'), false},
      {ValueForm::kComputerName, "WIN-7Q2-ab", true},
      {ValueForm::kComputerName, "abcdefghijklmno", true},
      {ValueForm::kComputerName, "abcdefghijklmnop", false},
      {ValueForm::kComputerName, "2019", false},
      {ValueForm::kComputerName, "2019-1", true},
      {ValueForm::kComputerName, "host.example", false},
      {ValueForm::kComputerName, "host_1", false},
      {ValueForm::kComputerName, "", false},
      {ValueForm::kComputerName, "WIN-\xC3\x84", false},
      {ValueForm::kHostList, "ntp1,0x9 ntp2,0x9", false},
      {ValueForm::kHostList, "ntp1,ntp2,", true},
      {ValueForm::kHostList, "ntp1,-ato", false},
      {ValueForm::kHostList, "ntp1,/x", false},
      {ValueForm::kHostList, "ntp-1,ntp-2", true},
      {ValueForm::kHostList, ",", true},
      {ValueForm::kHostWithPort, "kms.example.com:1688", true},
      {ValueForm::kHostWithPort, "10.1.1.1", true},
      {ValueForm::kHostWithPort, "kms:0", false},
      {ValueForm::kHostWithPort, "kms:65536", false},
      {ValueForm::kHostWithPort, "kms:", false},
      {ValueForm::kHostWithPort, "kms:1688:1", false},
      {ValueForm::kHostWithPort, "-ato", false},
      {ValueForm::kHostWithPort, "-ato:1688", false},
      {ValueForm::kHostWithPort, "kms-1.example.com:1688", true},
      {ValueForm::kHostName, "-ato", false},
      {ValueForm::kHostName, "a-", true},
      {ValueForm::kComputerName, "-WIN", false},
      {ValueForm::kTimeZoneName, "UTC-02", true},
      {ValueForm::kAccountName, "-admin", false},
      {ValueForm::kAccountName, "ad-min", true},
      {ValueForm::kDriveLetter, "d", true},
      {ValueForm::kDriveLetter, "D", true},
      {ValueForm::kDriveLetter, "1", false},
      {ValueForm::kDriveLetter, "dd", false},
      {ValueForm::kInfName, "oem12.inf", true},
      {ValueForm::kInfName, "netkvm.INF", true},
      {ValueForm::kInfName, ".inf", false},
      {ValueForm::kInfName, "a.sys", false},
      {ValueForm::kInfName, "..\\a.inf", false},
      {ValueForm::kFolderName, "viostor_w10_amd64", true},
      {ValueForm::kFolderName, "..", false},
      {ValueForm::kFolderName, "a/b", false},
      {ValueForm::kFolderName, "a b", false},
      {ValueForm::kTimeZoneName, "W. Europe Standard Time", true},
      {ValueForm::kTimeZoneName, "Pacific Standard Time (Mexico)", true},
      {ValueForm::kTimeZoneName, "UTC+12", true},
      {ValueForm::kTimeZoneName, " UTC", false},
      {ValueForm::kVersion, "2.1.0.7", true},
      {ValueForm::kVersion, "2..1", false},
      {ValueForm::kVersion, "2.1a", false},
      {ValueForm::kPackagePath, "X:\\zorvik\\brivel/kvm/win10/amd64", true},
      {ValueForm::kPackagePath, "c:\\Windows\\System32\\DriverStore\\FileRepository\\stornvme.inf_amd64_1", true},
      {ValueForm::kPackagePath, "c:\\", false},
      {ValueForm::kPackagePath, "c:foo", false},
      {ValueForm::kPackagePath, "\\\\server\\share\\x", false},
      {ValueForm::kPackagePath, "c:\\a\\..\\b", false},
      {ValueForm::kPackagePath, "c:\\a\\\\b", false},
      {ValueForm::kPackagePath, "c:\\Program Files\\x", false},
      {ValueForm::kPackagePath, "c:\\" + std::string(300, 'a'), false},
      {ValueForm::kBuildNumber, "20800", true},
      {ValueForm::kBuildNumber, "0", true},
      {ValueForm::kBuildNumber, "20800.5", true},
      {ValueForm::kBuildNumber, "", false},
      {ValueForm::kBuildNumber, "-1", false},
      {ValueForm::kBuildNumber, "1e3", false},
      {ValueForm::kBuildNumber, "1.2.3", false},
      {ValueForm::kBuildNumber, "20800.", false},
      {ValueForm::kWord, "upgrade", true},
      {ValueForm::kWord, "Up_grade-2", true},
      {ValueForm::kWord, "up grade", false},
      {ValueForm::kWord, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasForm(c.form, c.value), c.ok) << FormName(c.form) << " " << c.value;
}

// Whatever an interpreter, a shell or a path would act on fails every form.
TEST(ValueForm, HostileValuesFailEveryForm) {
  // Several entries would fit a form but for one byte, such as the address with a quote at its
  // end. The s suffix keeps the NUL and the b after it in the string. The 70000 digits contain no
  // bad character and have to fail by length or range.
  const std::string hostile[] = {
      "10.0.0.1\"", "10.0.0.1'",  "a;b",  "a&b",       "a|b",           "$(whoami)", "`id`",
      "%PATH%",     "a\r\nb",     "a\nb", "a\0b"s,     "..\\..\\x.inf", "a>b",       "a<b",
      "a^b",        "a b\" & x",  "a*b",  std::string(70000, '1'),
  };
  // Account names are the exception: they go to one process argument that
  // no interpreter reads, and Windows allows & % $ in them.
  for (int f = 0; f < static_cast<int>(ValueForm::kAccountName); ++f) {
    auto form = static_cast<ValueForm>(f);
    // PrintableValue keeps a failure message readable: it escapes the control bytes and shortens
    // the long run of digits.
    for (const auto& v : hostile) EXPECT_FALSE(HasForm(form, v)) << FormName(form) << " " << PrintableValue(v);
  }
}

// A tool reads a value that starts with "-" or "/" as one of its options
// (slmgr.vbs -skms -ato), so no form takes one, whatever follows.
TEST(ValueForm, OptionShapedValuesFailEveryForm) {
  const std::string shaped[] = {"-ato", "/ato", "-", "/", "-1", "/1", "-a.inf", "-10.0.0.1", "--help", "/?"};
  // The bound is inclusive here: account names may hold & and %, but they may not start like an
  // option either.
  for (int f = 0; f <= static_cast<int>(ValueForm::kAccountName); ++f) {
    auto form = static_cast<ValueForm>(f);
    for (const auto& v : shaped) EXPECT_FALSE(HasForm(form, v)) << FormName(form) << " " << v;
  }
  // The word after "invalid" comes from the form, here "server" for a host with a port.
  EXPECT_EQ(CheckForm("Plugin_Main_ConfigKms", ValueForm::kHostWithPort, "-ato").message(),
            "Plugin_Main_ConfigKms invalid server: -ato");
}

TEST(ValueForm, ErrorNamesPluginAndValueWithoutControlBytes) {
  // The line break would let the value begin a new log line that looks genuine. Escaped as
  // \x0D\x0A, it stays inside the one message.
  Error err = CheckForm("Plugin_Main_ConfigNtp", ValueForm::kHostList, "ntp1\r\n[pid=1] forged");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.system_code(), 87u);
  EXPECT_EQ(err.message(), "Plugin_Main_ConfigNtp invalid server list: ntp1\\x0D\\x0A[pid=1] forged");
  EXPECT_FALSE(CheckForm("P", ValueForm::kHostList, "ntp1,ntp2"));
  // By default 64 characters are shown, and the dots tell the reader that something was cut.
  EXPECT_EQ(PrintableValue(std::string(100, 'x')), std::string(64, 'x') + "...");
  // The first character takes two bytes. A limit of 1 still shows it whole, since cutting between
  // the bytes would leave invalid UTF-8.
  EXPECT_EQ(PrintableValue("\xC3\x84rger", 1), "\xC3\x84...");
  // The log formatter's escape: the same \xNN, nothing cut, backslashes kept.
  EXPECT_EQ(log::WithoutControlBytes("c:\\a\r\n[pid=1]\t\x7F\x1B" + std::string(100, 'x')),
            "c:\\a\\x0D\\x0A[pid=1]\\x09\\x7F\\x1B" + std::string(100, 'x'));
}

TEST(ValueForm, CheckedDriveLetterGivesTheLetterOrNamesThePlugin) {
  // The letter comes back as a string in the case it was given, ready to be joined into a path or
  // command.
  EXPECT_EQ(CheckedDriveLetter("P", 'c').value(), "c");
  auto bad = CheckedDriveLetter("Plugin_IsoInit_FixVexora", '\n');
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "Plugin_IsoInit_FixVexora invalid drive letter: \\x0A");
  // Even a zero byte is shown as \x00 and does not end the message early.
  EXPECT_EQ(CheckedDriveLetter("P", 0).error().message(), "P invalid drive letter: \\x00");
}

TEST(ValueForm, XmlTextEscapesMarkupAndRefusesControlBytes) {
  // Both kinds of quote are escaped as well, so the result fits in an attribute as well as between
  // tags.
  EXPECT_EQ(EscapeXmlText("a<b>&\"c'").value(), "a&lt;b&gt;&amp;&quot;c&apos;");
  EXPECT_EQ(EscapeXmlText("WIN-\xC3\x84").value(), "WIN-\xC3\x84");
  // XML 1.0 has no way to write U+0001, not even as a character reference, so escaping cannot help
  // and the text is refused. 13 is ERROR_INVALID_DATA.
  EXPECT_EQ(EscapeXmlText("a\x01").error().system_code(), 13u);
}

}  // namespace
}  // namespace brivel::utils
