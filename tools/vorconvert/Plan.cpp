/*
 * Turns scanned inputs into a list of pages with a verdict on each, and picks from it the pages
 * this run converts. MakePlan lists every page first, then refuses name clashes over the whole
 * list, and only then takes its share, so that separate runs over the same inputs number and
 * refuse pages alike. The passes communicate through PlannedPage::settled: a settled page keeps
 * its place in the list but does not reach the convert list.
 */
#include "tools/vorconvert/Plan.h"

#include <map>
#include <set>

#include "host/Names.h"
#include "tools/vorconvert/Binarize.h"

namespace vorconvert {

namespace {

// Overwrites an earlier verdict, so callers that must keep one check settled first.
void Settle(PlannedPage& p, Status status, std::string message) {
  p.settled = true;
  p.status = status;
  p.message = std::move(message);
}

// Every page of every file, named, with what its scan settles.
std::vector<PlannedPage> ListPages(const std::vector<InputFile>& files,
                                   const std::vector<ScannedFile>& scans, bool threshold) {
  std::vector<PlannedPage> pages;
  for (size_t i = 0; i < files.size(); ++i) {
    const ScannedFile& scanned = scans[i];
    if (scanned.picture) {
      // Its own picture: shown in the batch's gallery as it is.
      PlannedPage p;
      p.file = i;
      p.picture = files[i].path;
      Settle(p, Status::kSkipped, scanned.scan.error);
      pages.push_back(std::move(p));
      continue;
    }
    if (scanned.scan.pages.empty()) {
      PlannedPage p;
      p.file = i;
      // Refused means that no source claimed a readable file; an unreadable file, or one whose
      // source found no pages, has failed.
      const bool unknown = scanned.source == nullptr && !scanned.unreadable;
      Settle(p, unknown ? Status::kRefused : Status::kFailed, scanned.scan.error);
      pages.push_back(std::move(p));
      continue;
    }
    const auto count = static_cast<uint32_t>(scanned.scan.pages.size());
    for (uint32_t n = 0; n < count; ++n) {
      PlannedPage p;
      p.file = i;
      p.page = n + 1;
      p.info = scanned.scan.pages[n];
      p.picture = PictureName(files[i], n + 1, count);
      // The source's own refusal comes first, so its reason is shown rather than a request for a
      // threshold.
      if (!p.info.refusal.empty()) {
        Settle(p, Status::kRefused, p.info.refusal);
      } else if (!p.info.bilevel && !threshold && p.info.defaultLevel == 0) {
        Settle(p, Status::kRefused, NeedsThreshold(p.info));
      }
      pages.push_back(std::move(p));
    }
  }
  return pages;
}

// Two pages that would write one picture, or a picture that would be an
// input, are refused.
void RefuseClashes(const std::vector<InputFile>& files, std::vector<PlannedPage>& pages) {
  std::set<fs::path> inputs;
  for (const InputFile& f : files) inputs.insert(f.path);
  std::map<fs::path, size_t> byPicture;
  for (size_t k = 0; k < pages.size(); ++k) {
    PlannedPage& p = pages[k];
    // Entries of page 0 write nothing. An input that is itself a picture carries its own path here
    // and would otherwise be refused as replacing an input.
    if (p.page == 0) continue;
    if (inputs.count(p.picture) > 0) {
      Settle(p, Status::kRefused,
             "its picture " + host::ShownName(p.picture.string()) + " would replace an input file");
      continue;
    }
    const auto [it, fresh] = byPicture.emplace(p.picture, k);
    if (fresh) continue;
    // With three pages of one name, the second settles the first, and the third finds it settled:
    // the first goes on naming the second, and the third names the first.
    PlannedPage& first = pages[it->second];
    const std::string same = "would write the same picture " + host::ShownName(p.picture.string()) + " as ";
    if (!first.settled) Settle(first, Status::kRefused, same + PageName(files, p));
    Settle(p, Status::kRefused, same + PageName(files, first));
  }
}

}  // namespace

uint64_t EstimatedBytes(const PageInfo& page, bool keepRows) {
  const Stretch stretch = keepRows ? Stretch{} : StretchOf(page.xres, page.yres);
  // Each row is rounded up to whole bytes. Unstretched, 2480 x 3508 pixels give 310 x 3508 =
  // 1087480 bytes for level 0, and 1742968 in the estimate returned.
  const uint64_t levelZero =
      (uint64_t{page.width} * stretch.columns + 7) / 8 * page.length * stretch.rows;
  return levelZero * 8 / 5 + 3000;
}

std::string PageName(const std::vector<InputFile>& files, const PlannedPage& page) {
  return host::ShownName(files[page.file].name) + (page.page > 0 ? " page " + std::to_string(page.page) : "");
}

Plan MakePlan(const std::vector<InputFile>& files, const std::vector<ScannedFile>& scans,
              const PlanSettings& settings, const PictureIsNewer& newer) {
  Plan plan;
  plan.pages = ListPages(files, scans, settings.threshold);
  RefuseClashes(files, plan.pages);
  for (size_t k = 0; k < plan.pages.size(); ++k) {
    // The index counts settled entries too, so a page's shard does not depend on how other pages
    // fared.
    if (!InShard(k, settings.shard, settings.shards)) continue;
    plan.share.push_back(k);
    PlannedPage& p = plan.pages[k];
    if (p.settled) continue;
    // The callback is asked only about unsettled pages of this share, after the cheaper checks.
    if (settings.skipExisting && newer(p.picture, files[p.file].path)) {
      Settle(p, Status::kSkipped, "picture newer than its input");
      continue;
    }
    plan.convert.push_back(k);
  }
  return plan;
}

}  // namespace vorconvert
