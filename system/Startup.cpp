#include "system/Startup.h"

#include <cassert>

namespace Startup {
namespace {

// Zero-initialised before any static initialiser runs.
Proc chain[kPlaces + 1];

}  // namespace

void Join(int place, Proc proc) {
  assert(place >= 1 && place <= kPlaces);
  assert(proc == nullptr || chain[place] == nullptr || chain[place] == proc);
  chain[place] = proc;
}

void RunStartup() {
  for (Proc proc : chain) {
    if (proc != nullptr) proc();
  }
}

}  // namespace Startup
