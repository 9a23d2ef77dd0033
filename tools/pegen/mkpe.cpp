// mkpe: writes a small PE image carrying a chosen version resource.
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "tools/pegen/pegen.h"

namespace {

constexpr char kUsage[] =
    "usage: mkpe [--arch x86|x64] [--kind driver|dll|exe]\n"
    "            [--file-version A.B.C.D | --no-version] [--product-version A.B.C.D]\n"
    "            [--string Key=Value]... OUTPUT\n";

// Returns the exit code for wrong arguments, so main can return the call directly; 1 is kept for a
// failed write.
int Usage(const std::string& problem) {
  std::cerr << "mkpe: " << problem << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brivel::pegen;
  PeOptions options;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Captures i by reference and moves it on, so the loop does not read the value as an option of
    // its own. Null means the option came last.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--arch") {
      const char* v = value();
      if (v == nullptr || (std::strcmp(v, "x86") != 0 && std::strcmp(v, "x64") != 0)) return Usage("--arch wants x86 or x64");
      options.arch = std::strcmp(v, "x86") == 0 ? Arch::kX86 : Arch::kX64;
    } else if (arg == "--kind") {
      const char* v = value();
      // A missing value becomes "", which matches no kind and ends in the usage message.
      std::string k = v != nullptr ? v : "";
      if (k == "driver") options.kind = Kind::kDriver;
      else if (k == "dll") options.kind = Kind::kDll;
      else if (k == "exe") options.kind = Kind::kExe;
      else return Usage("--kind wants driver, dll or exe");
    } else if (arg == "--file-version" || arg == "--product-version") {
      const char* v = value();
      auto version = v != nullptr ? ParseVersion(v) : std::nullopt;
      if (!version) return Usage(arg + " wants A.B.C.D with parts up to 65535");
      (arg == "--file-version" ? options.file_version : options.product_version) = version;
    } else if (arg == "--no-version") {
      // The options apply in order, so a later --file-version sets the version again.
      options.file_version.reset();
    } else if (arg == "--string") {
      const char* v = value();
      const char* eq = v != nullptr ? std::strchr(v, '=') : nullptr;
      // Refuses an empty key but allows an empty value. The split is at the first '=': "A=b=c"
      // gives "A" and "b=c".
      if (eq == nullptr || eq == v) return Usage("--string wants Key=Value");
      options.strings.emplace_back(std::string(v, eq), std::string(eq + 1));
    } else if (!arg.empty() && arg[0] == '-') {
      // A lone "-" also lands here, so it cannot stand for standard output.
      return Usage("unknown option " + arg);
    } else if (output.empty()) {
      output = arg;
    } else {
      return Usage("more than one output file");
    }
  }
  if (output.empty()) return Usage("no output file");
  PeImage image = BuildPe(options);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
  // Closed before the test because buffered bytes may fail to reach the disk only at this point.
  out.close();
  if (!out) {
    std::cerr << "mkpe: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
