// A program that includes the memory manager's header and calls nothing of
// it. The manager is part of the program all the same, so its start-up has
// made the swap file before the body runs; the body says whether it is
// there.

#include <cstdio>
#include <filesystem>

#include "memory/Memory.h"
#include "system/System.h"

int main(int argc, char** argv) {
  return System::Run(argc, argv, [] {
    std::fputs(std::filesystem::exists("SWAPFILE") ? "SWAPFILE\n" : "none\n", stdout);
    std::fflush(stdout);
  });
}
