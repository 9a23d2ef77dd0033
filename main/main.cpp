#include <string>
#include <vector>

#include "main/entry.h"
#include "platform/system_info.h"

int main(int argc, char** argv) {
  brivel::platform::InitializeProcess();
  std::vector<std::string> args(argv, argv + argc);
  brivel::app::Main(args);
  return 0;
}
