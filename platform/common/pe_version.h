// Version resources of PE images, decoded from bytes: pure functions shared
// by both builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace brivel::platform {

// Where a piece lies inside a byte buffer.
struct ByteRange {
  size_t offset = 0;
  size_t size = 0;
};

// Finds the version resource (type RT_VERSION, name 1) of a PE32 or PE32+
// image and returns where its VS_VERSIONINFO block lies in `image`. nullopt
// when the image is not a PE image, has no such resource, or a structure on
// the way lies outside the image.
std::optional<ByteRange> FindVersionResource(std::span<const uint8_t> image);

// The root value of a VS_VERSIONINFO block, as VerQueryValueW(block, "\\")
// answers it: the value's offset in the block and its declared length
// (wValueLength), not checked against the block. nullopt when the header is
// malformed: shorter than its key, wLength beyond the block, or a key other
// than "VS_VERSION_INFO".
std::optional<ByteRange> VersionRootValue(std::span<const uint8_t> block);

}  // namespace brivel::platform
