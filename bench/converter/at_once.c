/* Runs commands in lanes side by side and prints the wall time of each
 * round in seconds, one a line. Command c runs in lane c % LANES; a lane
 * runs its commands one after another, and all lanes start together: each
 * lane is forked before the clock starts and waits on one pipe, whose
 * closing lets them all go at once. So the figure holds every program's
 * own start-up, but no harness's (starting fifteen programs one after
 * another takes as long as a conversion, and makes every program look
 * alike), and several commands a lane give the steady state of a batch
 * rather than fifteen starts at the same instant alone.
 *
 * Each command is given with the file it writes; every one is removed
 * before each round, outside the timing, so every run makes a new one. A
 * static program on the C library alone.
 *
 * usage: at_once ROUNDS LANES -- OUT1 PROGRAM1 ARGS... -- OUT2 PROGRAM2 ARGS...
 */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "commands.h"

enum { kMostCommands = 512, kMostLanes = 64 };

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 5 || strcmp(argv[3], "--") != 0) {
    fprintf(stderr, "usage: at_once ROUNDS LANES -- OUT1 PROGRAM1 ARGS... -- OUT2 ...\n");
    return 2;
  }
  const int rounds = atoi(argv[1]);
  const int lanes = atoi(argv[2]);
  if (lanes < 1 || lanes > kMostLanes) {
    fprintf(stderr, "at_once: 1 to %d lanes\n", kMostLanes);
    return 2;
  }
  char* outputs[kMostCommands];
  char** commands[kMostCommands];
  const int n = ReadCommands(argc, argv, 3, kMostCommands, outputs, commands, "at_once");
  if (n < 0) return 2;

  for (int r = 0; r < rounds; ++r) {
    for (int c = 0; c < n; ++c) unlink(outputs[c]);
    int gate[2];
    if (pipe(gate) != 0) {
      perror("at_once: pipe");
      return 1;
    }
    pid_t pids[kMostLanes];
    for (int l = 0; l < lanes; ++l) {
      pids[l] = fork();
      if (pids[l] < 0) {
        perror("at_once: fork");
        return 1;
      }
      if (pids[l] == 0) {
        close(gate[1]);
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);  /* 1 and 2 only */
        /* Blocks until the pipe's writing end is closed: then all go. */
        char go;
        while (read(gate[0], &go, 1) < 0 && errno == EINTR) {
        }
        close(gate[0]);
        for (int c = l; c < n; c += lanes) {
          const pid_t run = fork();
          if (run < 0) _exit(1);
          if (run == 0) {
            dup2(quiet, 1);
            dup2(quiet, 2);
            execvp(commands[c][0], commands[c]);
            _exit(127);
          }
          int status;
          if (waitpid(run, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            _exit(1);
        }
        _exit(0);
      }
    }
    close(gate[0]);
    const double start = Now();
    close(gate[1]);
    int failed = 0;
    for (int l = 0; l < lanes; ++l) {
      int status;
      if (waitpid(pids[l], &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failed = 1;
    }
    const double elapsed = Now() - start;
    if (failed) {
      fprintf(stderr, "at_once: a command failed in round %d\n", r + 1);
      return 1;
    }
    printf("%.9f\n", elapsed);
    fflush(stdout);
  }
  return 0;
}
