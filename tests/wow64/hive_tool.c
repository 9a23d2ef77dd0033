/* Hive files for the 32-bit stage, in wine's own format (wine's RegLoadKey
   reads no other):
     hive_tool save KEY FILE            saves HKEY_CURRENT_USER\KEY into FILE
     hive_tool get FILE SUBKEY VALUE    prints a string value of the hive FILE
   Exit code 0 on success, 1 with a message on standard error otherwise. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

static int Fail(const char* what, LONG code) {
  fprintf(stderr, "hive_tool: %s failed: %ld\n", what, code);
  return 1;
}

static void Privilege(const char* name) {
  HANDLE token;
  TOKEN_PRIVILEGES tp = {1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
  if (LookupPrivilegeValueA(NULL, name, &tp.Privileges[0].Luid))
    AdjustTokenPrivileges(token, FALSE, &tp, 0, NULL, NULL);
  CloseHandle(token);
}

static int Save(const char* key, const char* file) {
  HKEY k;
  LONG r = RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &k);
  if (r != ERROR_SUCCESS) return Fail("RegOpenKeyEx", r);
  DeleteFileA(file);
  r = RegSaveKeyA(k, file, NULL);
  RegCloseKey(k);
  return r == ERROR_SUCCESS ? 0 : Fail("RegSaveKey", r);
}

static int Get(const char* file, const char* subkey, const char* value) {
  static const char mount[] = "brivel-hive-tool";
  LONG r = RegLoadKeyA(HKEY_LOCAL_MACHINE, mount, file);
  if (r != ERROR_SUCCESS) return Fail("RegLoadKey", r);
  char path[1024], data[1024];
  DWORD size = sizeof(data);
  snprintf(path, sizeof(path), "%s\\%s", mount, subkey);
  r = RegGetValueA(HKEY_LOCAL_MACHINE, path, value, RRF_RT_REG_SZ, NULL, data, &size);
  RegUnLoadKeyA(HKEY_LOCAL_MACHINE, mount);
  if (r != ERROR_SUCCESS) return Fail("RegGetValue", r);
  printf("%s\n", data);
  return 0;
}

int main(int argc, char** argv) {
  Privilege("SeBackupPrivilege");
  Privilege("SeRestorePrivilege");
  if (argc == 4 && strcmp(argv[1], "save") == 0) return Save(argv[2], argv[3]);
  if (argc == 5 && strcmp(argv[1], "get") == 0) return Get(argv[2], argv[3], argv[4]);
  fprintf(stderr, "usage: hive_tool save KEY FILE | get FILE SUBKEY VALUE\n");
  return 1;
}
