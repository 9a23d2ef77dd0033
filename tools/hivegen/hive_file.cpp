/*
 * Turns a HiveTree into a registry hive file and reads one back, with hivex doing the format work.
 * Writing puts an empty hive image on disk, reopens it through hivex, adds keys and values in
 * memory and commits them at the end. Reading either walks the whole hive from the root into a
 * HiveTree or follows one path to a key. Handles and the arrays hivex returns are held in
 * unique_ptr, so an early return on an error releases them.
 */
#include "tools/hivegen/hive_file.h"

#include <hivex.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "platform/common/key_path.h"
#include "platform/common/regf_empty.h"
#include "platform/win_errors.h"

namespace brivel::hivegen {
namespace {

// hivex hands out strings and arrays from malloc, so they must go back through free, not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using HivexPtr = std::unique_ptr<T, FreeDeleter>;

struct HiveCloser {
  void operator()(hive_h* h) const { hivex_close(h); }
};
using HiveHandle = std::unique_ptr<hive_h, HiveCloser>;

// ENOENT alone carries a system code, which lets callers tell a missing file apart; EACCES, for
// example, gives just the text.
Error ErrnoText(const std::string& what, int err) {
  uint32_t code = err == ENOENT ? win_error::kFileNotFound : 0;
  return code != 0 ? Error::System(code, what + ": " + std::strerror(err)) : Error::Text(what + ": " + std::strerror(err));
}

Error NotFound(const std::string& what) { return Error::System(win_error::kFileNotFound, what + " not found"); }

Result<HiveHandle> Open(const std::string& path, int flags) {
  // Cleared so that the error below cannot report a number left over from an earlier call.
  errno = 0;
  HiveHandle h(hivex_open(path.c_str(), flags));
  if (!h) return ErrnoText("open hive " + path, errno);
  return h;
}

// A path without components yields the root. Node 0 is never a valid key in hivex, so it marks a
// child that was not found.
Result<hive_node_h> FindKey(hive_h* h, std::string_view path) {
  hive_node_h node = hivex_root(h);
  for (const auto& part : platform::SplitKeyPath(path)) {
    node = hivex_node_get_child(h, node, part.c_str());
    if (node == 0) return NotFound("key " + std::string(path));
  }
  return node;
}

// Creates missing parents on the way, so a tree need not list them. After A\B, a call for A\C
// finds A again and adds just C.
Result<hive_node_h> MakeKey(hive_h* h, std::string_view path) {
  hive_node_h node = hivex_root(h);
  for (const auto& part : platform::SplitKeyPath(path)) {
    hive_node_h child = hivex_node_get_child(h, node, part.c_str());
    if (child == 0) child = hivex_node_add_child(h, node, part.c_str());
    if (child == 0) return ErrnoText("add key " + part, errno);
    node = child;
  }
  return node;
}

Result<HiveValue> ReadValue(hive_h* h, hive_value_h v) {
  HiveValue out;
  HivexPtr<char> key(hivex_value_key(h, v));
  if (!key) return ErrnoText("read value name", errno);
  out.name.assign(key.get(), hivex_value_key_len(h, v));
  hive_type type;
  size_t len = 0;
  // A null result counts as a failure only when errno is set, hence the reset. Null with errno
  // still 0 is a value without data, and out.data stays empty.
  errno = 0;
  HivexPtr<char> data(hivex_value_value(h, v, &type, &len));
  if (!data && errno != 0) return ErrnoText("read value " + out.name, errno);
  // A hive holds any 32-bit type, beyond hivex's enum: copied as bytes.
  static_assert(sizeof(type) == sizeof(out.type));
  std::memcpy(&out.type, &type, sizeof(out.type));
  if (data) out.data.assign(data.get(), data.get() + len);
  return out;
}

// Appends the key before descending, so a parent precedes its subkeys in the tree. The root has
// the path "", and its children get no leading backslash: "A", then "A\B".
Error ReadKey(hive_h* h, hive_node_h node, const std::string& path, HiveTree& tree) {
  HiveKey key{path, {}};
  HivexPtr<hive_value_h> values(hivex_node_values(h, node));
  if (!values) return ErrnoText("read values of " + path, errno);
  // hivex ends its value and node arrays with a 0 entry, so an empty array stops the loop at once.
  for (hive_value_h* v = values.get(); *v != 0; ++v) {
    auto value = ReadValue(h, *v);
    if (!value.ok()) return value.error();
    key.values.push_back(std::move(value).value());
  }
  tree.push_back(std::move(key));
  HivexPtr<hive_node_h> children(hivex_node_children(h, node));
  if (!children) return ErrnoText("read subkeys of " + path, errno);
  for (hive_node_h* c = children.get(); *c != 0; ++c) {
    HivexPtr<char> name(hivex_node_name(h, *c));
    if (!name) return ErrnoText("read key name below " + path, errno);
    std::string child(name.get(), hivex_node_name_len(h, *c));
    if (auto err = ReadKey(h, *c, path.empty() ? child : path + "\\" + child, tree)) return err;
  }
  return Error();
}

}  // namespace

Error WriteHiveFile(const std::string& path, const HiveTree& tree, std::string_view root_name) {
  auto image = platform::EmptyHiveImage(root_name);
  if (!image.ok()) return image.error();
  {
    // The block ends the stream's life, which flushes and closes the file before hivex opens the
    // same path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.value().data()), static_cast<std::streamsize>(image.value().size()));
    // A stream need not set errno, so EIO stands in when it is 0.
    if (!out) return ErrnoText("write " + path, errno != 0 ? errno : EIO);
  }
  auto h = Open(path, HIVEX_OPEN_WRITE);
  if (!h.ok()) return h.error();
  for (const auto& key : tree) {
    auto node = MakeKey(h.value().get(), key.path);
    if (!node.ok()) return node.error();
    for (const auto& v : key.values) {
      // hive_set_value takes non-const pointers, so name and data are copied and the caller's tree
      // stays untouched.
      std::string name = v.name;
      std::vector<char> data(v.data.begin(), v.data.end());
      hive_set_value set{name.data(), hive_t_REG_NONE, data.size(), data.data()};
      // Copied as raw bytes because hex(N): text can give a type number outside hivex's enum.
      std::memcpy(&set.t, &v.type, sizeof(v.type));
      if (hivex_node_set_value(h.value().get(), node.value(), &set, 0) != 0)
        return ErrnoText("set value " + v.name + " of " + key.path, errno);
    }
  }
  // Changes live in memory until this call. An error return before it leaves the empty hive
  // written above at the path.
  if (hivex_commit(h.value().get(), path.c_str(), 0) != 0) return ErrnoText("commit " + path, errno);
  return Error();
}

// Parsing comes first, so faulty text leaves an existing file at the path as it was.
Error WriteHiveFromText(const std::string& path, std::string_view text, std::string_view root_name) {
  auto tree = ParseHiveText(text);
  if (!tree.ok()) return tree.error();
  return WriteHiveFile(path, tree.value(), root_name);
}

Result<HiveTree> ReadHiveFile(const std::string& path) {
  auto h = Open(path, 0);
  if (!h.ok()) return h.error();
  HiveTree tree;
  if (auto err = ReadKey(h.value().get(), hivex_root(h.value().get()), "", tree)) return err;
  return tree;
}

Result<std::string> DumpHiveFile(const std::string& path) {
  auto tree = ReadHiveFile(path);
  if (!tree.ok()) return tree.error();
  return FormatHiveText(tree.value());
}

Result<HiveValue> ReadHiveValue(const std::string& path, std::string_view key_path, std::string_view name) {
  auto h = Open(path, 0);
  if (!h.ok()) return h.error();
  auto node = FindKey(h.value().get(), key_path);
  if (!node.ok()) return node.error();
  // hivex needs a terminated string, which a string_view does not promise. An empty name selects
  // the key's default value.
  std::string wanted(name);
  hive_value_h v = hivex_node_get_value(h.value().get(), node.value(), wanted.c_str());
  if (v == 0) return NotFound("value " + wanted + " of " + std::string(key_path));
  return ReadValue(h.value().get(), v);
}

Result<std::vector<std::string>> ReadSubKeyNames(const std::string& path, std::string_view key_path) {
  auto h = Open(path, 0);
  if (!h.ok()) return h.error();
  auto node = FindKey(h.value().get(), key_path);
  if (!node.ok()) return node.error();
  HivexPtr<hive_node_h> children(hivex_node_children(h.value().get(), node.value()));
  if (!children) return ErrnoText("read subkeys of " + std::string(key_path), errno);
  std::vector<std::string> names;
  for (hive_node_h* c = children.get(); *c != 0; ++c) {
    HivexPtr<char> name(hivex_node_name(h.value().get(), *c));
    names.emplace_back(name ? name.get() : "");
  }
  return names;
}

}  // namespace brivel::hivegen
