// Numbers stored little endian, as Windows' own formats store them (hives
// and their logs, executables, version blocks, UTF-16LE text). The caller
// has checked that the bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brivel::platform {

constexpr uint16_t LittleEndian16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

constexpr uint32_t LittleEndian32(std::span<const uint8_t> bytes, size_t at) {
  return LittleEndian16(bytes, at) | (static_cast<uint32_t>(LittleEndian16(bytes, at + 2)) << 16);
}

constexpr uint64_t LittleEndian64(std::span<const uint8_t> bytes, size_t at) {
  return LittleEndian32(bytes, at) | (static_cast<uint64_t>(LittleEndian32(bytes, at + 4)) << 32);
}

}  // namespace brivel::platform
