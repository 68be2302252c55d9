// Module Sorts: ordering routines that know nothing of the data they order.
//
// InsertSorted keeps an ordered run of equal-sized elements in memory
// (element 0 at list, the count kept by the caller) and finds an element's
// place by binary search. ShellSort orders any indexable table through two
// procedures of the caller: one tests whether two positions are in order,
// the other exchanges them.

#ifndef TIFF2VOR_MEMORY_SORTS_H_
#define TIFF2VOR_MEMORY_SORTS_H_

#include <cstdint>

namespace Sorts {

// Three-way comparison of the elements at a and b: 0 when equal in the
// order, above 0 when a comes after b, below 0 when a comes before b.
using CompareProc = int16_t (*)(const void* a, const void* b);
// TRUE when the element at position a may stay before the one at b; TRUE
// for two equal elements.
using InOrderProc = bool (*)(uint16_t a, uint16_t b);
using ExchangeProc = void (*)(uint16_t a, uint16_t b);

// The position (0 .. count) at which item belongs: before an equal element
// that the search meets, after every smaller one.
uint16_t FindInsertPosition(const void* item, const void* list, uint16_t count, uint16_t itemSize,
                            CompareProc compare);

// Copies item into the list at its place and adds one to count. The list
// must have room for count + 1 elements; nothing past the new last element
// is written. An empty list takes the item without calling compare.
void InsertSorted(const void* item, void* list, uint16_t& count, uint16_t itemSize,
                  CompareProc compare);

// Orders positions first to last (a diminishing-gap exchange sort; not
// stable). Does nothing when first is not below last.
void ShellSort(uint16_t first, uint16_t last, InOrderProc inOrder, ExchangeProc exchange);

}  // namespace Sorts

#endif  // TIFF2VOR_MEMORY_SORTS_H_
