/* Runs commands in turn, one run of each after another, and prints for
 * each its wall time and the user and system time of its process, in
 * milliseconds. Taking the commands in turn, run by run, lets a change in
 * the machine's speed during the measurement fall on all of them alike;
 * timed one after another in blocks of runs, two programs can differ by a
 * drift of the machine alone (on a shared virtual machine, by a third).
 *
 * Each command is given with the file it writes; it is removed before each
 * of that command's runs, outside the timing, so every run makes a new
 * one ("-" for none). The first WARMUP rounds are not counted. Standard
 * output and standard error of the commands go to /dev/null. A static
 * program on the C library alone, as the floor is: the harness adds the
 * same fork, exec and wait to every command.
 *
 * Prints one line a command, in the order given:
 *   mean stddev median min mean-user mean-system
 *
 * usage: in_turn RUNS WARMUP -- OUT1 PROGRAM1 ARGS... -- OUT2 PROGRAM2 ARGS...
 */

#define _GNU_SOURCE
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "commands.h"

enum { kMostCommands = 16 };

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static double Ms(struct timeval t) { return (double)t.tv_sec * 1e3 + (double)t.tv_usec / 1e3; }

static int Ascending(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 6 || strcmp(argv[3], "--") != 0) {
    fprintf(stderr, "usage: in_turn RUNS WARMUP -- OUT1 PROGRAM1 ARGS... -- OUT2 ...\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  const int warmup = atoi(argv[2]);
  if (runs < 1 || warmup < 0) {
    fprintf(stderr, "in_turn: at least one run, and no negative warm-up\n");
    return 2;
  }
  char* outputs[kMostCommands];
  char** commands[kMostCommands];
  const int n = ReadCommands(argc, argv, 3, kMostCommands, outputs, commands, "in_turn");
  if (n < 0) return 2;

  double* wall = calloc((size_t)runs * n, sizeof(double));
  double user[kMostCommands] = {0}, system[kMostCommands] = {0};
  if (wall == NULL) {
    perror("in_turn");
    return 1;
  }
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (int r = 0; r < warmup + runs; ++r) {
    for (int c = 0; c < n; ++c) {
      if (strcmp(outputs[c], "-") != 0) unlink(outputs[c]);
      const double start = Now();
      const pid_t pid = fork();
      if (pid < 0) {
        perror("in_turn: fork");
        return 1;
      }
      if (pid == 0) {
        dup2(quiet, 1);
        dup2(quiet, 2);
        execv(commands[c][0], commands[c]);
        _exit(127);
      }
      int status = 0;
      struct rusage usage;
      if (wait4(pid, &status, 0, &usage) != pid) {
        perror("in_turn: wait4");
        return 1;
      }
      const double took = Now() - start;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "in_turn: %s failed (status %d)\n", commands[c][0], status);
        return 1;
      }
      if (r < warmup) continue;
      wall[(size_t)c * runs + (r - warmup)] = took;
      user[c] += Ms(usage.ru_utime);
      system[c] += Ms(usage.ru_stime);
    }
  }
  for (int c = 0; c < n; ++c) {
    double* t = wall + (size_t)c * runs;
    double sum = 0, squares = 0;
    for (int i = 0; i < runs; ++i) sum += t[i];
    const double mean = sum / runs;
    for (int i = 0; i < runs; ++i) squares += (t[i] - mean) * (t[i] - mean);
    qsort(t, (size_t)runs, sizeof(double), Ascending);
    const double median = runs % 2 ? t[runs / 2] : (t[runs / 2 - 1] + t[runs / 2]) / 2;
    printf("%.4f %.4f %.4f %.4f %.4f %.4f\n", mean, runs > 1 ? sqrt(squares / (runs - 1)) : 0.0,
           median, t[0], user[c] / runs, system[c] / runs);
  }
  return 0;
}
