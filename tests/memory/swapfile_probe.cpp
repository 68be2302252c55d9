// A small program on the real start-up and stop rules, for the test of the
// swap file's life. It records whether "SWAPFILE" exists while it runs (an
// empty file "SEEN", holding "EMPTY" when the swap file had no bytes), makes
// the manager write to it, and then ends the way its argument says:
//   normal  returns from the body (exit code 0)
//   halt    HALT
//   fatal   FatalError
//   wait    creates "READY" and waits in Delay calls for a Ctrl-C
//   hold    swaps a block out and back, then waits as wait does

#include <cstring>
#include <string>

#include "memory/Memory.h"
#include "system/DOS.h"
#include "system/FIO.h"
#include "system/System.h"

namespace {

std::string mode;

void Touch(const char* name, const char* text) {
  const FIO::Handle h = FIO::Create(std::span<const char>(name, std::strlen(name) + 1));
  FIO::WriteBlock(h, text, static_cast<uint16_t>(std::strlen(text)));
  FIO::Close(h);
}

// Two blocks that do not fit the arena together: the first is swapped out
// to make room for the second, then brought back.
void UseTheSwapFile() {
  Memory::BlockHandle a = 0;
  Memory::BlockHandle b = 0;
  void* at = nullptr;
  if (!Memory::AllocateBlock(a, 40000, 0) || !Memory::AllocateBlock(b, 40000, 0)) HALT();
  if (!Memory::LockBlock(a, at)) HALT();
  Memory::UnlockBlock(a);
  if (!Memory::FreeBlock(a) || !Memory::FreeBlock(b)) HALT();
}

void Body() {
  if (FIO::Exists("SWAPFILE")) {
    const FIO::Handle h = FIO::Open("SWAPFILE", FIO::kRead);
    int32_t end = 0;
    FIO::Seek(h, 0, FIO::kFromEnd);
    FIO::GetPos(h, end);
    FIO::Close(h);
    Touch("SEEN", end == 0 ? "EMPTY" : "");
  }
  if (mode == "hold") UseTheSwapFile();
  if (mode == "wait" || mode == "hold") {
    Touch("READY", "");
    for (int i = 0; i < 3000; ++i) DOS::Delay(1);  // 30 s at most
    return;
  }
  UseTheSwapFile();
  if (mode == "halt") HALT();
  if (mode == "fatal") FIO::FatalError(1, "probe stopped");
}

}  // namespace

int main(int argc, char** argv) {
  mode = argc > 1 ? argv[1] : "normal";
  return System::Run(argc, argv, Body);
}
