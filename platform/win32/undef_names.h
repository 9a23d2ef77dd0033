// Names of the platform boundary that windows.h also defines as macros
// (GetFileAttributes -> GetFileAttributesW...). Include after <windows.h>.
#undef DefineDosDevice
#undef GetFileAttributes
#undef GetFileVersionInfo
#undef GetFileVersionInfoSize
#undef LookupPrivilegeValue
#undef MoveFile
#undef RemoveDirectory
#undef ReplaceFile
#undef SetFileAttributes
#undef VerQueryValue
#undef CreateProcess
#undef CopyFile
#undef MoveFileEx
#undef GetCurrentDirectory
#undef SetCurrentDirectory
