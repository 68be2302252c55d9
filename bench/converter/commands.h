/* The commands a launcher of this folder is given after its own
 * arguments: "-- OUT PROGRAM ARGS..." each, OUT the file the command
 * writes. Header only: each launcher is one static C program. */

#ifndef TIFF2VOR_BENCH_CONVERTER_COMMANDS_H_
#define TIFF2VOR_BENCH_CONVERTER_COMMANDS_H_

#include <stdio.h>
#include <string.h>

/* Splits argv from index first on (which must be "--") into at most most
 * commands: outputs[c] and the NULL-ended commands[c]. The number of
 * commands, or -1 after a message naming who. */
static int ReadCommands(int argc, char** argv, int first, int most, char** outputs,
                        char*** commands, const char* who) {
  int n = 0;
  for (int i = first; i < argc; ++i) {
    if (strcmp(argv[i], "--") != 0) continue;
    argv[i] = NULL; /* ends the previous command's arguments */
    if (i + 2 >= argc || n == most) {
      fprintf(stderr, "%s: each command needs its output and its program (at most %d)\n", who,
              most);
      return -1;
    }
    outputs[n] = argv[i + 1];
    commands[n] = &argv[i + 2];
    ++n;
  }
  return n;
}

#endif /* TIFF2VOR_BENCH_CONVERTER_COMMANDS_H_ */
