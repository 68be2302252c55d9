/*
 * Keeps one procedure pointer per place in a table and calls them in index order. Join fills the
 * table during static initialisation, and RunStartup walks it later, skipping empty places; index
 * 0 stays empty because Join refuses it.
 */
#include "system/Startup.h"

#include <cstdio>
#include <cstdlib>

namespace Startup {
namespace {

// Zero-initialised before any static initialiser runs.
Proc chain[kPlaces + 1];

}  // namespace

void Join(int place, Proc proc) {
  if (place < 1 || place > kPlaces) {
    std::fprintf(stderr, "start-up chain: place %d is outside 1 to %d\n", place, kPlaces);
    std::abort();
  }
  if (proc != nullptr && chain[place] != nullptr && chain[place] != proc) {
    std::fprintf(stderr, "start-up chain: two modules join at place %d\n", place);
    std::abort();
  }
  chain[place] = proc;
}

void RunStartup() {
  for (Proc proc : chain) {
    if (proc != nullptr) proc();
  }
}

}  // namespace Startup
