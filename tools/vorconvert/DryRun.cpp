#include "tools/vorconvert/DryRun.h"

#include <cstdio>
#include <map>
#include <system_error>

#include "host/Files.h"
#include "host/Names.h"

namespace vorconvert {

namespace {

// The current folder; empty when it cannot be read.
fs::path CurrentFolder() {
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  return ec ? fs::path() : here;
}

// A picture's name as the user reads it: from the current folder here
// (empty: unknown) when it lies below it, else whole.
std::string Shown(const fs::path& picture, const fs::path& here) {
  if (!here.empty()) {
    const fs::path relative = picture.lexically_relative(here);
    if (!relative.empty() && *relative.begin() != "..") return host::ShownName(relative.string());
  }
  return host::ShownName(picture.string());
}

// The nearest folder of path that exists: where a picture's folder yet to
// be made will be.
fs::path Existing(fs::path path) {
  std::error_code ec;
  while (!path.empty() && !fs::exists(path, ec) && path.has_relative_path()) {
    path = path.parent_path();
  }
  return path;
}

const char* Verb(Status status) {
  switch (status) {
    case Status::kSkipped:
      return "skip";
    case Status::kRefused:
      return "refuse";
    case Status::kFailed:
      return "fail";
    default:
      return "convert";
  }
}

constexpr uint64_t kUnknown = UINT64_MAX;  // a file system whose space cannot be seen

// A file system the pictures go to: the first folder seen on it, what it
// has free, and what the pictures would take there.
struct Destination {
  fs::path folder;
  uint64_t free = 0;
  uint64_t needed = 0;
};

}  // namespace

std::string ShownSize(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1000;
  size_t unit = 0;
  while (value >= 1000 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

int DryRun(const std::vector<InputFile>& files, const Plan& plan, bool keepRows) {
  uint64_t counts[BatchReport::kStatusCount] = {};
  uint64_t total = 0;
  std::map<uint64_t, Destination> destinations;  // by file system
  std::vector<fs::path> unknown;
  std::map<fs::path, uint64_t> deviceOf;         // of each pictures folder looked at
  const fs::path here = CurrentFolder();
  for (size_t k : plan.share) {
    const PlannedPage& p = plan.pages[k];
    const Status status = p.settled ? p.status : Status::kConverted;
    ++counts[static_cast<int>(status)];
    std::string line = Verb(status);
    line.resize(9, ' ');
    line += PageName(files, p);
    if (p.page > 0 && (status == Status::kConverted || status == Status::kSkipped)) {
      line += " -> " + Shown(p.picture, here);
    }
    if (p.settled) line += ": " + p.message;
    std::puts(line.c_str());
    if (p.page == 0) continue;

    // Every picture's folder is told, so that a batch of skipped pages
    // still shows the space of its own.
    const fs::path folder = p.picture.parent_path();
    auto known = deviceOf.find(folder);
    if (known == deviceOf.end()) {
      host::Space space;
      if (!host::SpaceOf(Existing(folder), space)) {
        unknown.push_back(folder);
        space.device = kUnknown;
      } else if (destinations.count(space.device) == 0) {
        destinations[space.device] = Destination{folder, space.free, 0};
      }
      known = deviceOf.emplace(folder, space.device).first;
    }
    if (p.settled) continue;
    const uint64_t bytes = EstimatedBytes(p.info, keepRows);
    total += bytes;
    if (known->second != kUnknown) destinations[known->second].needed += bytes;
  }
  const uint64_t converting = counts[static_cast<int>(Status::kConverted)];
  std::printf("%llu %s to convert, about %s of pictures; %llu skipped, %llu refused, %llu failed\n",
              static_cast<unsigned long long>(converting), converting == 1 ? "page" : "pages",
              ShownSize(total).c_str(),
              static_cast<unsigned long long>(counts[static_cast<int>(Status::kSkipped)]),
              static_cast<unsigned long long>(counts[static_cast<int>(Status::kRefused)]),
              static_cast<unsigned long long>(counts[static_cast<int>(Status::kFailed)]));
  for (const auto& [device, d] : destinations) {
    std::printf("%s free for %s\n", ShownSize(d.free).c_str(), Shown(d.folder, here).c_str());
  }
  std::fflush(stdout);
  for (const auto& [device, d] : destinations) {
    if (d.needed <= d.free) continue;
    std::fprintf(stderr, "vorconvert: the pictures need about %s for %s, where %s are free\n",
                 ShownSize(d.needed).c_str(), Shown(d.folder, here).c_str(),
                 ShownSize(d.free).c_str());
  }
  for (const fs::path& folder : unknown) {
    std::fprintf(stderr, "vorconvert: cannot tell the free space of %s\n",
                 Shown(folder, here).c_str());
  }
  return 0;
}

}  // namespace vorconvert
