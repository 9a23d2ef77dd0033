// The fw_cfg document: YAML with the password record and the boot commands,
// taken as far as the agent goes before anything runs (decoding of both,
// decryption of the password under the build's key, the account check),
// and never much larger than its bytes.
#include <string>

#include "fuzz/fuzz_check.h"
#include "plugin/cloud/account_password.h"
#include "plugin/cloud/fwcfg_stand.h"
#include "utils/aes.h"
#include "utils/base64.h"

using namespace brivel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto config = plugin::ParseFwcfgDocument(std::string(fuzz::Text(data, size)));
  if (!config.ok()) return 0;
  // Nothing in a document repeats bytes it does not hold (no aliases); the
  // most a text grows is an escape such as "\L", 2 bytes for 3.
  size_t decoded = config.value().Password.size();
  for (const auto& command : config.value().Bootcmd) decoded += command.size();
  FUZZ_CHECK(decoded <= size + size / 2);
  for (const auto& command : config.value().Bootcmd) Discard(utils::DecodeBase64(command));
  if (config.value().Password.empty()) return 0;
  auto record = plugin::DecodePasswordInfo(config.value().Password);
  if (!record.ok()) return 0;
  auto crypted = utils::DecodeBase64(record.value().Password);
  if (!crypted.ok()) return 0;
  auto clear = utils::AesDecrypt(crypted.value(), plugin::AesKey());
  if (clear.ok()) Discard(plugin::CheckAccount("fwcfg", record.value().Username, clear.value()));
  return 0;
}
