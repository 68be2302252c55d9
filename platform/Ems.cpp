// The emulated expanded-memory manager. The frame is one fixed 64 KB
// buffer; each handle owns a run of logical pages kept elsewhere. Since the
// host cannot show one buffer at two addresses, mapping copies: a physical
// page is written back to the logical page it showed before a new one is
// copied in.

#include "platform/Ems.h"

#include <cstring>
#include <memory>
#include <vector>

namespace platform::ems {
namespace {

// Handles are numbered from 1, so 0 can stand for a physical page that shows nothing; a default
// Mapping starts out that way.
constexpr uint16_t kUnmapped = 0;

struct HandleRecord {
  bool open = false;
  std::vector<uint8_t> pages;  // pageCount * kPageBytes bytes
  uint16_t pageCount = 0;
};

struct Mapping {
  uint16_t handle = kUnmapped;
  uint16_t logical = 0;
};

// A handle number is used directly as the index into handles, so slot 0 stays closed.
// allocatedPages equals the sum of pageCount over the open records; AllocatePages and ReleasePages
// keep the two in step.
struct Manager {
  uint16_t totalPages = 0;
  uint16_t allocatedPages = 0;
  HandleRecord handles[kMaxHandles + 1];  // 1 .. kMaxHandles
  Mapping mapped[kPhysicalPages];
};

alignas(16) uint8_t frameBuffer[kFrameBytes];
std::unique_ptr<Manager> manager;

struct Fault {
  bool armed = false;
  testing::Call call = testing::Call::kStatus;
  uint32_t n = 0;
  bool sticky = false;
  uint8_t status = kMalfunction;
  uint32_t seen = 0;
};
Fault fault;

// The status the armed fault makes this call report, or kOk.
uint8_t Injected(testing::Call call) {
  if (!fault.armed || fault.call != call) return kOk;
  ++fault.seen;
  // With n = 2, only the second matching call fails; with sticky, the second and every later one
  // do.
  if (fault.seen == fault.n || (fault.sticky && fault.seen > fault.n)) return fault.status;
  return kOk;
}

uint8_t* PhysicalPage(uint8_t p) { return frameBuffer + p * kPageBytes; }

// The mapping must name an open handle and a page below its pageCount. Logical page 3, for
// example, begins at byte 3 * 16384 = 49152 of that handle's storage.
uint8_t* LogicalPage(const Mapping& m) {
  return manager->handles[m.handle].pages.data() + static_cast<size_t>(m.logical) * kPageBytes;
}

// Copies the frame's bytes out but leaves the mapping set; the caller changes it afterwards.
void WriteBack(uint8_t p) {
  Mapping& m = manager->mapped[p];
  if (m.handle == kUnmapped) return;
  std::memcpy(LogicalPage(m), PhysicalPage(p), kPageBytes);
}

// The range is tested first, since handle indexes the array in the last test.
bool ValidHandle(uint16_t handle) {
  return handle >= 1 && handle <= kMaxHandles && manager->handles[handle].open;
}

}  // namespace

bool DriverPresent() { return manager != nullptr; }

uint8_t GetStatus() {
  if (!manager) return kMalfunction;
  return Injected(testing::Call::kStatus);
}

uint8_t GetPageFrame(void*& frame) {
  if (!manager) return kMalfunction;
  if (uint8_t s = Injected(testing::Call::kPageFrame); s != kOk) return s;
  frame = frameBuffer;
  return kOk;
}

uint8_t GetPageCounts(uint16_t& unallocated, uint16_t& total) {
  if (!manager) return kMalfunction;
  if (uint8_t s = Injected(testing::Call::kPageCounts); s != kOk) return s;
  unallocated = static_cast<uint16_t>(manager->totalPages - manager->allocatedPages);
  total = manager->totalPages;
  return kOk;
}

uint8_t AllocatePages(uint16_t count, uint16_t& handle) {
  if (!manager) return kMalfunction;
  if (uint8_t s = Injected(testing::Call::kAllocate); s != kOk) return s;
  if (count == 0) return kZeroPages;
  // The order decides the status. With 10 pages in all and 6 allocated, a request for 12 reports
  // kNotEnoughTotalPages and one for 5 kNotEnoughFreePages.
  if (count > manager->totalPages) return kNotEnoughTotalPages;
  if (count > manager->totalPages - manager->allocatedPages) return kNotEnoughFreePages;
  // The lowest closed slot is taken, so a released number can be handed out again by the next
  // allocation.
  for (uint16_t h = 1; h <= kMaxHandles; ++h) {
    HandleRecord& r = manager->handles[h];
    if (r.open) continue;
    r.open = true;
    r.pageCount = count;
    r.pages.assign(static_cast<size_t>(count) * kPageBytes, 0);
    manager->allocatedPages = static_cast<uint16_t>(manager->allocatedPages + count);
    handle = h;
    return kOk;
  }
  return kNoMoreHandles;
}

uint8_t MapPage(uint8_t physical, uint16_t logical, uint16_t handle) {
  if (!manager) return kMalfunction;
  if (uint8_t s = Injected(testing::Call::kMap); s != kOk) return s;
  if (!ValidHandle(handle)) return kInvalidHandle;
  if (physical >= kPhysicalPages) return kPhysicalPageOutOfRange;
  if (logical >= manager->handles[handle].pageCount) return kLogicalPageOutOfRange;
  Mapping& target = manager->mapped[physical];
  // The frame already holds this page's current bytes, so nothing needs copying.
  if (target.handle == handle && target.logical == logical) return kOk;
  WriteBack(physical);
  target.handle = kUnmapped;
  for (uint8_t q = 0; q < kPhysicalPages; ++q) {
    Mapping& other = manager->mapped[q];
    if (other.handle == handle && other.logical == logical) {
      // The page may have been changed through physical page q. Those bytes must reach its storage
      // before the copy below reads it, or the new view would show old contents.
      WriteBack(q);
      other.handle = kUnmapped;
    }
  }
  target.handle = handle;
  target.logical = logical;
  std::memcpy(PhysicalPage(physical), LogicalPage(target), kPageBytes);
  return kOk;
}

uint8_t ReleasePages(uint16_t handle) {
  if (!manager) return kMalfunction;
  if (uint8_t s = Injected(testing::Call::kRelease); s != kOk) return s;
  if (!ValidHandle(handle)) return kInvalidHandle;
  // Nothing is written back, as the pages are being discarded. A mapping left here would make a
  // later WriteBack copy into storage that is gone or belongs to the number's next owner.
  for (Mapping& m : manager->mapped) {
    if (m.handle == handle) m.handle = kUnmapped;
  }
  HandleRecord& r = manager->handles[handle];
  // Must come before pageCount is zeroed below.
  manager->allocatedPages = static_cast<uint16_t>(manager->allocatedPages - r.pageCount);
  r.open = false;
  r.pageCount = 0;
  r.pages.clear();
  r.pages.shrink_to_fit();
  return kOk;
}

namespace testing {

// Only the manager is replaced: an armed fault stays armed, and the frame buffer keeps its bytes.
void Install(uint16_t pages) {
  manager = std::make_unique<Manager>();
  manager->totalPages = pages;
}

void Remove() { manager.reset(); }

void FailCall(Call call, uint32_t n, bool sticky, uint8_t status) {
  fault = Fault{true, call, n, sticky, status, 0};
}

void ClearFault() { fault = Fault{}; }

uint16_t OpenHandles() {
  if (!manager) return 0;
  uint16_t n = 0;
  for (uint16_t h = 1; h <= kMaxHandles; ++h)
    n = static_cast<uint16_t>(n + manager->handles[h].open);
  return n;
}

uint16_t AllocatedPages() { return manager ? manager->allocatedPages : 0; }

}  // namespace testing

}  // namespace platform::ems
