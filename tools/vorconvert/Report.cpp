/*
 * Keeps the running tally of a batch and tells it through messages and a progress line on standard
 * error, one line per page in an optional report file, and a closing summary. End takes each
 * finished page: it counts the page before it redraws through Tick, so the progress shown already
 * includes it. The first failed write to the report file is remembered and stops further writing,
 * while the lines lacking are still counted for FileWhole and Summary. OpenFile must come before
 * the first End, since pages ended while file_ is negative leave no line.
 */
#include "tools/vorconvert/Report.h"

#include <cstring>

#include "host/Files.h"
#include "host/Names.h"

namespace vorconvert {

namespace {

std::string Duration(double seconds) {
  char text[32];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else {
    // Rounded to whole seconds before the split, so that 125.6 becomes 126 and shows as "2:06".
    const auto whole = static_cast<uint64_t>(seconds + 0.5);
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                  static_cast<unsigned long long>(whole % 60));
  }
  return text;
}

}  // namespace

std::string PageName(const PageEnd& end) {
  const std::string input = host::ShownName(end.input);
  return end.page > 0 ? input + " page " + std::to_string(end.page) : input;
}

Report::Report(uint64_t total, bool progress) : total_(total), line_(progress) {}

Report::~Report() {
  // Standard output belongs to the process, so it stays open for whatever else writes to it.
  if (file_ >= 0 && file_ != host::kStandardOutput) host::CloseFile(file_);
}

bool Report::OpenFile(const std::string& path, bool append) {
  path_ = path;
  file_ = path == "-" ? host::kStandardOutput : host::OpenLines(path, append);
  return file_ >= 0;
}

void Report::End(const PageEnd& end, bool tell) {
  ++done_;
  ++counts_[static_cast<int>(end.status)];
  // A whole file skipped (a picture file given as input) is told too: the
  // user named it.
  const bool wholeFileSkipped = end.status == Status::kSkipped && end.page == 0;
  if (tell && (end.status == Status::kRefused || end.status == Status::kFailed || wholeFileSkipped)) {
    line_.Message("vorconvert: " + PageName(end) + ": " + end.message);
  }
  // Once fileError_ is set no further line is tried; the page whose write failed and those after
  // it go into missing_ below.
  if (file_ >= 0 && fileError_ == 0 && !host::AddWholeLine(file_, BatchReport::Line(end) + "\n")) {
    fileError_ = errno;
  }
  if (fileError_ != 0) ++missing_;
  Tick();
}

void Report::Tick() {
  if (line_.Due()) line_.Show(Progress());
}

std::string Report::Progress() const {
  const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  const double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
  std::string line;
  line.append(std::to_string(done_)).append(" of ").append(std::to_string(total_)).append(" pages");
  char figures[64];
  std::snprintf(figures, sizeof figures, ", %.1f pages/s", rate);
  line += figures;
  // With no page done the rate is 0 and gives no estimate. With 10 of 40 pages done in 5 s the
  // rate is 2, and 30 / 2 gives "15.0 s left".
  if (rate > 0 && done_ < total_) {
    line += ", " + Duration(static_cast<double>(total_ - done_) / rate) + " left";
  }
  return line;
}

void Report::Summary(bool interrupted) {
  line_.Clear();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  std::string line = "vorconvert: " + std::to_string(Count(Status::kConverted)) + " converted, " +
                     std::to_string(Count(Status::kSkipped)) + " skipped, " +
                     std::to_string(Count(Status::kRefused)) + " refused, " +
                     std::to_string(Count(Status::kFailed)) + " failed in " + Duration(elapsed);
  if (interrupted) {
    line += "; interrupted, " + std::to_string(total_ - done_) + " pages not converted";
  }
  line += "\n";
  std::fputs(line.c_str(), stderr);
  if (missing_ > 0) {
    std::fprintf(stderr, "vorconvert: cannot write the report %s: %s; %llu %s not in it\n",
                 host::ShownName(path_).c_str(), std::strerror(fileError_),
                 static_cast<unsigned long long>(missing_), missing_ == 1 ? "page is" : "pages are");
  }
}

}  // namespace vorconvert
