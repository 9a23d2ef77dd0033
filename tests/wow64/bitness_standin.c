/* A stand-in for a system tool that records which copy ran: it appends
   "<bits> <command line>" to "<its own path>.ran", prints "planted" and
   ends with 0. It reads no standard input, which a caller may leave open. Built for i686 and for
   x86_64, the two copies of one tool (SysWOW64 and System32) tell apart. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

static void Append(const wchar_t* path, const char* text) {
  HANDLE h = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  WriteFile(h, text, (DWORD)strlen(text), &n, NULL);
  CloseHandle(h);
}

int main(void) {
  wchar_t path[MAX_PATH + 8];
  DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  wcscpy(path + n, L".ran");
  /* The command line as ANSI text: what the tests put there is ASCII. */
  const char* line = GetCommandLineA();
  static char record[65536];
  snprintf(record, sizeof(record), "%d %s\r\n", (int)(sizeof(void*) * 8), line);
  Append(path, record);
  printf("planted\n");
  return 0;
}
