/* A stand-in libfwcfg.dll for the Windows tests: a device that is always
   open and delivers a fixed document with its terminating NUL counted. */
#include <stdint.h>
#include <string.h>

static const char kDocument[] = "bootcmd: []\n";

__declspec(dllexport) intptr_t FwCfg_Open(void) { return 0; }

__declspec(dllexport) intptr_t FwCfg_Read(intptr_t buffer, intptr_t size, intptr_t count) {
  uint32_t n = (uint32_t)sizeof(kDocument); /* with the NUL */
  if (buffer == 0 || count == 0 || size < (intptr_t)n) return 1;
  memcpy((void*)buffer, kDocument, n);
  *(uint32_t*)count = n;
  return 0;
}

__declspec(dllexport) intptr_t FwCfg_Write(void) { return 1; }

__declspec(dllexport) intptr_t FwCfg_Close(void) { return 0; }
