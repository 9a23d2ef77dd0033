#include "platform/system_info.h"

int main() {
  brivel::platform::InitializeProcess();
  return 0;
}
