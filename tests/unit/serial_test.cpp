/*
 * Checks that COM1 on the emulated machine is backed by a plain host file named by the serialPort
 * setting. The fixture names com1.out and puts a boot line in it; the tests then open the device
 * path, write through it and read the host file back. A test that changes the setting calls
 * Activate again before it opens a port.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/serial.h"
#include "platform/win_errors.h"
#include "tests/support/test_machine.h"

namespace brivel::platform {
namespace {

using testing::ReadHostFile;
using testing::TestMachine;

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The setting and the file are both in place before Activate, because opening a port does not
    // create its file.
    machine_.settings()["serialPort"] = "com1.out";
    std::ofstream(machine_.root() + "/com1.out") << "boot\n";
    machine_.Activate();
  }
  TestMachine machine_;
};

TEST_F(SerialTest, WritesAppendToThePortFile) {
  auto port = SerialDevice::Open("\\\\.\\COM1");
  ASSERT_TRUE(port.ok()) << port.error().message();
  EXPECT_FALSE(port.value().SetCommState({.baud_rate = 115200, .byte_size = 8}));
  for (const char* record : {"first\r\n", "second\r\n"}) {
    auto n = port.value().Write(record);
    ASSERT_TRUE(n.ok()) << n.error().message();
    EXPECT_EQ(n.value(), std::string(record).size());
  }
  // The boot line must survive: a port that truncated the file or wrote from its start would lose
  // it.
  EXPECT_EQ(ReadHostFile(machine_.root() + "/com1.out"), "boot\nfirst\r\nsecond\r\n");

  // The move takes the open handle along, so the source counts as closed and its write fails
  // instead of reaching the file.
  SerialDevice moved = std::move(port.value());
  EXPECT_FALSE(port.value().is_open());
  EXPECT_EQ(port.value().Write("x").error().system_code(), win_error::kInvalidHandle);
  moved.Close();
  EXPECT_FALSE(moved.is_open());
}

TEST_F(SerialTest, SetCommStateWantsFiveToEightDataBits) {
  auto port = SerialDevice::Open("\\\\.\\com1");
  ASSERT_TRUE(port.ok()) << port.error().message();
  // 5 and 8 are the accepted ends of the range, 4 and 9 the first refused values beside them.
  const struct {
    int bits;
    bool ok;
  } cases[] = {{0, false}, {4, false}, {5, true}, {8, true}, {9, false}, {16, false}};
  for (const auto& c : cases) {
    Error err = port.value().SetCommState({.baud_rate = 9600, .byte_size = static_cast<uint8_t>(c.bits)});
    EXPECT_EQ(err.system_code(), c.ok ? 0u : win_error::kInvalidParameter) << c.bits;
  }
}

TEST_F(SerialTest, MissingPortsAreNotFound) {
  EXPECT_EQ(SerialDevice::Open("\\\\.\\COM2").error().system_code(), win_error::kFileNotFound);

  // The setting now names a file that does not exist, which must look the same to the caller as an
  // absent port.
  machine_.settings()["serialPort"] = "nothing-here";
  machine_.Activate();
  EXPECT_EQ(SerialDevice::Open("\\\\.\\COM1").error().system_code(), win_error::kFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(machine_.root() + "/nothing-here")) << "opening must not create";

  machine_.settings().erase("serialPort");
  machine_.Activate();
  EXPECT_EQ(SerialDevice::Open("\\\\.\\COM1").error().system_code(), win_error::kFileNotFound);
}

// Without a device name to define, the caller's retry simply opens again.
TEST_F(SerialTest, DefineDosDeviceIsAcceptedAndTheRetryOpens) {
  EXPECT_FALSE(DefineDosDevice(0, "COM1", "\\??\\ACPI#PNP0501#1#{4D36E978-E325-11CE-BFC1-08002BE10318}"));
  EXPECT_TRUE(SerialDevice::Open("\\\\.\\COM1").ok());
}

}  // namespace
}  // namespace brivel::platform
