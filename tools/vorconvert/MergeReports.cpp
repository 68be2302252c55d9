/*
 * Joins the page lines of several reports into one report in the order of a batch. MergeReports
 * reads every report into memory, MergePages sorts the pages and refuses one that occurs twice,
 * and only then is the result printed or put in place by WriteOver. A report that cannot be read
 * or merged therefore leaves the output untouched, and the output may be one of the reports read.
 * The totals go to standard error, which keeps them out of a report printed to standard output.
 */
#include "tools/vorconvert/MergeReports.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "host/Names.h"
#include "tools/vorconvert/Inputs.h"
#include "tools/vorconvert/Report.h"

namespace vorconvert {

namespace {

namespace fs = std::filesystem;
using BatchReport::PageEnd;
using BatchReport::Status;

// Orders by input, then by page number. MergePages takes two pages of which neither is before the
// other as the same page, so this must stay a strict order over both fields.
bool Before(const PageEnd& a, const PageEnd& b) {
  if (a.input != b.input) return InputBefore(a.input, b.input);
  return a.page < b.page;
}

// Writes the lines to out under a fresh temporary name beside it (never a
// file that was there), renamed over out when every byte is written. The
// reason on failure, else empty.
std::string WriteOver(const std::string& out, const std::vector<PageEnd>& pages) {
  const fs::path target(out);
  // Built by appending: GCC 12 at -O3 sees a false overlap in "." + name.
  std::string stem(".");
  stem.append(target.filename().string()).append(".merge");
  fs::path temporary;
  FILE* file = nullptr;
  // Mode "x" makes fopen fail on an existing file, so a taken name moves on to the next number.
  // Any other error would meet each name alike and ends the search at once.
  for (int n = 0; n < 1000 && file == nullptr; ++n) {
    std::string name = stem;
    name.append(std::to_string(n)).append(".tmp");
    // The temporary file is in the target's own folder, since a rename cannot cross file systems.
    temporary = target.parent_path() / name;
    file = std::fopen(temporary.c_str(), "wx");  // only when no such file exists
    if (file == nullptr && errno != EEXIST) break;
  }
  if (file == nullptr) return "cannot create " + host::ShownName(temporary.string()) + ": " + std::strerror(errno);
  bool ok = true;
  for (const PageEnd& e : pages) {
    const std::string line = BatchReport::Line(e) + "\n";
    // After a failed write ok stays false and the remaining lines are not written.
    ok = ok && std::fwrite(line.data(), 1, line.size(), file) == line.size();
  }
  int saved = ok ? 0 : errno;
  // Buffered bytes may reach the disk only here, so a full disk can show first at the close. An
  // earlier write error keeps its own reason.
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  std::error_code ec;
  if (ok) fs::rename(temporary, target, ec);
  if (!ok || ec) {
    fs::remove(temporary, ec);
    return "cannot write " + host::ShownName(out) + ": " + (ok ? ec.message() : std::strerror(saved));
  }
  return "";
}

}  // namespace

bool MergePages(const std::vector<std::vector<PageEnd>>& reports,
                const std::vector<std::string>& names, std::vector<PageEnd>& merged,
                std::string& error) {
  // The report's index travels with each page through the sort, so that a repeated page can be
  // traced to the reports it came from.
  std::vector<std::pair<PageEnd, size_t>> all;  // a page and its report
  for (size_t r = 0; r < reports.size(); ++r) {
    for (const PageEnd& e : reports[r]) all.emplace_back(e, r);
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return Before(a.first, b.first); });
  merged.clear();
  for (size_t i = 0; i < all.size(); ++i) {
    // Sorted pages never go backwards, so a page not after its predecessor equals it. The
    // predecessor is read from merged because its entry in all has been moved from; the index
    // beside it is still good.
    if (i > 0 && !Before(merged.back(), all[i].first)) {
      const std::string first = host::ShownName(names[all[i - 1].second]);
      const std::string second = host::ShownName(names[all[i].second]);
      error = PageName(all[i].first) + " is in " +
              (first == second ? first + " twice" : "both " + first + " and " + second);
      return false;
    }
    merged.push_back(std::move(all[i].first));
  }
  return true;
}

int MergeReports(const std::string& out, const std::vector<std::string>& reports) {
  std::vector<std::vector<PageEnd>> read(reports.size());
  for (size_t r = 0; r < reports.size(); ++r) {
    std::ifstream in(reports[r]);
    if (!in) {
      std::fprintf(stderr, "vorconvert: cannot read %s: %s\n",
                   host::ShownName(reports[r]).c_str(), std::strerror(errno));
      return 1;
    }
    size_t line = 0;
    std::string error;
    if (!BatchReport::Read(in, read[r], line, error)) {
      if (line == 0) {
        std::fprintf(stderr, "vorconvert: cannot read %s\n", host::ShownName(reports[r]).c_str());
      } else {
        std::fprintf(stderr, "vorconvert: %s line %zu: %s\n", host::ShownName(reports[r]).c_str(),
                     line, error.c_str());
      }
      return 1;
    }
  }
  std::vector<PageEnd> merged;
  std::string error;
  if (!MergePages(read, reports, merged, error)) {
    std::fprintf(stderr, "vorconvert: %s\n", error.c_str());
    return 1;
  }

  if (out == "-") {
    for (const PageEnd& e : merged) std::printf("%s\n", BatchReport::Line(e).c_str());
    std::fflush(stdout);
  } else if (const std::string why = WriteOver(out, merged); !why.empty()) {
    std::fprintf(stderr, "vorconvert: %s\n", why.c_str());
    return 1;
  }

  uint64_t counts[BatchReport::kStatusCount] = {};
  for (const PageEnd& e : merged) ++counts[static_cast<size_t>(e.status)];
  auto count = [&](Status s) { return std::to_string(counts[static_cast<size_t>(s)]); };
  const std::string summary = "vorconvert: " + count(Status::kConverted) + " converted, " +
                              count(Status::kSkipped) + " skipped, " + count(Status::kRefused) +
                              " refused, " + count(Status::kFailed) + " failed in " +
                              std::to_string(reports.size()) +
                              (reports.size() == 1 ? " report\n" : " reports\n");
  std::fputs(summary.c_str(), stderr);
  // Skipped pages count as success: 3 converted and 2 skipped give 0, while a single refused or
  // failed page gives 1, though the merged report has been written.
  return counts[static_cast<size_t>(Status::kRefused)] == 0 &&
                 counts[static_cast<size_t>(Status::kFailed)] == 0
             ? 0
             : 1;
}

}  // namespace vorconvert
