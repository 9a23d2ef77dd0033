// Loaded into a measured program with LD_PRELOAD: when the process ends it
// writes to the file named by BENCH_SELFUSAGE_FILE its own processor time
// and that of the children it waited for, in microseconds:
// "self_user self_sys children_user children_sys". The agent ends through
// _exit, so that is caught as well as a return from main. The variables are
// dropped at start, so the program's children do not report.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

static char report_path[4096];

static long long Micros(struct timeval t) { return (long long)t.tv_sec * 1000000 + t.tv_usec; }

static void Report(void) {
  if (report_path[0] == '\0') return;
  struct rusage self, children;
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  char line[160];
  int n = snprintf(line, sizeof line, "%lld %lld %lld %lld\n", Micros(self.ru_utime), Micros(self.ru_stime),
                   Micros(children.ru_utime), Micros(children.ru_stime));
  int fd = open(report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  report_path[0] = '\0';
  if (fd < 0) return;
  if (write(fd, line, (size_t)n) != n) {
  }
  close(fd);
}

__attribute__((constructor)) static void Start(void) {
  const char* path = getenv("BENCH_SELFUSAGE_FILE");
  if (path != NULL && strlen(path) < sizeof report_path) strcpy(report_path, path);
  unsetenv("BENCH_SELFUSAGE_FILE");
  unsetenv("LD_PRELOAD");
}

__attribute__((destructor)) static void End(void) { Report(); }

void _exit(int code) {
  Report();
  void (*real)(int) = (void (*)(int))dlsym(RTLD_NEXT, "_exit");
  real(code);
  for (;;) {
  }
}
