// The screen goes to standard error a line per write, each line as soon as
// it is complete, and what there is of an unfinished line before the
// program does anything else or stops.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "system/BIOS.h"
#include "system/FIO.h"
#include "system/System.h"
#include "tests/common/Programs.h"

namespace {

// Standard error replaced by one end of a packet socket, so that each write
// arrives as one packet.
class Screen : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends_), 0);
    saved_ = dup(STDERR_FILENO);
    ASSERT_GE(dup2(ends_[0], STDERR_FILENO), 0);
  }
  void TearDown() override {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(ends_[0]);
    close(ends_[1]);
  }
  // The writes that have arrived, one string each.
  std::vector<std::string> Writes() {
    std::vector<std::string> writes;
    char packet[512];
    for (;;) {
      const ssize_t n = recv(ends_[1], packet, sizeof packet, MSG_DONTWAIT);
      if (n < 0) break;
      writes.emplace_back(packet, static_cast<size_t>(n));
    }
    return writes;
  }

 private:
  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

using Lines = std::vector<std::string>;

TEST_F(Screen, ALineAWriteAndTheRestBeforeTheNextService) {
  BIOS::WriteString("Converting");
  EXPECT_EQ(Writes(), Lines{});
  BIOS::WriteLn();
  EXPECT_EQ(Writes(), Lines{"Converting\r\n"});
  BIOS::WriteString("one\r\ntwo\r\nthr");
  EXPECT_EQ(Writes(), (Lines{"one\r\n", "two\r\n"}));
  // Any other service of the platform sends the unfinished line first.
  EXPECT_FALSE(FIO::Exists("no such file here"));
  EXPECT_EQ(Writes(), Lines{"thr"});
  BIOS::WriteInt(-42);
  BIOS::WriteLn();
  EXPECT_EQ(Writes(), Lines{"-42\r\n"});
}

TEST_F(Screen, AnUnfinishedLineIsWrittenAtAStopAndAtTheEnd) {
  const testfiles::Outcome halted = testfiles::RunInProcess({"halts"}, [] {
    BIOS::WriteString("before the stop");
    HALT();
  });
  EXPECT_EQ(halted.err, "before the stop");
  EXPECT_EQ(halted.out, testfiles::StatusLine("HALT called"));
  const char* const args[] = {"ends", nullptr};
  EXPECT_EQ(System::Run(1, args, [] { BIOS::WriteString("last words"); }), 0);
  EXPECT_EQ(Writes(), Lines{"last words"});
}

}  // namespace
