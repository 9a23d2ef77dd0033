#include <string>
#include <vector>

#include "main/entry.h"
#include "platform/process.h"
#include "platform/system_info.h"

int main(int argc, char** argv) {
  brivel::platform::InitializeProcess();
  std::vector<std::string> args = brivel::platform::CommandLineArguments(argc, argv);
  brivel::app::Main(args);
  return 0;
}
