// The expanded-memory manager. Linux has none, so this is an emulated one:
// a 64 KB page frame of four 16 KB physical pages and a pool of 16 KB
// logical pages handed out in groups, one handle per group. A logical page
// is seen through the frame once it is mapped to a physical page; what the
// program writes into the frame is kept by the logical page mapped there.
//
// By default no manager is present, so the memory manager uses its swap
// file. Tests install the manager with a chosen number of free pages and
// can make any of its calls report an error (the test-only hooks at the
// end); no user setting reaches them.
//
// Each call returns the manager's status byte (what came back in AH):
// kOk on success, one of the error codes below otherwise. A call that fails
// changes nothing. These calls are plain memory operations: they do not
// take a pending Ctrl-C stop.

#ifndef TIFF2VOR_PLATFORM_EMS_H_
#define TIFF2VOR_PLATFORM_EMS_H_

#include <cstdint>

namespace platform::ems {

constexpr uint32_t kPageBytes = 16384;
constexpr uint8_t kPhysicalPages = 4;
constexpr uint32_t kFrameBytes = kPageBytes * kPhysicalPages;
// Handles are numbered from 1; at most this many are open at once.
constexpr uint16_t kMaxHandles = 255;

// Status bytes.
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kMalfunction = 0x80;  // the manager's own failure
constexpr uint8_t kInvalidHandle = 0x83;
constexpr uint8_t kNoMoreHandles = 0x85;
constexpr uint8_t kNotEnoughTotalPages = 0x87;
constexpr uint8_t kNotEnoughFreePages = 0x88;
constexpr uint8_t kZeroPages = 0x89;
constexpr uint8_t kLogicalPageOutOfRange = 0x8A;
constexpr uint8_t kPhysicalPageOutOfRange = 0x8B;

// Whether a manager is installed: what opening the device "EMMXXXX0" and
// asking it for its output status tells on the old system.
bool DriverPresent();

// 40h: the manager's status; kOk when it works.
uint8_t GetStatus();
// 41h: frame := the first byte of the page frame (physical page p begins at
// frame + p * kPageBytes).
uint8_t GetPageFrame(void*& frame);
// 42h: the number of unallocated pages and of all pages.
uint8_t GetPageCounts(uint16_t& unallocated, uint16_t& total);
// 43h: a new handle owning count logical pages (0 .. count - 1). On failure
// handle is left as it was.
uint8_t AllocatePages(uint16_t count, uint16_t& handle);
// 44h: logical page `logical` of handle appears in physical page
// `physical` of the frame. The page that was mapped there before keeps what
// the frame held. A logical page is seen through one physical page at a
// time: mapping it to a second one unmaps it from the first.
uint8_t MapPage(uint8_t physical, uint16_t logical, uint16_t handle);
// 45h: the handle and its pages are given back; physical pages that showed
// them are unmapped and their contents are undefined.
uint8_t ReleasePages(uint16_t handle);

// ------------------------------------------------------------ test-only
namespace testing {

// Installs a fresh manager with that many pages, all unallocated (a
// manager already installed is removed first).
void Install(uint16_t pages);
// Removes the manager and everything it held: DriverPresent is false again.
void Remove();

enum class Call : uint8_t { kStatus, kPageFrame, kPageCounts, kAllocate, kMap, kRelease };
// The nth call of that kind (counting from 1 after arming) reports status
// instead of doing its work; with sticky, every later one does too. One
// fault is armed at a time.
void FailCall(Call call, uint32_t n, bool sticky = false, uint8_t status = kMalfunction);
void ClearFault();

uint16_t OpenHandles();
uint16_t AllocatedPages();

}  // namespace testing

}  // namespace platform::ems

#endif  // TIFF2VOR_PLATFORM_EMS_H_
