// What the batch tells as it goes: a line on standard error for each page
// that was refused or failed, the progress line (host/Progress.h: on a
// terminal only, redrawn in place at most four times a second), the
// closing summary, and the report file (gallery/BatchReport.h: one line
// per page, written as each page ends, each in one write with its line
// break, so that a batch killed outright leaves only whole lines).

#ifndef TIFF2VOR_TOOLS_VORCONVERT_REPORT_H_
#define TIFF2VOR_TOOLS_VORCONVERT_REPORT_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "gallery/BatchReport.h"
#include "host/Progress.h"

namespace vorconvert {

using BatchReport::PageEnd;
using BatchReport::Status;

// The page as the messages name it: its input, shown, and " page N" when
// it is a page of it.
std::string PageName(const PageEnd& end);

class Report {
 public:
  // total: the pages of the batch (of this share); progress: draw the line
  // (when standard error is a terminal).
  Report(uint64_t total, bool progress);
  ~Report();
  // Opens the report file, "-" standard output, to add to its end when
  // append (a last line cut by a full disk is dropped first); false with
  // errno set when it cannot be created. A line that cannot be written
  // whole (a full disk) leaves no part of it, and no line is written after
  // it.
  bool OpenFile(const std::string& path, bool append);
  // tell: a page refused or failed has its line on standard error (not
  // the pages of a batch stopped by its output folder, told once).
  void End(const PageEnd& end, bool tell = true);
  // Redraws the progress line when it is due.
  void Tick();
  // The closing summary; interrupted says the batch was stopped. After it,
  // when the report file lacks lines, one line saying why and how many.
  void Summary(bool interrupted);
  // Whether the report file, when there is one, holds every page's line.
  bool FileWhole() const { return missing_ == 0; }
  uint64_t Count(Status s) const { return counts_[static_cast<int>(s)]; }
  // Whether the progress line is drawn.
  bool ProgressOn() const { return line_.On(); }

 private:
  std::string Progress() const;
  using Clock = std::chrono::steady_clock;
  uint64_t total_;
  host::ProgressLine line_;
  uint64_t done_ = 0;
  uint64_t counts_[BatchReport::kStatusCount] = {};
  Clock::time_point start_ = Clock::now();
  int file_ = -1;
  std::string path_;
  int fileError_ = 0;     // why a line could not be written; 0: none failed
  uint64_t missing_ = 0;  // the lines not written
};

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_REPORT_H_
