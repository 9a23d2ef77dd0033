// The password record of the fw_cfg document (JSON: uuid, user, password),
// decoded, its password decrypted under the build's key and checked with
// the account name before net user could see them.
#include <string>

#include "fuzz/fuzz_check.h"
#include "plugin/cloud/account_password.h"
#include "plugin/cloud/fwcfg_stand.h"
#include "utils/aes.h"
#include "utils/base64.h"

using namespace brivel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto record = plugin::DecodePasswordInfo(fuzz::Text(data, size));
  if (!record.ok()) {
    // The message may name where the JSON broke, never what it holds.
    FUZZ_CHECK(record.error().message().rfind("invalid password record: ", 0) == 0);
    return 0;
  }
  auto crypted = utils::DecodeBase64(record.value().Password);
  if (!crypted.ok()) return 0;
  auto clear = utils::AesDecrypt(crypted.value(), plugin::AesKey());
  if (clear.ok()) Discard(plugin::CheckAccount("fwcfg", record.value().Username, clear.value()));
  return 0;
}
