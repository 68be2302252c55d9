// The progress line on a real terminal (a pseudo-terminal) and off one.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/Progress.h"

namespace {

// A pseudo-terminal: the line writes to its terminal end; what it wrote is
// read back from the other.
class Terminal {
 public:
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    // Bytes as written: no line-end translation.
    out_ = fdopen(slave, "w");
    if (out_ != nullptr) setvbuf(out_, nullptr, _IONBF, 0);
  }
  ~Terminal() {
    if (out_ != nullptr) std::fclose(out_);
    if (master_ >= 0) close(master_);
  }
  FILE* out() const { return out_; }
  std::string Drain() {
    std::string got;
    pollfd p = {master_, POLLIN, 0};
    while (poll(&p, 1, 100) > 0) {
      char buffer[256];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  FILE* out_ = nullptr;
};

// The terminal's own translation of "\n" (to "\r\n") is not the line's.
std::string Raw(std::string s) {
  for (size_t i; (i = s.find("\r\n")) != std::string::npos;) s.replace(i, 2, "\n");
  return s;
}

TEST(Progress, OnATerminalDrawsInPlaceThrottledAndClearsBeforeMessages) {
  Terminal t;
  ASSERT_NE(t.out(), nullptr) << "no pseudo-terminal";
  {
    host::ProgressLine line(true, t.out());
    ASSERT_TRUE(line.On());
    EXPECT_TRUE(line.Due());
    line.Show("1 of 9");
    // Redraws asked for at once after the first are dropped.
    for (int i = 2; i < 50; ++i) line.Show(std::to_string(i) + " of 9");
    EXPECT_FALSE(line.Due());
    line.Message("vorconvert: a.tif: not a TIFF file");
    // After a message the line is drawn again at once.
    line.Show("3 of 9");
  }  // the end clears it
  EXPECT_EQ(Raw(t.Drain()),
            "\r1 of 9\033[K"
            "\r\033[Kvorconvert: a.tif: not a TIFF file\n"
            "\r3 of 9\033[K"
            "\r\033[K");
}

TEST(Progress, NotWantedOrNotATerminalDrawsNothingButMessages) {
  Terminal t;
  ASSERT_NE(t.out(), nullptr) << "no pseudo-terminal";
  {
    host::ProgressLine line(false, t.out());
    EXPECT_FALSE(line.On());
    line.Show("1 of 2");
    line.Message("one");
  }
  EXPECT_EQ(Raw(t.Drain()), "one\n");

  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    host::ProgressLine line(true, file);
    EXPECT_FALSE(line.On());
    EXPECT_FALSE(line.Due());
    line.Show("1 of 2");
    line.Message("two");
  }
  std::rewind(file);
  char got[16] = {};
  EXPECT_EQ(std::fread(got, 1, sizeof got - 1, file), 4u);
  EXPECT_STREQ(got, "two\n");
  std::fclose(file);
}

}  // namespace
