// fw_cfg documents as the cloud writes them: password records encrypted
// with the build's key, Base64 texts and the YAML around them.
#pragma once

#include <string>
#include <vector>

namespace brivel::testing {

std::string Base64(const std::string& in);
// AES-256-ECB of whole blocks under the build's key.
std::string EncryptBlocks(const std::string& blocks);
// `clear` padded to whole blocks (PKCS#7) and encrypted.
std::string Encrypt(const std::string& clear);
// The JSON password record.
std::string PasswordRecord(const std::string& uuid, const std::string& user, const std::string& password);
// A YAML document; the record goes in single quotes, which JSON never holds.
std::string FwcfgDocument(const std::string& record, const std::vector<std::string>& bootcmd);

}  // namespace brivel::testing
