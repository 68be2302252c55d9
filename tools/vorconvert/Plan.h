// The plan of a batch: every page of every input, named, checked and
// shared out, with what is already settled before anything is converted.
// It is made from the inputs as found and scanned, without reading a file
// itself, so that it is the same on every host given the same inputs.
//
// In order: each file's pages get their picture names (Inputs.h: STEM.pic
// for one page, STEM-001.pic, ... for several); a file without pages is one
// entry, page 0, refused when no source knows it and failed otherwise; a
// page the source refuses is refused; a page that is not bilevel is
// refused unless a threshold is given; a picture that would be an input is
// refused; two pages that would write the same picture are both refused,
// each naming the other; then this run's share is taken (InShard, counting
// every entry), and of its unsettled pages those whose picture is newer
// than their input are skipped when asked. The rest are to be converted.

#ifndef TIFF2VOR_TOOLS_VORCONVERT_PLAN_H_
#define TIFF2VOR_TOOLS_VORCONVERT_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gallery/BatchReport.h"
#include "tools/vorconvert/Inputs.h"
#include "tools/vorconvert/Sources.h"

namespace vorconvert {

using BatchReport::Status;

struct PlanSettings {
  bool threshold = false;  // a threshold is given
  uint32_t shard = 1;      // share shard of shards
  uint32_t shards = 1;
  bool skipExisting = false;
};

struct PlannedPage {
  size_t file = 0;
  uint32_t page = 0;  // from 1; 0 for a file without pages
  PageInfo info;
  fs::path picture;      // empty for page 0
  bool settled = false;  // ends without a conversion, as status and message say
  Status status = Status::kConverted;
  std::string message;
};

struct Plan {
  std::vector<PlannedPage> pages;  // every entry of the batch, in order
  std::vector<size_t> share;       // this run's entries, in order
  std::vector<size_t> convert;     // the entries of the share to convert, in order
};

// Whether picture exists as a file and is newer than input.
using PictureIsNewer = std::function<bool(const fs::path& picture, const fs::path& input)>;

// scans[i] is files[i] as ScanInput gave it.
Plan MakePlan(const std::vector<InputFile>& files, const std::vector<ScannedFile>& scans,
              const PlanSettings& settings, const PictureIsNewer& newer);

// About how many bytes the picture of a page will take, stretched as the
// conversion stretches it unless keepRows. The picture's levels are stored
// uncompressed, so its size follows from the pixels alone, whatever the
// input's compression: level 0 holds a bit per pixel, the five smaller
// levels together about 0.6 of that again, the directories a few kilobytes.
uint64_t EstimatedBytes(const PageInfo& page, bool keepRows);

// "in.tif page 2", or "in.tif" for page 0, the name as messages show it
// (host::ShownName).
std::string PageName(const std::vector<InputFile>& files, const PlannedPage& page);

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_PLAN_H_
