/*
 * Redraws one terminal line in place; drawn_ and last_ decide whether a Show gets through, and
 * Message and the destructor both go through Clear.
 */
#include "host/Progress.h"

#include <unistd.h>

namespace host {

namespace {
constexpr auto kRedraw = std::chrono::milliseconds(250);
}  // namespace

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

ProgressLine::ProgressLine(bool wanted, FILE* out) : out_(out), on_(wanted && IsTerminal(out)) {}

ProgressLine::~ProgressLine() { Clear(); }

// After a Clear the next Show draws at once; while the line stands, one after 100 ms is dropped
// and one after 250 ms goes out.
bool ProgressLine::Due() const { return on_ && (!drawn_ || Clock::now() - last_ >= kRedraw); }

void ProgressLine::Show(const std::string& text) {
  if (!Due()) return;
  last_ = Clock::now();
  const std::string line = "\r" + text + "\033[K";
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
  drawn_ = true;
}

void ProgressLine::Message(const std::string& line) {
  Clear();
  const std::string whole = line + "\n";
  std::fputs(whole.c_str(), out_);
}

void ProgressLine::Clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace host
