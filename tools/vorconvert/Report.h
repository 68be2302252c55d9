// What the batch tells as it goes: a line on standard error for each page
// that was refused or failed, the progress line (on a terminal only,
// redrawn in place at most four times a second), the closing summary, and
// the report file, one JSON object per page, written as each page ends:
//
//   {"input": ..., "page": 1, "output": ..., "status": "converted",
//    "message": "", "width": 2550, "length": 3300, "ms": 12}
//
// status is converted, skipped, refused or failed; page 0 stands for a file
// that has no page to convert (not a TIFF file, or unreadable).

#ifndef TIFF2VOR_TOOLS_VORCONVERT_REPORT_H_
#define TIFF2VOR_TOOLS_VORCONVERT_REPORT_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vorconvert {

enum class Status { kConverted, kSkipped, kRefused, kFailed };

struct PageEnd {
  std::string input;
  uint32_t page = 0;
  std::string output;
  Status status = Status::kConverted;
  std::string message;
  uint32_t width = 0;
  uint32_t length = 0;
  uint64_t ms = 0;
};

class Report {
 public:
  // total: the pages of the batch (of this share); progress: draw the line.
  Report(uint64_t total, bool progress);
  ~Report();
  // Opens the report file; false with errno set when it cannot be created.
  bool OpenFile(const std::string& path);
  void End(const PageEnd& end);
  // Redraws the progress line when it is due.
  void Tick();
  // The closing summary; interrupted says the batch was stopped.
  void Summary(bool interrupted);
  uint64_t Count(Status s) const { return counts_[static_cast<int>(s)]; }

 private:
  void ClearLine();
  void Draw();
  using Clock = std::chrono::steady_clock;
  uint64_t total_;
  bool progress_;
  bool drawn_ = false;
  uint64_t done_ = 0;
  uint64_t counts_[4] = {};
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastDraw_{};
  FILE* file_ = nullptr;
};

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_REPORT_H_
