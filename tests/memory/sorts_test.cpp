// The ordering routines.

#include "memory/Sorts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// CompareInts raises this on each call. It is shared by the tests in this program, so a test that
// reads it sets it to 0 first.
int compares = 0;

// Both pointers must point at ints. The result is picked from -1, 0 and 1 instead of being taken
// from x - y, because a difference can overflow and loses its high bits in an int16_t: 65536 - 0
// would come out as 0, which means equal.
int16_t CompareInts(const void* a, const void* b) {
  ++compares;
  const int x = *static_cast<const int*>(a);
  const int y = *static_cast<const int*>(b);
  return static_cast<int16_t>(x < y ? -1 : (x > y ? 1 : 0));
}

// The list must already be in ascending order, as the place for the item is found by comparing.
struct Insert {
  std::vector<int> list;
  int item;
  std::vector<int> expected;
};
void PrintTo(const Insert& c, std::ostream* os) {
  *os << c.item << " into " << ::testing::PrintToString(c.list);
}

class InsertSortedCases : public ::testing::TestWithParam<Insert> {};

TEST_P(InsertSortedCases, PutsTheItemInPlaceAndWritesNothingBeyond) {
  const Insert& c = GetParam();
  constexpr int kGuard = 0x5A5A5A5A;
  std::vector<int> buffer(c.list);
  buffer.resize(c.list.size() + 3, kGuard);  // room for one more, then guards
  uint16_t count = static_cast<uint16_t>(c.list.size());
  compares = 0;
  // InsertSorted raises count through a reference. For 15 into {10, 20} the buffer goes from 10,
  // 20 and three guards to 10, 15, 20 and two guards, with count 3, so buffer[count] and
  // buffer[count + 1] are the two slots that must keep their guards.
  Sorts::InsertSorted(&c.item, buffer.data(), count, sizeof(int), CompareInts);
  EXPECT_EQ(count, c.expected.size());
  EXPECT_EQ(std::vector<int>(buffer.begin(), buffer.begin() + count), c.expected);
  EXPECT_EQ(buffer[count], kGuard);
  EXPECT_EQ(buffer[count + 1], kGuard);
  // With an empty list a comparison could only read a slot that holds no element.
  if (c.list.empty()) {
    EXPECT_EQ(compares, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InsertSortedCases,
    ::testing::Values(Insert{{}, 7, {7}}, Insert{{10, 20}, 15, {10, 15, 20}},
                      Insert{{10, 20, 30}, 25, {10, 20, 25, 30}},
                      Insert{{10, 20, 30}, 5, {5, 10, 20, 30}},
                      Insert{{10, 20, 30}, 35, {10, 20, 30, 35}}, Insert{{10}, 5, {5, 10}},
                      Insert{{10}, 15, {10, 15}},
                      Insert{{10, 20, 30, 40, 50, 60, 70}, 65, {10, 20, 30, 40, 50, 60, 65, 70}},
                      Insert{{10, 20, 30, 40, 50, 60, 70}, 1, {1, 10, 20, 30, 40, 50, 60, 70}}));

TEST(FindInsertPosition, GoesBeforeTheEqualElementItMeets) {
  const int list[] = {10, 20, 20, 20, 30};
  const int item = 20;
  const uint16_t pos = Sorts::FindInsertPosition(&item, list, 5, sizeof(int), CompareInts);
  // Positions count from 0. Index 2 is the middle of the five elements and already equals the
  // item, so it is the answer although index 1 holds 20 too. An equal item therefore lands
  // somewhere in the run, not surely at its start.
  EXPECT_EQ(pos, 2) << "the first element the search looks at";
  const int odd = 25;
  EXPECT_EQ(Sorts::FindInsertPosition(&odd, list, 5, sizeof(int), CompareInts), 4);
}

TEST(InsertSorted, BuildsAnOrderedListFromAnyInput) {
  std::vector<int> input;
  // A fixed seed and wrapping 32-bit arithmetic give the same input on each run. The shift leaves
  // 12 bits, 0 to 4095, and % 50 brings them to 0 to 49, so 200 values must contain duplicates.
  uint32_t x = 12345;
  for (int i = 0; i < 200; ++i)
    input.push_back(static_cast<int>((x = x * 1103515245u + 12345u) >> 20) % 50);
  std::vector<int> list(input.size());
  uint16_t count = 0;
  for (int v : input) Sorts::InsertSorted(&v, list.data(), count, sizeof(int), CompareInts);
  std::sort(input.begin(), input.end());
  EXPECT_EQ(list, input);
}

// ShellSort hands its callbacks positions only, so the values they compare and exchange have to
// live outside them.
std::vector<int> table;
int inOrderCalls = 0;
int exchanges = 0;
bool InOrder(uint16_t a, uint16_t b) {
  ++inOrderCalls;
  return table[a] <= table[b];
}
void Exchange(uint16_t a, uint16_t b) {
  ++exchanges;
  std::swap(table[a], table[b]);
}

struct Shell {
  const char* name;
  std::vector<int> values;  // positions 1 .. size (0 unused)
};
void PrintTo(const Shell& s, std::ostream* os) { *os << s.name; }

class ShellSortCases : public ::testing::TestWithParam<Shell> {};

TEST_P(ShellSortCases, OrdersPositionsOneToLast) {
  table = GetParam().values;
  table.insert(table.begin(), -1000);  // position 0 is outside the range
  const auto last = static_cast<uint16_t>(table.size() - 1);
  Sorts::ShellSort(1, last, InOrder, Exchange);
  EXPECT_EQ(table[0], -1000);
  EXPECT_TRUE(std::is_sorted(table.begin() + 1, table.end()));
  // Being sorted is not enough: a sort that overwrote one value with another could pass that
  // check, so the values themselves are compared as well.
  std::vector<int> expected = GetParam().values;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(std::vector<int>(table.begin() + 1, table.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellSortCases,
    ::testing::Values(Shell{"Reversed30",
                            {30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                             15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1}},
                      Shell{"Duplicates", {3, 1, 3, 1, 2, 2, 3, 1, 0, 0, 5}}, Shell{"Two", {2, 1}},
                      Shell{"Scrambled", {14, 3,  27, 8, 1,  19, 30, 22, 5,  11,
                                          2,  16, 25, 9, 13, 7,  29, 4,  18, 21}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShellSort, AnOrderedTableIsTestedOncePerPairAndGapAndNeverExchanged) {
  table.assign(31, 0);
  for (int i = 0; i <= 30; ++i) table[i] = i;
  inOrderCalls = exchanges = 0;
  Sorts::ShellSort(1, 30, InOrder, Exchange);
  EXPECT_EQ(exchanges, 0);
  // A gap g has 30 - g pairs in the range 1 to 30, which makes 15 + 23 + 27 + 29 = 94 calls.
  EXPECT_EQ(inOrderCalls, (30 - 15) + (30 - 7) + (30 - 3) + (30 - 1)) << "gaps 15, 7, 3 and 1";
}

TEST(ShellSort, AnEmptyOrSingleRangeIsLeftAlone) {
  table = {5, 4, 3};
  inOrderCalls = exchanges = 0;
  Sorts::ShellSort(1, 1, InOrder, Exchange);
  Sorts::ShellSort(2, 1, InOrder, Exchange);
  // The last position lies two below the first, so an element count taken as last - first + 1 in
  // 16 unsigned bits would be 65535 here, not a negative number.
  Sorts::ShellSort(2, 0, InOrder, Exchange);
  EXPECT_EQ(inOrderCalls, 0);
  EXPECT_EQ(table, (std::vector<int>{5, 4, 3}));
}

}  // namespace
