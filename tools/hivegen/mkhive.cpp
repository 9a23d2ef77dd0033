// mkhive [--root NAME] <in.reg> <out-hive>: writes a registry hive file from
// hive text (syntax in README.md).
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/hivegen/hive_file.h"

int main(int argc, char** argv) {
  std::string root = "ROOT";
  int arg = 1;
  if (argc > 2 && std::string(argv[1]) == "--root") {
    root = argv[2];
    arg = 3;
  }
  if (argc - arg != 2) {
    std::cerr << "usage: mkhive [--root NAME] <in.reg> <out-hive>\n";
    return 2;
  }
  std::ifstream in(argv[arg], std::ios::binary);
  if (!in) {
    std::cerr << "mkhive: cannot read " << argv[arg] << "\n";
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (auto err = brivel::hivegen::WriteHiveFromText(argv[arg + 1], text.str(), root)) {
    std::cerr << "mkhive: " << argv[arg] << ": " << err.message() << "\n";
    return 1;
  }
  return 0;
}
