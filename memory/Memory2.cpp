// Size-class pools over the run-time heap.

#include "memory/Memory2.h"

#include <algorithm>
#include <iterator>

#include "memory/Memory2Internal.h"
#include "system/Storage.h"

namespace Memory2 {
namespace internal {

SizePool Pools[kClasses + 1];

namespace {

// Sizes that no page can serve go to the heap: 0 would divide by zero and
// above 1,024 no element fits in a page's data area.
bool PoolSize(uint16_t size) { return size != 0 && size <= kPageDataBytes; }

uint16_t ElementsPerPage(const SizePool& pool) {
  return std::min(pool.perPage, kMaxElementsPerPage);
}

bool InUse(const PoolPage& page, uint16_t e) { return (page.useMap[e / 16] >> (e % 16)) & 1u; }

void Mark(PoolPage& page, uint16_t e, bool used) {
  const auto bit = static_cast<uint16_t>(1u << (e % 16));
  if (used) {
    page.useMap[e / 16] |= bit;
  } else {
    page.useMap[e / 16] &= static_cast<uint16_t>(~bit);
  }
}

bool Empty(const PoolPage& page) {
  return std::all_of(std::begin(page.useMap), std::end(page.useMap),
                     [](uint16_t s) { return s == 0; });
}

PoolPage* NewPage() {
  void* block = nullptr;
  Storage::Allocate(block, sizeof(PoolPage));
  auto* page = static_cast<PoolPage*>(block);
  std::fill(std::begin(page->useMap), std::end(page->useMap), uint16_t{0});
  page->next = nullptr;
  return page;
}

void FreePage(PoolPage* page) {
  void* block = page;
  Storage::Deallocate(block, sizeof(PoolPage));
}

void* Take(SizePool& pool, PoolPage& page, uint16_t e) {
  Mark(page, e, true);
  ++pool.count;
  return page.data + static_cast<uint32_t>(e) * pool.size;
}

}  // namespace

void InitMemory2() {
  // Pages still held by classes of an earlier run in this process go back
  // first, so that every run starts with nothing.
  for (SizePool& pool : Pools) {
    if (pool.count != 0) {
      for (PoolPage* page = pool.firstPage; page != nullptr;) {
        PoolPage* next = page->next;
        FreePage(page);
        page = next;
      }
    }
    pool = SizePool{0, 0, 0, nullptr};
  }
}

}  // namespace internal

using namespace internal;

void allocate3(void*& address, uint16_t size, const char* /*label*/) {
  if (!PoolSize(size)) {
    Storage::Allocate(address, size);
    return;
  }
  SizePool* pool = nullptr;
  SizePool* freeClass = nullptr;
  for (uint16_t k = 1; k <= kClasses && pool == nullptr; ++k) {
    if (Pools[k].count == 0) {
      if (freeClass == nullptr) freeClass = &Pools[k];
    } else if (Pools[k].size == size) {
      pool = &Pools[k];
    }
  }
  if (pool == nullptr) {
    if (freeClass == nullptr) {  // an eleventh size
      Storage::Allocate(address, size);
      return;
    }
    pool = freeClass;
    *pool = SizePool{0, size, static_cast<uint16_t>(kPageDataBytes / size), NewPage()};
  }
  const uint16_t elements = ElementsPerPage(*pool);
  PoolPage* last = nullptr;
  for (PoolPage* page = pool->firstPage; page != nullptr; page = page->next) {
    for (uint16_t e = 0; e < elements; ++e) {
      if (!InUse(*page, e)) {
        address = Take(*pool, *page, e);
        return;
      }
    }
    last = page;
  }
  last->next = NewPage();
  address = Take(*pool, *last->next, 0);
}

void deallocate3(void*& address, uint16_t size, const char* /*label*/) {
  if (address == nullptr) return;
  SizePool* pool = nullptr;
  for (uint16_t k = 1; k <= kClasses && pool == nullptr && PoolSize(size); ++k) {
    if (Pools[k].count != 0 && Pools[k].size == size) pool = &Pools[k];
  }
  if (pool != nullptr) {
    const uint16_t elements = ElementsPerPage(*pool);
    PoolPage* previous = nullptr;
    for (PoolPage* page = pool->firstPage; page != nullptr; previous = page, page = page->next) {
      for (uint16_t e = 0; e < elements; ++e) {
        if (!InUse(*page, e) || page->data + static_cast<uint32_t>(e) * size != address) continue;
        Mark(*page, e, false);
        --pool->count;
        address = nullptr;
        if (Empty(*page)) {
          (previous != nullptr ? previous->next : pool->firstPage) = page->next;
          FreePage(page);
        }
        return;
      }
    }
  }
  // Not an element of any page: allocate3 took it from the heap (a size no
  // page serves, or one that came while all ten classes were busy).
  Storage::Deallocate(address, size);
}

}  // namespace Memory2
