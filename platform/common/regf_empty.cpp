#include "platform/common/regf_empty.h"

#include <cstring>

#include "platform/little_endian.h"
#include "platform/win_errors.h"

namespace brivel::platform {
namespace {

constexpr size_t kBaseBlockSize = 0x1000;
constexpr size_t kBinSize = 0x1000;
constexpr size_t kBinHeaderSize = 0x20;
constexpr uint32_t kNoCell = 0xFFFFFFFF;
// Root key flags: hive entry, not deletable, name stored as 8-bit text.
constexpr uint16_t kRootKeyFlags = 0x0004 | 0x0008 | 0x0020;

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (size_t i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
size_t Align8(size_t n) { return (n + 7) & ~size_t{7}; }

// Self-relative security descriptor: owner Administrators, group SYSTEM,
// DACL with full control for SYSTEM and Administrators and read access for
// Users, inherited by subkeys.
std::vector<uint8_t> SecurityDescriptor() {
  const uint8_t system_sid[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  const uint8_t admins_sid[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
  const uint8_t users_sid[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 2, 0, 0};
  struct Ace {
    uint32_t mask;
    const uint8_t* sid;
    size_t sid_size;
  };
  const Ace aces[] = {{0xF003F, system_sid, sizeof(system_sid)},
                      {0xF003F, admins_sid, sizeof(admins_sid)},
                      {0x20019, users_sid, sizeof(users_sid)}};
  std::vector<uint8_t> acl(8);
  for (const Ace& a : aces) {
    size_t at = acl.size();
    acl.resize(at + 8 + a.sid_size);
    acl[at] = 0;     // ACCESS_ALLOWED_ACE_TYPE
    acl[at + 1] = 2;  // CONTAINER_INHERIT_ACE
    Put16(acl, at + 2, static_cast<uint16_t>(8 + a.sid_size));
    Put32(acl, at + 4, a.mask);
    std::memcpy(&acl[at + 8], a.sid, a.sid_size);
  }
  acl[0] = 2;  // ACL_REVISION
  Put16(acl, 2, static_cast<uint16_t>(acl.size()));
  Put16(acl, 4, 3);

  std::vector<uint8_t> sd(20);
  sd[0] = 1;                   // SECURITY_DESCRIPTOR_REVISION
  Put16(sd, 2, 0x8000 | 0x0004);  // self-relative, DACL present
  Put32(sd, 16, static_cast<uint32_t>(sd.size()));
  sd.insert(sd.end(), acl.begin(), acl.end());
  Put32(sd, 4, static_cast<uint32_t>(sd.size()));
  sd.insert(sd.end(), admins_sid, admins_sid + sizeof(admins_sid));
  Put32(sd, 8, static_cast<uint32_t>(sd.size()));
  sd.insert(sd.end(), system_sid, system_sid + sizeof(system_sid));
  return sd;
}

// Writes the root nk cell at `at` (offset in the image); returns its size.
size_t WriteRootKey(std::vector<uint8_t>& img, size_t at, std::string_view name, uint64_t filetime,
                    uint32_t sk_offset) {
  size_t size = Align8(4 + 0x4C + name.size());
  Put32(img, at, static_cast<uint32_t>(-static_cast<int32_t>(size)));
  size_t nk = at + 4;
  img[nk] = 'n';
  img[nk + 1] = 'k';
  Put16(img, nk + 0x02, kRootKeyFlags);
  Put64(img, nk + 0x04, filetime);
  Put32(img, nk + 0x1C, kNoCell);  // subkey list
  Put32(img, nk + 0x20, kNoCell);  // volatile subkey list
  Put32(img, nk + 0x28, kNoCell);  // value list
  Put32(img, nk + 0x2C, sk_offset);
  Put32(img, nk + 0x30, kNoCell);  // class name
  Put16(img, nk + 0x48, static_cast<uint16_t>(name.size()));
  std::memcpy(&img[nk + 0x4C], name.data(), name.size());
  return size;
}

// Writes the sk cell at `at`, its own neighbour in the ring of sk cells.
size_t WriteSecurity(std::vector<uint8_t>& img, size_t at, uint32_t own_offset) {
  std::vector<uint8_t> sd = SecurityDescriptor();
  size_t size = Align8(4 + 0x14 + sd.size());
  Put32(img, at, static_cast<uint32_t>(-static_cast<int32_t>(size)));
  size_t sk = at + 4;
  img[sk] = 's';
  img[sk + 1] = 'k';
  Put32(img, sk + 0x04, own_offset);  // flink
  Put32(img, sk + 0x08, own_offset);  // blink
  Put32(img, sk + 0x0C, 1);           // reference count: the root key
  Put32(img, sk + 0x10, static_cast<uint32_t>(sd.size()));
  std::memcpy(&img[sk + 0x14], sd.data(), sd.size());
  return size;
}

void WriteBaseBlock(std::vector<uint8_t>& img, uint64_t filetime, uint32_t root_offset) {
  std::memcpy(&img[0], "regf", 4);
  Put32(img, 0x04, 1);  // primary sequence number
  Put32(img, 0x08, 1);  // secondary: equal means the file is consistent
  Put64(img, 0x0C, filetime);
  Put32(img, 0x14, 1);  // major version
  Put32(img, 0x18, 5);  // minor version
  Put32(img, 0x1C, 0);  // primary file
  Put32(img, 0x20, 1);  // direct memory load format
  Put32(img, 0x24, root_offset);
  Put32(img, 0x28, kBinSize);
  Put32(img, 0x2C, 1);  // clustering factor
  uint32_t sum = 0;
  for (size_t at = 0; at < 0x1FC; at += 4) sum ^= LittleEndian32(img, at);
  if (sum == 0) sum = 1;
  if (sum == 0xFFFFFFFF) sum = 0xFFFFFFFE;
  Put32(img, 0x1FC, sum);
}

bool ValidRootName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (char c : name) {
    if (c < 0x20 || c > 0x7E || c == '\\') return false;
  }
  return true;
}

}  // namespace

Result<std::vector<uint8_t>> EmptyHiveImage(std::string_view root_name, uint64_t filetime) {
  if (!ValidRootName(root_name))
    return Error::System(win_error::kInvalidParameter, "bad root key name for a new hive");
  std::vector<uint8_t> img(kBaseBlockSize + kBinSize, 0);
  size_t bin = kBaseBlockSize;
  std::memcpy(&img[bin], "hbin", 4);
  Put32(img, bin + 0x04, 0);  // offset of this bin
  Put32(img, bin + 0x08, kBinSize);
  Put64(img, bin + 0x14, filetime);

  const uint32_t root_offset = kBinHeaderSize;  // offsets count from the first bin
  const uint32_t sk_offset = root_offset + static_cast<uint32_t>(Align8(4 + 0x4C + root_name.size()));
  size_t used = kBinHeaderSize;
  used += WriteRootKey(img, bin + root_offset, root_name, filetime, sk_offset);
  used += WriteSecurity(img, bin + sk_offset, sk_offset);
  Put32(img, bin + used, static_cast<uint32_t>(kBinSize - used));  // the rest is one free cell
  WriteBaseBlock(img, filetime, root_offset);
  return img;
}

}  // namespace brivel::platform
