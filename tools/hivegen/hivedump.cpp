// hivedump <hive>: prints a registry hive file as hive text, the form
// mkhive reads.
#include <iostream>

#include "tools/hivegen/hive_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: hivedump <hive>\n";
    return 2;
  }
  auto text = brivel::hivegen::DumpHiveFile(argv[1]);
  if (!text.ok()) {
    std::cerr << "hivedump: " << text.error().message() << "\n";
    return 1;
  }
  std::cout << text.value();
  return 0;
}
