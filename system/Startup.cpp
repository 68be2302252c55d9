#include "system/Startup.h"

namespace Startup {
namespace {

// Zero-initialised before any registrar runs, whatever the order in which
// the modules' static initialisers are called.
Proc chain[static_cast<int>(Module::kCount)];

}  // namespace

void Join(Module m, Proc proc) { chain[static_cast<int>(m)] = proc; }

void RunStartup() {
  for (Proc proc : chain) {
    if (proc != nullptr) proc();
  }
}

}  // namespace Startup
