// Whole transfers over the file layer, on real files, with the file stand-in
// failing on purpose.

#include "system/CheckedIO.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/Platform.h"
#include "tests/common/TestFiles.h"

namespace {

using platform::faults::Kind;
using testfiles::ReadText;
using testfiles::TempDir;
using testfiles::WriteText;

// Each test gets its own fixture object, with a file of ten digits open for update. The digit at
// offset k is k, so expected bytes can be read straight from an offset.
class Checked : public testing::Test {
 protected:
  void SetUp() override {
    WriteText(dir.path() / "f", "0123456789");
    h = FIO::Open(dir.File("f"), FIO::kUpdate);
    ASSERT_GE(h, 0);
  }
  void TearDown() override {
    // Disarming comes first, so that a fault left armed by a test that ended early cannot strike
    // the Close below or the next test. TearDown runs before the members are destroyed, so the
    // handle is closed while dir still exists.
    platform::faults::Disarm();
    FIO::Close(h);
  }
  int32_t Position() {
    int32_t p = -1;
    FIO::GetPos(h, p);
    return p;
  }
  TempDir dir;
  FIO::Handle h = -1;
};

TEST_F(Checked, ReadAtGivesTrueOnlyForBytesTheFileHolds) {
  struct Case {
    int64_t offset;
    uint16_t count;
    bool whole;
    const char* bytes;
  };
  // A read of 4 at offset 7 delivers the three bytes there are and still returns false. Reading
  // nothing succeeds at the end of the file and at 7FFFFFFFh, the highest offset accepted; one
  // above that is refused.
  const Case cases[] = {
      {0, 10, true, "0123456789"},  {7, 3, true, "789"},
      {7, 4, false, "789"},         {10, 0, true, ""},
      {12, 1, false, ""},           {-1, 1, false, ""},
      {0x80000000LL, 1, false, ""}, {0x7FFFFFFFLL, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.count));
    // Zeroed and longer than the largest count, 10, so whatever was read ends in a null and
    // compares as a string.
    char buffer[16] = {};
    EXPECT_EQ(CheckedIO::ReadAt(h, c.offset, buffer, c.count), c.whole);
    EXPECT_EQ(std::string(buffer), c.bytes);
  }
}

TEST_F(Checked, AnOffsetOutsideTheFilePositionsTouchesNothing) {
  char b[4];
  uint8_t bytes[4] = {1, 2, 3, 4};
  platform::faults::ResetCount();
  EXPECT_FALSE(CheckedIO::ReadAt(h, -5, b, 1));
  EXPECT_FALSE(CheckedIO::ReadAt(h, int64_t{1} << 31, b, 1));
  EXPECT_FALSE(CheckedIO::WriteAt(h, -1, bytes, 4));
  // The offset is checked even when there is nothing to write; a count of 0 does not make it
  // acceptable.
  EXPECT_FALSE(CheckedIO::WriteAt(h, int64_t{1} << 31, bytes, 0));
  EXPECT_EQ(platform::faults::OperationCount(), 0u);
}

TEST_F(Checked, WritesOfNothingLeaveTheFileAsItIs) {
  FIO::Seek(h, 4, FIO::kFromStart);
  // Reset after the seek, so the count covers the three empty writes alone. Zero means that
  // WriteAt does not even move to its offset.
  platform::faults::ResetCount();
  EXPECT_TRUE(CheckedIO::WriteHere(h, "", 0));
  EXPECT_TRUE(CheckedIO::WriteAt(h, 2, "", 0));
  CheckedIO::WriteOrHalt(h, "", 0);
  EXPECT_EQ(platform::faults::OperationCount(), 0u);
  EXPECT_EQ(ReadText(dir.path() / "f"), "0123456789");
}

TEST_F(Checked, WriteAtWritesALongBlockWholeAtItsOffset) {
  // 70001 exceeds 65535, so a length cut to 16 bits would write only 4465 bytes. The pattern
  // repeats every 23 bytes, which divides no power of two, so a piece displaced by such a size
  // would show.
  std::string block(70001, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 23);
  EXPECT_TRUE(CheckedIO::WriteAt(h, 3, block.data(), static_cast<uint32_t>(block.size())));
  EXPECT_EQ(Position(), 3 + 70001);
  EXPECT_EQ(ReadText(dir.path() / "f"), "012" + block);
}

TEST_F(Checked, AShortOrFailedTransferIsFalse) {
  char b[10];
  std::string block(40000, 'x');
  struct Case {
    const char* name;
    Kind kind;
    uint32_t n;
    std::function<bool()> transfer;
  };
  const Case cases[] = {
      {"full disk", Kind::kShortWrite, 1, [&] { return CheckedIO::WriteHere(h, "abcd", 4); }},
      {"failed write", Kind::kFailedWrite, 1, [&] { return CheckedIO::WriteHere(h, "ab", 2); }},
      // The second piece of a long write comes up short.
      {"second piece", Kind::kShortWrite, 2,
       [&] { return CheckedIO::WriteAt(h, 0, block.data(), 40000); }},
      {"failed read", Kind::kFailedRead, 1, [&] { return CheckedIO::ReadAt(h, 0, b, 2); }},
      {"failed read here", Kind::kFailedRead, 1, [&] { return CheckedIO::ReadHere(h, b, 2); }},
      {"failed seek", Kind::kAny, 1, [&] { return CheckedIO::ReadAt(h, 0, b, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Positioned before arming, since Kind::kAny would otherwise be spent on this seek instead of
    // the transfer.
    FIO::Seek(h, 0, FIO::kFromStart);
    platform::faults::Arm(c.kind, c.n);
    EXPECT_FALSE(c.transfer());
    // Ties the false result to the planned fault and not to some other refusal.
    EXPECT_TRUE(platform::faults::Fired());
    platform::faults::Disarm();
  }
}

TEST_F(Checked, FileSizeKeepsThePositionAndFailsWithAnyOfItsSteps) {
  FIO::Seek(h, 6, FIO::kFromStart);
  uint32_t size = 99;
  platform::faults::ResetCount();
  ASSERT_TRUE(CheckedIO::FileSize(h, size));
  EXPECT_EQ(size, 10u);
  // Taken before Position(), whose own call is no step of FileSize. The loop then fails each
  // counted step in turn.
  const uint32_t steps = platform::faults::OperationCount();
  EXPECT_EQ(Position(), 6);
  for (uint32_t n = 1; n <= steps; ++n) {
    SCOPED_TRACE(n);
    platform::faults::Arm(Kind::kAny, n);
    // 99 is neither the real size nor 0, so the 0 expected below must have been written by the
    // failing call.
    size = 99;
    EXPECT_FALSE(CheckedIO::FileSize(h, size));
    EXPECT_EQ(size, 0u);
    platform::faults::Disarm();
    // A failed step may leave the position elsewhere, so each round starts again from 6.
    FIO::Seek(h, 6, FIO::kFromStart);
  }
}

TEST_F(Checked, TheHaltingShapesStopWithHalt) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"write", [&] { CheckedIO::WriteOrHalt(h, "abcd", 4); }},
      {"seek", [&] { CheckedIO::SeekOrHalt(h, 0, FIO::kFromStart); }},
  };
  for (const auto& [name, call] : cases) {
    SCOPED_TRACE(name);
    // The first file operation inside the call fails, and the failure must surface as a
    // StopRequest with status 4 instead of a return value.
    platform::faults::Arm(Kind::kAny, 1);
    try {
      call();
      ADD_FAILURE() << "no stop";
    } catch (const platform::StopRequest& stop) {
      EXPECT_EQ(stop.status, 4);
    }
    platform::faults::Disarm();
  }
  // Without a fault each goes through.
  CheckedIO::SeekOrHalt(h, 2, FIO::kFromStart);
  // The untouched digits around "ab" also show that the write stopped by the fault above left no
  // bytes behind.
  CheckedIO::WriteOrHalt(h, "ab", 2);
  EXPECT_EQ(ReadText(dir.path() / "f"), "01ab456789");
}

}  // namespace
