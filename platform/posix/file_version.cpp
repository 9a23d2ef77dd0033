// Version resources read from the PE file itself, as version.dll would.
#include "platform/file_version.h"

#include <algorithm>
#include <span>
#include <string>

#include "platform/common/pe_version.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/posix/machine.h"
#include "platform/win_errors.h"

namespace brivel::platform {
namespace {

std::span<const uint8_t> Bytes(const std::string& data) {
  return {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
}

// The version block of a file; empty when it has none (the thread's last
// error says why).
std::vector<uint8_t> ReadVersionBlock(std::string_view path) {
  auto content = ReadFile(path);
  if (!content.ok()) return {};  // ReadFile recorded the last error
  auto range = FindVersionResource(Bytes(content.value()));
  if (!range) {
    posix::SetLastError(win_error::kResourceDataNotFound);
    return {};
  }
  auto begin = content.value().begin() + static_cast<std::ptrdiff_t>(range->offset);
  return std::vector<uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(range->size));
}

}  // namespace

uint32_t GetFileVersionInfoSize(std::string_view path) {
  return static_cast<uint32_t>(ReadVersionBlock(path).size());
}

bool GetFileVersionInfo(std::string_view path, std::vector<uint8_t>& data) {
  std::vector<uint8_t> block = ReadVersionBlock(path);
  if (block.empty()) return false;
  if (data.empty()) {
    posix::SetLastError(win_error::kInsufficientBuffer);
    return false;
  }
  // As version.dll, a smaller buffer receives the beginning of the block.
  std::copy_n(block.begin(), std::min(block.size(), data.size()), data.begin());
  return true;
}

bool VerQueryRootValue(const std::vector<uint8_t>& block, size_t* offset, size_t* length) {
  auto value = VersionRootValue(block);
  if (!value) {
    posix::SetLastError(win_error::kResourceDataNotFound);
    return false;
  }
  *offset = value->offset;
  *length = value->size;
  return true;
}

}  // namespace brivel::platform
