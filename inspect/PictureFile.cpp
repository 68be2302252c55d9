/*
 * Turns a picture file into gray pixel rows in three stages. Open reads the head of the file and
 * decodes the directories, judging only the file header. PlanLevel checks one level's directory
 * and reduces it to a Plan of sizes and offsets. Rows then follows that Plan, fetching bytes
 * through Windows. These reads use the handle and size kept in the Picture, so it must stay open
 * until the last row is read.
 */
#include "inspect/PictureFile.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "host/Files.h"
#include "host/Names.h"
#include "system/CheckedIO.h"

namespace PictureFile {

namespace P = PictureFormat;

namespace {

std::string LevelText(uint16_t level) { return "level " + std::to_string(level); }

}  // namespace

std::string Shown(const std::string& name) { return host::ShownName(name); }

std::string CannotOpen(const std::string& name) {
  const std::string reason = FIO::LastErrorText();
  return "cannot open " + Shown(name) + ": " + (reason.empty() ? "cannot be read" : reason);
}

const char* EntryName(uint16_t index) {
  return index < kEntryCount ? TIFFdef::NameOf(P::kEntries[index].tag) : "?";
}

Opened Open(const std::string& name, Picture& picture) {
  picture = Picture{};
  picture.name = name;
  const FIO::Handle h = host::OpenForReading(name);
  if (h < 0) return Opened::kCannotOpen;
  picture.handle = h;
  if (!CheckedIO::FileSize(h, picture.size) ||
      !CheckedIO::ReadAt(h, 0, picture.head,
                         static_cast<uint16_t>(std::min<uint32_t>(picture.size, kHeadSize)))) {
    Close(picture);
    return Opened::kCannotOpen;
  }
  const uint8_t* b = picture.head;
  if (picture.size < TIFFdef::kFileHeaderSize ||
      Get16(b + TIFFdef::kByteOrderField) != TIFFdef::kIntelOrder ||
      Get16(b + TIFFdef::kVersionField) != TIFFdef::kVersion ||
      Get32(b + TIFFdef::kFirstDirectoryField) != P::DirectoryOffset(0)) {
    Close(picture);
    return Opened::kNotPicture;
  }
  // Entries are decoded from fixed places even when the stored count differs. In a short file they
  // come from the zeros left by the reset above, so size and entryCount must be tested before the
  // entries are used, as PlanLevel does.
  for (uint16_t k = 0; k < kLevelCount; ++k) {
    const uint8_t* d = b + P::DirectoryOffset(k);
    picture.entryCount[k] = Get16(d);
    for (uint16_t i = 0; i < kEntryCount; ++i) {
      picture.entries[k][i] = TIFFdef::DecodeEntry(b + P::EntryOffset(k, i));
    }
    picture.nextDirectory[k] = Get32(d + P::kNextDirectoryField);
  }
  return Opened::kOk;
}

void Close(Picture& picture) {
  if (picture.handle >= 0) FIO::Close(picture.handle);
  picture.handle = -1;
}

bool ReadAt(const Picture& picture, uint32_t offset, void* buffer, uint16_t count) {
  // Comparing with what remains after offset avoids a sum that could wrap. With size 100, offset
  // 90 and count 20, only 10 bytes remain and the read is refused.
  if (offset > picture.size || count > picture.size - offset) return false;
  if (count == 0) return true;
  return CheckedIO::ReadAt(picture.handle, offset, buffer, count);
}

bool ReadText(const Picture& picture, uint16_t index, std::string& text) {
  const P::DirEntry& e = picture.At(0, index);
  if (e.type != TIFFdef::kAscii || e.count == 0 || e.count == P::kPlaceholder) return false;
  std::vector<uint8_t> bytes(e.count);
  if (e.count <= P::kInlineTextMax) {
    // A short text sits in the value word itself, lowest byte first: count 3 and value 0x00004241
    // give 'A', 'B' and the closing zero.
    for (uint32_t i = 0; i < e.count; ++i) bytes[i] = static_cast<uint8_t>(e.value >> (8 * i));
  } else if (e.count > 0xFFFFu ||
             !ReadAt(picture, e.value, bytes.data(), static_cast<uint16_t>(e.count))) {
    return false;
  }
  if (bytes.back() != 0) return false;
  text.assign(reinterpret_cast<const char*>(bytes.data()));
  // A zero inside the text makes it unreadable: the five bytes a, b, 0, c, 0 give size 2, and 3 is
  // not 5.
  return text.size() + 1 == e.count;
}

const uint8_t* Window::Get(uint32_t offset, uint16_t count) {
  if (offset >= start_ && offset - start_ <= held_ && count <= held_ - (offset - start_)) {
    return bytes_.data() + (offset - start_);
  }
  if (offset > picture_.size || count > picture_.size - offset) return nullptr;
  // Loading starts at the requested offset, so rows in rising order share a load: at 100 bytes
  // each, 327 rows fit before the next one reloads.
  uint16_t load = static_cast<uint16_t>(std::min<uint32_t>(kWindowSize, picture_.size - offset));
  // Emptied first, so that after a failed read no half-replaced bytes pass for the old range.
  held_ = 0;
  if (!ReadAt(picture_, offset, bytes_.data(), load)) return nullptr;
  start_ = offset;
  held_ = load;
  return bytes_.data();
}

std::string PlanLevel(const Picture& picture, uint16_t level, Plan& plan) {
  plan = Plan{};
  plan.level = level;
  const std::string name = LevelText(level);
  if (picture.size < P::kHeaderSize) return "the header block is cut short";
  if (picture.entryCount[level] != kEntryCount) return name + ": the directory is broken";
  for (uint16_t i = 0; i < kEntryCount; ++i) {
    const P::DirEntry& e = picture.At(level, i);
    if (e.tag != P::kEntries[i].tag || e.type != P::kEntries[i].type) {
      return name + ": the directory is broken";
    }
  }
  const P::DirEntry& w = picture.At(level, P::kImageWidth);
  const P::DirEntry& h = picture.At(level, P::kImageLength);
  const P::DirEntry& so = picture.At(level, P::kStripOffsets);
  if (w.value == P::kPlaceholder || h.value == P::kPlaceholder || so.value == P::kPlaceholder ||
      so.count == P::kPlaceholder) {
    return name + ": the file is unfinished";
  }
  // This limit keeps later arithmetic in range: width 65535 gives 8192 bytes per row, which fits a
  // Window, and 65535 such rows stay within 32 bits.
  if (w.value > 0xFFFFu || h.value > 0xFFFFu) return name + ": the size is out of range";
  plan.width = w.value;
  plan.length = h.value;
  plan.rowBytes = (plan.width + 7) / 8;
  if (level == 0) {
    if (so.count != plan.length) return name + ": StripOffsets does not give one row per strip";
    plan.singleRow = plan.length == 1;
    plan.rowOffsets = so.value;
    // Only the offset array is checked here; whether the rows it points to lie in the file shows
    // when Rows::Next fetches them.
    if (!plan.singleRow && (so.value > picture.size || 4 * plan.length > picture.size - so.value)) {
      return name + ": the StripOffsets array lies outside the file";
    }
    return "";
  }
  if (so.count != kPlaneCount) return name + ": StripOffsets does not give three planes";
  uint8_t offsets[4 * kPlaneCount];
  if (!ReadAt(picture, so.value, offsets, sizeof offsets)) {
    return name + ": the StripOffsets array lies outside the file";
  }
  plan.planeBytes = plan.length * plan.rowBytes;
  for (uint16_t j = 0; j < kPlaneCount; ++j) {
    plan.planeOffset[j] = Get32(offsets + 4 * j);
    if (plan.planeOffset[j] > picture.size ||
        plan.planeBytes > picture.size - plan.planeOffset[j]) {
      return name + ": plane " + std::to_string(j + 1) + " lies outside the file";
    }
  }
  return "";
}

// Keeps references to picture and plan, so both must outlive it. Each plane has its own window
// because Next holds three row pointers at once, and a reload in a shared window would overwrite
// the earlier ones.
Rows::Rows(const Picture& picture, const Plan& plan)
    : plan_(plan), offsets_(picture), planes_{Window(picture), Window(picture), Window(picture)} {}

bool Rows::Next(uint8_t* gray) {
  if (row_ >= plan_.length) return false;
  const uint32_t r = row_++;
  const uint16_t rb = static_cast<uint16_t>(plan_.rowBytes);
  if (plan_.level == 0) {
    uint32_t at = plan_.rowOffsets;
    if (!plan_.singleRow) {
      const uint8_t* o = offsets_.Get(plan_.rowOffsets + 4 * r, 4);
      if (o == nullptr) return false;
      at = Get32(o);
    }
    const uint8_t* bits = planes_[0].Get(at, rb);
    if (bits == nullptr) return false;
    for (uint32_t x = 0; x < plan_.width; ++x) {
      gray[x] = (bits[x >> 3] & (0x80 >> (x & 7))) ? kBlack : kWhite;
    }
    return true;
  }
  const uint8_t* bits[kPlaneCount];
  for (uint16_t j = 0; j < kPlaneCount; ++j) {
    bits[j] = planes_[j].Get(plan_.planeOffset[j] + r * plan_.rowBytes, rb);
    if (bits[j] == nullptr) return false;
  }
  // A pixel belongs to at most one plane; should several claim it, the
  // darkest wins. Eight pixels are toned at once: each plane's byte widens
  // to eight byte masks.
  static const std::array<uint64_t, 256> widened = [] {
    // Lane k is byte k in memory, the k-th pixel from the left. The tones leave by memcpy as well,
    // so the machine's byte order does not matter.
    std::array<uint64_t, 256> t{};
    for (uint32_t b = 0; b < 256; ++b) {
      uint8_t lanes[8];
      for (uint32_t k = 0; k < 8; ++k) lanes[k] = (b & (0x80u >> k)) ? 0xFF : 0x00;
      std::memcpy(&t[b], lanes, 8);
    }
    return t;
  }();
  // Multiplying by a tone repeats it in all eight bytes, 170 giving 0xAA in each; no tone exceeds
  // 255, so nothing carries.
  constexpr uint64_t kLanes = 0x0101010101010101ull;
  for (uint32_t byte = 0; byte < rb; ++byte) {
    const uint64_t black = widened[bits[2][byte]];
    const uint64_t dark = widened[bits[1][byte]] & ~black;
    const uint64_t light = widened[bits[0][byte]] & ~black & ~dark;
    const uint64_t white = ~(black | dark | light);
    const uint64_t tones = (white & kLanes * kWhite) | (light & kLanes * kLight) |
                           (dark & kLanes * kDark) | (black & kLanes * kBlack);
    const uint32_t x = 8 * byte;
    // The last byte may hold fewer than eight pixels: width 13 copies 8, then 5, and never writes
    // past the row.
    std::memcpy(gray + x, &tones, std::min<uint32_t>(8, plan_.width - x));
  }
  return true;
}

}  // namespace PictureFile
