// Starts one program and reports, on standard output, "EXIT WALL_S MAXRSS_KIB
// CPU_S": its exit code (128+N for signal N), wall time, peak resident
// memory and user+system time (its own and its waited-for children's). Small
// and in C, so the memory a child counts before its exec is this program's.
// Usage: bench_spawn EXECUTABLE ARGV0 [ARGS...]; the child's output is dropped.
// BENCH_CHILD_PRELOAD becomes the child's LD_PRELOAD (not this program's).
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static double Seconds(struct timeval t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bench_spawn EXECUTABLE ARGV0 [ARGS...]\n");
    return 2;
  }
  const char* preload = getenv("BENCH_CHILD_PRELOAD");
  if (preload != NULL) setenv("LD_PRELOAD", preload, 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  if (posix_spawn(&pid, argv[1], &actions, NULL, argv + 2, environ) != 0) {
    perror("bench_spawn");
    return 2;
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) {
    perror("bench_spawn");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  double wall = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
  printf("%d %.6f %ld %.6f\n", code, wall, usage.ru_maxrss, Seconds(usage.ru_utime) + Seconds(usage.ru_stime));
  return 0;
}
