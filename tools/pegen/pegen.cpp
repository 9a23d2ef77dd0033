/*
 * Builds minimal PE images in memory and can also return the version block alone. BuildPe prepares
 * the resource section and the entry stub first, because the headers state their sizes, then
 * appends headers and sections to one Buffer in file order. The version block is a tree of Node
 * values that Serialize flattens recursively. Section positions are fixed constants, so the
 * padding calls must keep the written bytes in step with them. The checksum is patched in last,
 * over the finished bytes.
 */
#include "tools/pegen/pegen.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace brivel::pegen {
namespace {

constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kPeOffset = 0x80;
// One page separates the two RVAs and one file-alignment unit separates the two file offsets, so
// .text can hold at most 0x200 bytes in the file before .rsrc would have to move.
constexpr uint32_t kTextRva = 0x1000;
constexpr uint32_t kRsrcRva = 0x2000;
constexpr uint32_t kTextFileOffset = 0x200;
constexpr uint32_t kRsrcFileOffset = 0x400;
constexpr uint16_t kRtVersion = 16;
constexpr uint16_t kRtManifest = 24;

// Rounds up by integer division: with alignment 0x200, 0x201 becomes 0x400, while 0 and 0x200 stay
// as they are.
uint32_t AlignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Growing byte array that writes integers low byte first, as PE requires: U16(0x1234) appends 34
// 12. The wider writers are built on the narrower ones, so the byte order is decided in one place.
class Buffer {
 public:
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void Bytes(const std::vector<uint8_t>& v) { bytes_.insert(bytes_.end(), v.begin(), v.end()); }
  void Text(std::string_view s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
  void Utf16(const std::u16string& s) {
    for (char16_t c : s) U16(static_cast<uint16_t>(c));
  }
  // Only ever grows: a size below the current one changes nothing, so contents that overran their
  // slot are kept and would shift what follows.
  void PadTo(size_t size) { bytes_.resize(std::max(bytes_.size(), size), 0); }
  void Align(size_t alignment) { PadTo((bytes_.size() + alignment - 1) / alignment * alignment); }
  // Overwrites bytes that are already there and does not extend the buffer, so a placeholder must
  // have been written at the offset first.
  void Put16At(size_t offset, uint16_t v) {
    bytes_[offset] = static_cast<uint8_t>(v);
    bytes_[offset + 1] = static_cast<uint8_t>(v >> 8);
  }
  void Put32At(size_t offset, uint32_t v) {
    Put16At(offset, static_cast<uint16_t>(v));
    Put16At(offset + 2, static_cast<uint16_t>(v >> 16));
  }
  size_t size() const { return bytes_.size(); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// UTF-8 to UTF-16; a malformed byte becomes U+FFFD.
std::u16string Utf16(std::string_view utf8) {
  std::u16string out;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    size_t extra = 0;
    uint32_t cp = lead;
    if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      cp = lead & 0x07;
    } else if (lead >= 0x80) {
      extra = 4;  // not a lead byte
    }
    // Checks that the whole sequence lies inside the input before the loop reads ahead. The value
    // 4 marks a byte that cannot start a sequence, so it fails here as well.
    bool valid = extra < 4 && i + extra < utf8.size();
    for (size_t k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      valid = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits: C3 A9 starts with 3 and gives 3 << 6 | 0x29 = 0xE9.
      cp = (cp << 6) | (next & 0x3F);
    }
    if (!valid) {
      out += u'\uFFFD';
      // Skips just the one byte, so the bytes after it are tried again as lead bytes. A cut-off E2
      // 82 therefore yields two replacement characters.
      ++i;
      continue;
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      // Splits a code point above the 16-bit range into a surrogate pair: 0x1F600 leaves 0xF600,
      // whose top ten bits give D83D and low ten bits DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// One node of a version resource: header, key, value, children.
struct Node {
  std::u16string key;
  uint16_t type = 0;  // 0 binary, 1 text
  std::vector<uint8_t> value;
  uint16_t value_length = 0;  // bytes for binary values, characters for text
  std::vector<Node> children;
};

// Writes one block and, recursively, its children. Alignment is counted from the start of each
// block's own buffer, which holds in the final data because a parent aligns to 4 before it appends
// a child.
std::vector<uint8_t> Serialize(const Node& node) {
  Buffer b;
  b.U16(0);  // wLength, set below
  b.U16(node.value_length);
  b.U16(node.type);
  b.Utf16(node.key);
  // Terminates the key. For "Translation" the header, key and terminator take 6 + 22 + 2 = 30
  // bytes, so the value starts at 32 after padding.
  b.U16(0);
  b.Align(4);
  b.Bytes(node.value);
  for (const Node& child : node.children) {
    b.Align(4);
    b.Bytes(Serialize(child));
  }
  // The length is known only now. It covers this block's children and the padding between them,
  // but not padding that the parent adds after this block.
  b.Put16At(0, static_cast<uint16_t>(b.size()));
  return std::move(b.bytes());
}

Node TextNode(std::string_view key, std::string_view text) {
  Node n;
  n.key = Utf16(key);
  n.type = 1;
  std::u16string value = Utf16(text);
  // The terminator belongs to the value and is counted: "1.2" has a value_length of 4 characters
  // and takes 8 bytes.
  value += u'\0';
  Buffer b;
  b.Utf16(value);
  n.value = std::move(b.bytes());
  n.value_length = static_cast<uint16_t>(value.size());
  return n;
}

// Packs two parts into one word, so 10.2 gives 0x000A0002. The cast makes the shift unsigned,
// since a uint16_t would otherwise be promoted to int.
uint32_t High(const Version& v) { return static_cast<uint32_t>(v.major) << 16 | v.minor; }
uint32_t Low(const Version& v) { return static_cast<uint32_t>(v.patch) << 16 | v.build; }

std::vector<uint8_t> FixedFileInfo(const PeOptions& o) {
  const Version file = o.file_version.value_or(Version{});
  const Version product = o.product_version.value_or(file);
  Buffer b;
  b.U32(0xFEEF04BD);  // signature
  b.U32(0x00010000);  // structure version
  b.U32(High(file));
  b.U32(Low(file));
  b.U32(High(product));
  b.U32(Low(product));
  b.U32(0x3F);        // file flags mask
  b.U32(0);           // file flags
  b.U32(0x00040004);  // VOS_NT_WINDOWS32
  b.U32(o.kind == Kind::kDriver ? 3 : o.kind == Kind::kDll ? 2 : 1);  // VFT_DRV, VFT_DLL, VFT_APP
  b.U32(o.kind == Kind::kDriver ? 7 : 0);                               // VFT2_DRV_SYSTEM
  b.U32(0);
  b.U32(0);
  return std::move(b.bytes());
}

// Fills the resource section when no version is wanted, so the image has a .rsrc section and the
// same layout either way.
std::vector<uint8_t> Manifest() {
  Buffer b;
  b.Text(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>\r\n");
  return std::move(b.bytes());
}

struct Resource {
  std::vector<uint8_t> bytes;
  size_t data_offset = 0;  // of the resource data inside the section
  size_t data_size = 0;
};

// A resource section holding one resource: type / name 1 / language.
Resource ResourceSection(uint16_t type, uint16_t language, const std::vector<uint8_t>& data) {
  constexpr uint32_t kSubdirectory = 0x80000000u;
  constexpr uint32_t kNameDir = 24, kLanguageDir = 48, kDataEntry = 72, kData = 88;
  Buffer b;
  auto directory = [&b](uint16_t id, uint32_t target) {
    b.U32(0);  // characteristics
    b.U32(0);  // time stamp
    b.U16(0);  // major version
    b.U16(0);  // minor version
    b.U16(0);  // named entries
    b.U16(1);  // id entries
    b.U32(id);
    b.U32(target);
  };
  // The high bit says that the target is another directory. The language entry leaves it clear
  // because it points to the data entry. These targets are offsets within the section.
  directory(type, kSubdirectory | kNameDir);
  directory(1, kSubdirectory | kLanguageDir);
  directory(language, kDataEntry);
  // Unlike the directory targets, this is an RVA of the image: 0x2000 + 88 = 0x2058. The section
  // contents are thus valid only when mapped at kRsrcRva.
  b.U32(kRsrcRva + kData);
  b.U32(static_cast<uint32_t>(data.size()));
  b.U32(0);  // code page
  b.U32(0);  // reserved
  b.Bytes(data);
  b.Align(4);
  return {std::move(b.bytes()), kData, data.size()};
}

// The bytes go to the very start of .text, where the entry point RVA leads, and their count
// becomes the section's virtual size.
std::vector<uint8_t> EntryStub(const PeOptions& o) {
  const bool x86 = o.arch == Arch::kX86;
  switch (o.kind) {
    case Kind::kDriver:  // NTSTATUS DriverEntry(2 args): return 0
      return x86 ? std::vector<uint8_t>{0x31, 0xC0, 0xC2, 0x08, 0x00} : std::vector<uint8_t>{0x31, 0xC0, 0xC3};
    case Kind::kDll:  // BOOL DllMain(3 args): return TRUE
      return x86 ? std::vector<uint8_t>{0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x0C, 0x00}
                 : std::vector<uint8_t>{0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3};
    case Kind::kExe:  // exit code 0
      return {0x31, 0xC0, 0xC3};
  }
  return {};
}

void DosHeader(Buffer& b) {
  b.Text("MZ");
  b.U16(0x90);  // bytes on last page
  b.U16(3);     // pages
  b.U16(0);     // relocations
  b.U16(4);     // header paragraphs
  b.U16(0);     // min alloc
  b.U16(0xFFFF);
  b.U16(0);     // ss
  b.U16(0xB8);  // sp
  b.U16(0);     // checksum
  b.U16(0);     // ip
  b.U16(0);     // cs
  b.U16(0x40);  // relocation table
  // The offset of the PE header belongs at 0x3C, so the unused fields before it are zero-filled.
  b.PadTo(0x3C);
  b.U32(kPeOffset);
  const std::vector<uint8_t> stub = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD,
                                     0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
  b.Bytes(stub);
  b.Text("This program cannot be run in DOS mode.\r\r\n$");
  // The stub code and its message end at 0x79, so this padding brings the buffer exactly to the
  // offset written at 0x3C.
  b.PadTo(kPeOffset);
}

void SectionHeader(Buffer& b, std::string_view name, uint32_t virtual_size, uint32_t rva, uint32_t raw_size,
                   uint32_t raw_offset, uint32_t characteristics) {
  const size_t start = b.size();
  b.Text(name);
  // The name field is 8 bytes wide, zero-padded. A longer name would push the later fields out of
  // place, because PadTo does not cut.
  b.PadTo(start + 8);
  b.U32(virtual_size);
  b.U32(rva);
  b.U32(raw_size);
  b.U32(raw_offset);
  b.U32(0);  // relocations
  b.U32(0);  // line numbers
  b.U16(0);
  b.U16(0);
  b.U32(characteristics);
}

// Sums the file as 16-bit words, folding carries back in, and adds the file length. For example
// 0xFFFF + 2 = 0x10001 folds to 2.
uint32_t Checksum(const std::vector<uint8_t>& bytes, size_t checksum_offset) {
  uint64_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    // The checksum field counts as zero. Comparing against i works because the field lies at an
    // even offset, so it covers exactly two words.
    if (i == checksum_offset || i == checksum_offset + 2) continue;
    uint32_t word = bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + bytes.size());
}

}  // namespace

// Takes the text apart from the left, one number per round. The last round takes all that remains,
// so in "1.2.3.4.5" the number parser stops at the extra dot and the text is rejected. Empty
// parts, signs, blanks and values above 65535 are rejected too.
std::optional<Version> ParseVersion(std::string_view text) {
  uint16_t parts[4];
  for (int i = 0; i < 4; ++i) {
    size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string_view part = text.substr(0, dot);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size() || value > 0xFFFF) return std::nullopt;
    parts[i] = static_cast<uint16_t>(value);
    text = i < 3 ? text.substr(dot + 1) : std::string_view();
  }
  return Version{parts[0], parts[1], parts[2], parts[3]};
}

std::vector<uint8_t> BuildVersionInfo(const PeOptions& options) {
  Node root;
  root.key = u"VS_VERSION_INFO";
  root.value = FixedFileInfo(options);
  root.value_length = static_cast<uint16_t>(root.value.size());
  char translation[9];
  // Eight hex digits and the terminator fill the array exactly: language 0x0409 and code page 1200
  // give "040904B0". The string table carries this as its key.
  std::snprintf(translation, sizeof translation, "%04X%04X", options.language, options.code_page);
  if (!options.strings.empty()) {
    Node table;
    table.key = Utf16(translation);
    table.type = 1;
    for (const auto& [key, value] : options.strings) table.children.push_back(TextNode(key, value));
    Node string_info;
    string_info.key = u"StringFileInfo";
    string_info.type = 1;
    string_info.children.push_back(std::move(table));
    root.children.push_back(std::move(string_info));
  }
  Node var;
  var.key = u"Translation";
  Buffer pair;
  // Same pair as in the string table key, here as two binary words. Readers use it to find the
  // table, so both must come from the same options.
  pair.U16(options.language);
  pair.U16(options.code_page);
  var.value = std::move(pair.bytes());
  var.value_length = 4;
  Node var_info;
  var_info.key = u"VarFileInfo";
  var_info.type = 1;
  var_info.children.push_back(std::move(var));
  root.children.push_back(std::move(var_info));
  return Serialize(root);
}

PeImage BuildPe(const PeOptions& options) {
  const bool pe32 = options.arch == Arch::kX86;
  const Resource rsrc = options.file_version
                            ? ResourceSection(kRtVersion, options.language, BuildVersionInfo(options))
                            : ResourceSection(kRtManifest, options.language, Manifest());
  const std::vector<uint8_t> stub = EntryStub(options);
  const auto rsrc_size = static_cast<uint32_t>(rsrc.bytes.size());
  // The file holds the section in units of 0x200 and memory in pages: 0x2F0 bytes of resources
  // take 0x400 in the file and bring the image size to 0x3000.
  const uint32_t rsrc_raw = AlignUp(rsrc_size, kFileAlignment);
  const uint32_t image_size = kRsrcRva + AlignUp(rsrc_size, kSectionAlignment);

  PeImage image;
  Buffer b;
  DosHeader(b);
  image.pe_header_offset = b.size();
  b.Text(std::string_view("PE\0\0", 4));
  b.U16(pe32 ? 0x014C : 0x8664);  // machine
  b.U16(2);                        // sections
  b.U32(0);                        // time stamp: reproducible output
  b.U32(0);
  b.U32(0);
  // PE32+ is 16 bytes longer because the four stack and heap sizes are 8 bytes wide instead of 4.
  // The larger image base makes no difference, as PE32 has the base of data in that space.
  b.U16(pe32 ? 224 : 240);  // optional header size
  uint16_t characteristics = 0x0002;  // executable image
  characteristics |= pe32 ? 0x0100 : 0x0020;  // 32-bit machine / large addresses
  if (options.kind == Kind::kDll) characteristics |= 0x2000;
  if (options.kind == Kind::kExe) characteristics |= 0x0001;  // no relocations
  b.U16(characteristics);

  b.U16(pe32 ? 0x10B : 0x20B);
  b.U8(14);  // linker version
  b.U8(0);
  b.U32(kFileAlignment);  // size of code
  b.U32(rsrc_raw);        // size of initialised data
  b.U32(0);
  b.U32(kTextRva);  // entry point
  b.U32(kTextRva);  // base of code
  const uint64_t base = options.kind == Kind::kExe ? (pe32 ? 0x400000 : 0x140000000)
                        : options.kind == Kind::kDll ? (pe32 ? 0x10000000 : 0x180000000)
                                                      : (pe32 ? 0x10000 : 0x140000000);
  if (pe32) {
    b.U32(kRsrcRva);  // base of data
    b.U32(static_cast<uint32_t>(base));
  } else {
    b.U64(base);
  }
  b.U32(kSectionAlignment);
  b.U32(kFileAlignment);
  b.U16(6);  // operating system version 6.1
  b.U16(1);
  b.U16(0);  // image version
  b.U16(0);
  b.U16(6);  // subsystem version 6.1
  b.U16(1);
  b.U32(0);
  b.U32(image_size);
  b.U32(kTextFileOffset);  // size of headers
  // Remembered so that the zero written next can be replaced once the image is complete.
  const size_t checksum_offset = b.size();
  b.U32(0);
  b.U16(options.kind == Kind::kDriver ? 1 : options.kind == Kind::kDll ? 2 : 3);  // native, GUI, console
  b.U16(0x0100);  // NX compatible
  const uint64_t stack = options.kind == Kind::kDriver ? 0x40000 : 0x100000;
  // Stack reserve and commit, then heap reserve and commit, in header order.
  for (uint64_t v : {stack, uint64_t{0x1000}, uint64_t{0x100000}, uint64_t{0x1000}}) {
    if (pe32)
      b.U32(static_cast<uint32_t>(v));
    else
      b.U64(v);
  }
  b.U32(0);   // loader flags
  b.U32(16);  // data directories
  for (uint32_t i = 0; i < 16; ++i) {
    // Directory 2 is the resource table; the other fifteen stay empty at 8 bytes each. The offset
    // is taken before the entry is written, so it points at the RVA.
    if (i == 2) {
      image.resource_directory_entry_offset = b.size();
      b.U32(kRsrcRva);
      b.U32(rsrc_size);
    } else {
      b.U64(0);
    }
  }
  SectionHeader(b, ".text", static_cast<uint32_t>(stub.size()), kTextRva, kFileAlignment, kTextFileOffset,
                0x60000020);
  SectionHeader(b, ".rsrc", rsrc_size, kRsrcRva, rsrc_raw, kRsrcFileOffset, 0x40000040);
  // Headers and section table end below 0x200 for both formats (0x1C8 or 0x1D8), so the padding
  // reaches the offset given in the .text header.
  b.PadTo(kTextFileOffset);
  b.Bytes(stub);
  b.PadTo(kRsrcFileOffset);
  b.Bytes(rsrc.bytes);
  b.PadTo(kRsrcFileOffset + rsrc_raw);
  // Must follow the last padding, since the sum includes each byte and the total length.
  b.Put32At(checksum_offset, Checksum(b.bytes(), checksum_offset));

  if (options.file_version) {
    // The block starts after the directories and data entry, at 0x400 + 88 = 0x458. With a
    // manifest both fields stay 0.
    image.version_offset = kRsrcFileOffset + rsrc.data_offset;
    image.version_size = rsrc.data_size;
  }
  image.bytes = std::move(b.bytes());
  return image;
}

}  // namespace brivel::pegen
