/* Starts commands together and waits for them all, for rounds in a row,
 * and prints the wall time of each round in seconds, one a line. A static
 * program on the C library alone that starts each command with vfork, so
 * that starting fifteen costs a fraction of a millisecond and the figure
 * is the commands' own: a harness that takes milliseconds to start each
 * one makes every program look alike.
 *
 * Each command is given with the file it writes; that file is removed
 * before every round, outside the timing, so every run makes a new one.
 *
 * usage: at_once ROUNDS -- OUT1 PROGRAM1 ARGS... -- OUT2 PROGRAM2 ARGS...
 */

#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kMostCommands = 64 };

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 4 || strcmp(argv[2], "--") != 0) {
    fprintf(stderr, "usage: at_once ROUNDS -- OUT1 PROGRAM1 ARGS... -- OUT2 ...\n");
    return 2;
  }
  const int rounds = atoi(argv[1]);
  char* outputs[kMostCommands];
  char** commands[kMostCommands];
  int n = 0;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--") != 0) continue;
    argv[i] = NULL; /* ends the previous command's arguments */
    if (i + 2 >= argc || n == kMostCommands) {
      fprintf(stderr, "at_once: each command needs its output and its program\n");
      return 2;
    }
    outputs[n] = argv[i + 1];
    commands[n] = &argv[i + 2];
    ++n;
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_USEVFORK);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);

  for (int r = 0; r < rounds; ++r) {
    for (int c = 0; c < n; ++c) unlink(outputs[c]);
    pid_t pids[kMostCommands];
    const double start = Now();
    for (int c = 0; c < n; ++c) {
      if (posix_spawnp(&pids[c], commands[c][0], &quiet, &attr, commands[c], environ) != 0) {
        fprintf(stderr, "at_once: cannot start %s\n", commands[c][0]);
        return 1;
      }
    }
    int failed = 0;
    for (int c = 0; c < n; ++c) {
      int status;
      if (waitpid(pids[c], &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failed = 1;
    }
    const double elapsed = Now() - start;
    if (failed) {
      fprintf(stderr, "at_once: a command failed in round %d\n", r + 1);
      return 1;
    }
    printf("%.9f\n", elapsed);
  }
  return 0;
}
