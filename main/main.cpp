#include <cstdio>
#include <string>
#include <vector>

#include "main/entry.h"
#include "main/last_resort.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "winservice/service.h"

int main(int argc, char** argv) {
  brivel::app::InstallLastResort();
  brivel::platform::InitializeProcess();
  // Without knowing whether it runs under the service manager the process
  // cannot tell how to behave as a service: it stops before doing anything.
  if (brivel::Error err = brivel::winservice::InitServiceHost()) {
    std::fprintf(stderr, "brivel: %s\n", err.message().c_str());
    return 1;
  }
  std::vector<std::string> args = brivel::platform::CommandLineArguments(argc, argv);
  return brivel::app::GuardedMain(args);
}
