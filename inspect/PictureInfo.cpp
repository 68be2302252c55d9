/*
 * Builds the inspector's text in one pass over the levels, followed by the three texts. Each level
 * passes two gates: Broken checks that its entries are the expected ones, then PlanLevel checks
 * that its pixel data can be located. A level that fails either gets a line with the reason and
 * the loop moves on, so one bad directory does not hide the others.
 */
#include "inspect/PictureInfo.h"

namespace PictureInfo {

namespace P = PictureFormat;
using PictureFile::Get32;
using PictureFile::Picture;

namespace {

std::string Value(uint32_t v) { return v == P::kPlaceholder ? "unset" : std::to_string(v); }

// The value word is a file offset to two 32-bit numbers, numerator then denominator; 300 and 1
// show as 300/1. An offset outside the file also shows as unset.
std::string Resolution(const Picture& picture, uint16_t level, uint16_t index) {
  const P::DirEntry& e = picture.At(level, index);
  uint8_t r[8];
  if (e.value == P::kPlaceholder || !PictureFile::ReadAt(picture, e.value, r, sizeof r)) {
    return "unset";
  }
  return std::to_string(Get32(r)) + "/" + std::to_string(Get32(r + 4));
}

std::string Quoted(const Picture& picture, uint16_t index) {
  std::string text;
  if (!PictureFile::ReadText(picture, index, text)) return "(unreadable)";
  return "\"" + text + "\"";
}

// Why the directory of level k cannot be read field by field, or "".
std::string Broken(const Picture& picture, uint16_t k) {
  if (picture.size < P::kHeaderSize) return "the header block is cut short";
  if (picture.entryCount[k] != P::kEntryCount) {
    return std::to_string(picture.entryCount[k]) + " entries";
  }
  // Compares tags only. A wrong type passes here and is reported by PlanLevel on the data line.
  for (uint16_t i = 0; i < P::kEntryCount; ++i) {
    if (picture.At(k, i).tag != P::kEntries[i].tag) {
      return "entry " + std::to_string(i) + " has tag " + std::to_string(picture.At(k, i).tag) +
             ", not " + std::to_string(P::kEntries[i].tag) + " (" + PictureFile::EntryName(i) + ")";
    }
  }
  return "";
}

}  // namespace

std::string Describe(const Picture& picture) {
  std::string out = "picture file of " + std::to_string(picture.size) + " bytes\n";
  for (uint16_t k = 0; k < P::kLevelCount; ++k) {
    out += "level " + std::to_string(k) + ": ";
    const std::string broken = Broken(picture, k);
    if (!broken.empty()) {
      out += "broken directory: " + broken + "\n";
      continue;
    }
    // Taken from the directory rather than the plan, so the sizes show even when PlanLevel refuses
    // the level.
    const uint32_t w = picture.At(k, P::kImageWidth).value;
    const uint32_t h = picture.At(k, P::kImageLength).value;
    out += Value(w) + " x " + Value(h) + " pixels, ";
    // The placeholder is tested before the rounding, which would turn it into an ordinary-looking
    // number. Width 100 gives 13 bytes.
    out += (w == P::kPlaceholder ? std::string("unset") : std::to_string((w + 7) / 8)) +
           " bytes per row, resolution " + Resolution(picture, k, P::kXResolution) + " x " +
           Resolution(picture, k, P::kYResolution) + "\n";
    PictureFile::Plan plan;
    const std::string why = PictureFile::PlanLevel(picture, k, plan);
    if (!why.empty()) {
      out += "  data: " + why + "\n";
      continue;
    }
    const P::DirEntry& so = picture.At(k, P::kStripOffsets);
    const P::DirEntry& sbc = picture.At(k, P::kStripByteCounts);
    if (k == 0) {
      // For a single row the plan already holds the row's own offset; otherwise the first array
      // element is read. A level of length 0 has no element, so no offset is shown.
      uint32_t first = plan.rowOffsets;
      uint8_t b[4];
      if (!plan.singleRow && plan.length > 0) {
        first = PictureFile::ReadAt(picture, plan.rowOffsets, b, 4) ? Get32(b) : P::kPlaceholder;
      }
      out += "  rows: " + std::to_string(plan.length) +
             (plan.length == 1 ? " strip of " : " strips of ") + std::to_string(plan.rowBytes) +
             " bytes";
      if (plan.length > 0) out += " from " + Value(first);
      if (plan.singleRow) {
        out += " (offset and byte count held in the directory)\n";
      } else {
        out += ", StripByteCounts array at " + Value(sbc.value) + ", StripOffsets array at " +
               Value(so.value) + "\n";
      }
      continue;
    }
    out += "  planes: light at " + std::to_string(plan.planeOffset[0]) + ", dark at " +
           std::to_string(plan.planeOffset[1]) + ", black at " +
           std::to_string(plan.planeOffset[2]) + ", " + std::to_string(plan.planeBytes) +
           " bytes each; StripOffsets array at " + Value(so.value) + ", StripByteCounts array at " +
           Value(sbc.value) + "\n";
  }
  // These come from level 0's entries and are tried even when that level was reported broken.
  out += "ImageDescription: " + Quoted(picture, P::kImageDescription) + "\n";
  out += "Make: " + Quoted(picture, P::kMake) + "\n";
  out += "Model: " + Quoted(picture, P::kModel) + "\n";
  return out;
}

}  // namespace PictureInfo
