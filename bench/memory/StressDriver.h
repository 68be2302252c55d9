// A randomized workload for the block manager, shared by its test (short
// runs) and its benchmark (long runs).
//
// The driver keeps a shadow copy of every block's contents and runs long
// sequences of allocate, lock, write, unlock and free, with discardable
// blocks, blocks in expanded memory (when it is present), forced
// compaction and swapping, and shortage handlers that unlock blocks, all in
// an arena far smaller than what the live blocks need together. Every lock
// compares the block with its shadow; only a discardable block may come
// back as discarded. The manager must have been started freshly (no
// blocks, no shortage handlers); the driver frees all its blocks at the end.

#ifndef TIFF2VOR_BENCH_MEMORY_STRESSDRIVER_H_
#define TIFF2VOR_BENCH_MEMORY_STRESSDRIVER_H_

#include <cstdint>
#include <string>

namespace memstress {

struct Options {
  uint32_t seed = 1;
  uint32_t operations = 10000;
  // Check the chunk and handle tables after every operation (slow).
  bool checkTables = true;
};

struct Report {
  uint64_t operations = 0;
  uint64_t allocations = 0;
  uint64_t refusedAllocations = 0;
  uint64_t locks = 0;
  uint64_t refusedLocks = 0;    // swapped out and no room could be made
  uint64_t discardedSeen = 0;   // locks that found the block discarded
  uint64_t swappedInLocks = 0;  // locks that had to bring a block back
  uint64_t expandedLocks = 0;
  uint64_t compactions = 0;
  uint64_t swapRounds = 0;
  uint64_t handlerCalls = 0;
  uint64_t bytesVerified = 0;
  std::string failure;  // empty when every check held
};

Report Run(const Options& options);

// The chunk and handle tables' invariants: the free and in-use runs cover
// the arena without overlap, no two free runs touch, and every resident
// block and its chunk name each other. Empty when they hold.
std::string CheckTables();

}  // namespace memstress

#endif  // TIFF2VOR_BENCH_MEMORY_STRESSDRIVER_H_
