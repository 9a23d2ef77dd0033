// The fw_cfg step of the cloud-init run: the configuration document the
// hypervisor hands the guest (password record, boot commands).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivel::plugin {

// What the document asks for.
struct FwcfgConfig {
  std::vector<std::string> Bootcmd;  // Base64 PowerShell commands, in order
  std::string Password;              // the JSON password record; empty: none
};

// Reads the document from the device (a 1 MiB buffer, then 10 MiB) and
// takes its "password" and "bootcmd". Fails with "fwcfg dll load fail",
// "fwcfg open fail", "no bytes read from fwcfg or the bytes read from fwcfg
// exceed 10M", or the YAML error of the password; a bad "bootcmd" only
// leaves the list empty.
Result<FwcfgConfig> ReadFromFwcfg();

// Takes the "password" and "bootcmd" of a document as ReadFromFwcfg does;
// fails with the YAML error of the password, and with a YAML error for a
// document that holds an alias, more than 4096 nodes, nesting deeper than
// 16 or either key twice: its read size never exceeds its bytes.
Result<FwcfgConfig> ParseFwcfgDocument(const std::string& text);

// The password record of the document.
struct PasswordInfo {
  std::string UUID;      // "uuid"
  std::string Username;  // "user"
  std::string Password;  // "password": AES, then Base64
};

// Decodes a password record: keys without regard to case, others ignored,
// null members left empty, a member named twice refused. Fails with
// "invalid password record: ..." naming where the JSON went wrong or which
// member is not a string, never what the record holds.
Result<PasswordInfo> DecodePasswordInfo(std::string_view text);

// Applies one password record (JSON: uuid, user, and the password
// AES-encrypted under AesKey() then Base64-encoded) once per uuid, which
// PWD_UUID in the program directory remembers. Failures are logged and
// reported; the password reaches no log, report or file.
void changePwd(const std::string& Password);

// Runs the Base64 PowerShell commands in order in the program directory,
// and restores the working directory afterwards. A failing command is
// logged and the next one runs; one that cannot be decoded is reported and
// ends the run.
void RunBootcmd(const std::vector<std::string>& bootcmd);

// Reads the fw_cfg document and applies its password record and boot
// commands. Reports nothing back: every failure is logged and skipped, so
// the cloud-init run always goes on.
void DoStand();

// The 32-byte AES-256 key of the password record: a build setting shared
// with whoever writes the document. Never logged.
std::string_view AesKey();

}  // namespace brivel::plugin
