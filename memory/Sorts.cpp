/*
 * Insertion into a sorted array halves a range to find the slot, shifts the tail up one element
 * and copies the item in. The table sort sees positions only. It repeats exchange passes at
 * shrinking distances.
 */
#include "memory/Sorts.h"

#include "system/Fast.h"

namespace Sorts {

uint16_t FindInsertPosition(const void* item, const void* list, uint16_t count, uint16_t itemSize,
                            CompareProc compare) {
  const auto* base = static_cast<const uint8_t*>(list);
  uint16_t lo = 0;
  uint16_t hi = count;
  // The first mid equals count only when count is 0, which returns 0 without calling compare.
  uint16_t previous = count;
  for (;;) {
    // mid repeats once lo and hi are adjacent or equal: the search is over.
    const auto mid = static_cast<uint16_t>((lo + hi) / 2);
    if (mid == previous) return hi;
    previous = mid;
    const int16_t c = compare(item, base + static_cast<uint32_t>(mid) * itemSize);
    if (c == 0) return mid;
    if (c > 0) {
      // Not mid + 1: an item above all of 3 elements probes 1, then 2, then repeats 2 and returns
      // 3.
      lo = mid;
    } else {
      hi = mid;
    }
  }
}

void InsertSorted(const void* item, void* list, uint16_t& count, uint16_t itemSize,
                  CompareProc compare) {
  auto* base = static_cast<uint8_t*>(list);
  if (count == 0) {
    Fast::MoveBlock(item, base, itemSize);
    count = 1;
    return;
  }
  const uint16_t pos = FindInsertPosition(item, list, count, itemSize, compare);
  const uint16_t behind = static_cast<uint16_t>(count - pos);
  ++count;
  uint8_t* slot = base + static_cast<uint32_t>(pos) * itemSize;
  // Must precede the copy into slot, which overwrites the element at pos.
  Fast::MoveBlock(slot, slot + itemSize, static_cast<uint16_t>(behind * itemSize));
  Fast::MoveBlock(item, slot, itemSize);
}

void ShellSort(uint16_t first, uint16_t last, InOrderProc inOrder, ExchangeProc exchange) {
  // A range that is empty or reversed has nothing to order; the length
  // below would otherwise wrap.
  if (first >= last) return;
  // 32 bits, since positions 0 to 65535 make a length of 65536.
  uint32_t gap = static_cast<uint32_t>(last) - first + 1;
  while (gap > 1) {
    gap /= 2;
    bool exchanged;
    // Ends only after a pass without exchanges, so inOrder must accept equal elements.
    do {
      exchanged = false;
      for (uint32_t i = first; i + gap <= last; ++i) {
        const auto a = static_cast<uint16_t>(i);
        const auto b = static_cast<uint16_t>(i + gap);
        if (!inOrder(a, b)) {
          exchange(a, b);
          exchanged = true;
        }
      }
    } while (exchanged);
  }
}

}  // namespace Sorts
