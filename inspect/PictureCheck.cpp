/*
 * Compares an opened picture with the layout that PictureFormat prescribes and gathers a line of
 * text for what departs from it. The order of the passes matters: the directory pass fills
 * directoryOk_ and geometry_, the text pass reads the former and sets dataStart_, and the layout
 * pass walks the levels with cursor_, the offset where the next block belongs. While cursor_ is
 * set, blocks are checked where the layout puts them; once it is lost, the file's own offsets are
 * followed until a level's end sets it again. CheckFile adds opening, closing and a verdict.
 */
#include "inspect/PictureCheck.h"

#include <cstdio>
#include <optional>


namespace PictureCheck {

namespace P = PictureFormat;
using PictureFile::EntryName;
using PictureFile::Get16;
using PictureFile::Get32;
using PictureFile::Picture;
using PictureFile::Window;

namespace {

std::string N(uint64_t n) { return std::to_string(n); }

std::string Hex(uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%08XH", n);
  return text;
}

std::string Level(uint16_t k) { return "level " + N(k); }
std::string Field(uint16_t k, uint16_t i) { return Level(k) + " " + EntryName(i); }

bool IsText(uint16_t i) { return i == P::kImageDescription || i == P::kMake || i == P::kModel; }

// What one level's directory says about where its data lie, when it can be
// trusted enough to follow.
struct Geometry {
  // Set only at the very end of CheckDirectory, so a level that fails a test on the way keeps
  // false and CheckLayout steps over it.
  bool known = false;
  uint32_t width = 0, length = 0;
};

class Checker {
 public:
  explicit Checker(const Picture& picture) : pic_(picture) {}

  // Good for one call per Checker, since the problems are moved out. A file shorter than the
  // header block gets that single line, because its directories cannot be whole.
  std::vector<std::string> Run() {
    if (pic_.size < P::kHeaderSize) {
      Problem("file is cut short: " + N(pic_.size) + " bytes, the header block needs " +
              N(P::kHeaderSize));
      return std::move(problems_);
    }
    CheckChain();
    CheckPlaceholders();
    for (uint16_t k = 0; k < P::kLevelCount; ++k) CheckDirectory(k);
    CheckFixedArea();
    CheckTexts();
    CheckLayout();
    return std::move(problems_);
  }

 private:
  void Problem(std::string line) { problems_.push_back(std::move(line)); }

  const P::DirEntry& E(uint16_t k, uint16_t i) const { return pic_.At(k, i); }

  void CheckChain() {
    for (uint16_t k = 0; k < P::kLevelCount; ++k) {
      // Directories stand in level order; the last one must hold 0, which ends the chain in a TIFF
      // file.
      uint32_t expected = k + 1 < P::kLevelCount ? P::DirectoryOffset(k + 1) : 0;
      if (pic_.nextDirectory[k] != expected) {
        Problem(Level(k) + ": next directory at " + N(pic_.nextDirectory[k]) + ", expected " +
                N(expected));
      }
    }
  }

  // A stopped writer leaves dozens of placeholders; one line says it all.
  void CheckPlaceholders() {
    uint32_t found = 0;
    std::string first;
    for (uint16_t k = 0; k < P::kLevelCount; ++k) {
      // A directory with another number of entries is reported by CheckDirectory; its entries are
      // not taken for the expected ones here.
      if (pic_.entryCount[k] != P::kEntryCount) continue;
      for (uint16_t i = 0; i < P::kEntryCount; ++i) {
        const P::DirEntry& e = E(k, i);
        for (uint32_t v : {e.count, e.value}) {
          if (v != P::kPlaceholder) continue;
          // Count and value are tallied separately, so an entry with both unset adds 2. The old
          // value of found is tested, so only the first hit is named.
          if (found++ == 0) first = Field(k, i);
        }
      }
    }
    if (found > 0) {
      Problem("unfinished: " + N(found) +
              (found == 1 ? " field still holds" : " fields still hold") + " the placeholder " +
              Hex(P::kPlaceholder) + " (first: " + first + ")");
    }
  }

  // Serves two sides: in a number from the file it marks a field not yet written, in the kEntries
  // table a number that is not the same for every picture and has to be worked out.
  bool Unset(uint32_t v) const { return v == P::kPlaceholder; }

  void Expect(uint16_t k, uint16_t i, const char* what, uint32_t actual, uint32_t expected) {
    // An unset number is passed over because CheckPlaceholders has already counted it; otherwise
    // it would be reported twice.
    if (Unset(actual) || actual == expected) return;
    Problem(Field(k, i) + ": " + what + " " + N(actual) + ", expected " + N(expected));
  }

  void CheckDirectory(uint16_t k) {
    if (pic_.entryCount[k] != P::kEntryCount) {
      Problem(Level(k) + ": " + N(pic_.entryCount[k]) + " directory entries, expected " +
              N(P::kEntryCount));
      return;
    }
    for (uint16_t i = 0; i < P::kEntryCount; ++i) {
      if (E(k, i).tag != P::kEntries[i].tag) {
        Problem(Level(k) + ": entry " + N(i) + " has tag " + N(E(k, i).tag) + ", expected " +
                N(P::kEntries[i].tag) + " (" + EntryName(i) + "); tags out of order");
        // Leaving here keeps directoryOk_ false, so the later passes do not use entries whose
        // index no longer tells their tag.
        return;
      }
    }
    bool typesOk = true;
    for (uint16_t i = 0; i < P::kEntryCount; ++i) {
      if (E(k, i).type != P::kEntries[i].type) {
        Problem(Field(k, i) + ": type " + N(E(k, i).type) + ", expected " + N(P::kEntries[i].type));
        typesOk = false;
      }
    }
    // Means that the entries can be found by index, not that their types are right: CheckText
    // tests the type itself, and typesOk below guards the geometry.
    directoryOk_[k] = true;
    const bool reduced = k > 0;
    for (uint16_t i = 0; i < P::kEntryCount; ++i) {
      if (IsText(i)) continue;
      const P::EntryLayout& l = P::kEntries[i];
      const P::DirEntry& e = E(k, i);
      uint32_t count = reduced ? l.count1 : l.count0;
      uint32_t value = reduced ? l.value1 : l.value0;
      if (!Unset(count)) Expect(k, i, "count", e.count, count);
      // A value fixed by the table is settled here; only those the table leaves open reach the
      // switch, where they depend on the level or the picture.
      if (!Unset(value)) {
        Expect(k, i, "value", e.value, value);
        continue;
      }
      switch (i) {
        case P::kBitsPerSample:
          Expect(k, i, "value", e.value, P::kBitsPerSampleArray);
          break;
        case P::kCompression:
          Expect(k, i, "value", e.value, P::kCompressionArray);
          break;
        case P::kXResolution:
          Expect(k, i, "value", e.value, P::XResolutionOffset(k));
          break;
        case P::kYResolution:
          Expect(k, i, "value", e.value, P::YResolutionOffset(k));
          break;
        case P::kImageWidth:
        case P::kImageLength:
          // 65535 still passes, 65536 is reported.
          if (!Unset(e.value) && e.value > 0xFFFFu) {
            Problem(Field(k, i) + ": value " + N(e.value) + " does not fit a SHORT");
          }
          break;
        default:
          break;  // the level's size and its arrays: see CheckLayout
      }
    }
    // The size, and where the data lie, can be followed only when these
    // entries are whole.
    const P::DirEntry& w = E(k, P::kImageWidth);
    const P::DirEntry& h = E(k, P::kImageLength);
    const P::DirEntry& so = E(k, P::kStripOffsets);
    const P::DirEntry& sbc = E(k, P::kStripByteCounts);
    if (!typesOk) return;
    // All six numbers are needed to follow the data, so one placeholder among them leaves the
    // level's geometry unknown.
    for (uint32_t v : {w.value, h.value, so.count, so.value, sbc.count, sbc.value}) {
      if (Unset(v)) return;
    }
    // From here on both sides are at most 65535, so a row takes at most 8192 bytes, which fits the
    // 16-bit length that CheckPlanesExclusive passes on.
    if (w.value > 0xFFFFu || h.value > 0xFFFFu) return;
    if (reduced) {
      Expect(k, P::kRowsPerStrip, "value", E(k, P::kRowsPerStrip).value, h.value);
      if (so.count != P::kPlaneCount || sbc.count != P::kPlaneCount) return;
    } else {
      // Level 0 has one strip per row, so both arrays must have as many entries as the picture has
      // rows; Level0 sizes them by the height alone.
      Expect(k, P::kStripOffsets, "count", so.count, h.value);
      Expect(k, P::kStripByteCounts, "count", sbc.count, h.value);
      if (so.count != h.value || sbc.count != h.value) return;
    }
    geometry_[k] = Geometry{true, w.value, h.value};
  }

  void CheckFixedArea() {
    // The head may be read only when the file covers it. Run has already made sure of the header
    // block, so the region reported begins after it.
    if (pic_.size < PictureFile::kHeadSize) {
      CutShort("the fixed data area", P::kHeaderSize, PictureFile::kHeadSize - P::kHeaderSize);
      return;
    }
    const uint8_t* b = pic_.head;
    for (uint16_t k = 0; k < P::kLevelCount; ++k) {
      const uint32_t num = k == 0 ? P::kLevel0Resolution : P::kReducedResolution;
      for (uint32_t at : {P::XResolutionOffset(k), P::YResolutionOffset(k)}) {
        // A resolution is two 32-bit numbers, numerator then denominator. Both are compared
        // exactly, so twice the numerator over 2 is reported although the ratio is equal.
        uint32_t n = Get32(b + at), d = Get32(b + at + 4);
        if (n != num || d != 1) {
          Problem(Level(k) + (at == P::XResolutionOffset(k) ? " XResolution" : " YResolution") +
                  " at " + N(at) + ": " + N(n) + "/" + N(d) + ", expected " + N(num) + "/1");
        }
      }
    }
    // Each array holds three 16-bit numbers, one per sample, where 1 stands for one bit per sample
    // and for no compression.
    for (uint32_t at : {P::kBitsPerSampleArray, P::kCompressionArray}) {
      const uint16_t v0 = Get16(b + at), v1 = Get16(b + at + 2), v2 = Get16(b + at + 4);
      if (v0 != 1 || v1 != 1 || v2 != 1) {
        Problem(std::string(at == P::kBitsPerSampleArray ? "BitsPerSample" : "Compression") +
                " values at " + N(at) + ": " + N(v0) + ", " + N(v1) + ", " + N(v2) +
                ", expected 1, 1, 1");
      }
    }
  }

  // Level 0's text entry is the reference; every other directory repeats it.
  // Returns the bytes the text occupies outside the directories (0 when it
  // stands in the value word), or nothing when level 0 has no text entry to
  // go by.
  std::optional<uint32_t> CheckText(uint16_t i, std::optional<uint64_t> expectedAt) {
    if (!directoryOk_[0] || E(0, i).type != TIFFdef::kAscii) return std::nullopt;
    const P::DirEntry& e = E(0, i);
    for (uint16_t k = 1; k < P::kLevelCount; ++k) {
      if (!directoryOk_[k] || E(k, i).type != TIFFdef::kAscii) continue;
      if (E(k, i).count != e.count || E(k, i).value != e.value) {
        Problem(Field(k, i) + ": count " + N(E(k, i).count) + " and value " + N(E(k, i).value) +
                " differ from level 0's " + N(e.count) + " and " + N(e.value));
      }
    }
    const std::string name = EntryName(i);
    if (e.count == 0) {
      Problem(name + ": count 0, expected at least 1 (the NUL)");
      return 0;
    }
    if (e.count <= P::kInlineTextMax) {
      bool ok = true;
      // The text fills the value word from its lowest byte up. With count 3, bytes 0 and 1 must be
      // nonzero and bytes 2 and 3 zero, so "AB" is 00004241H.
      for (uint32_t b = 0; b < 4; ++b) {
        const uint8_t c = static_cast<uint8_t>(e.value >> (8 * b));
        ok = ok && (b + 1 < e.count ? c != 0 : c == 0);
      }
      if (!ok) {
        Problem(name + ": the value word " + Hex(e.value) + " does not hold a text of " +
                N(e.count - 1) + " characters, its NUL and zeros");
      }
      return 0;
    }
    if (expectedAt && e.value != *expectedAt) {
      Problem(name + ": text at " + N(e.value) + ", expected " + N(*expectedAt));
    }
    // Such a text is not read, but its count is still returned, so the data after it can be
    // placed.
    if (e.count > 0xFFFFu) {
      Problem(name + ": count " + N(e.count) + " is too long for a text");
      return e.count;
    }
    std::string text;
    if (!PictureFile::ReadText(pic_, i, text)) {
      // Tells a text that runs past the end from one with wrong bytes. Subtracting avoids a sum
      // that could wrap: in 32 bits, 4294967290 + 10 gives 4.
      if (e.value > pic_.size || e.count > pic_.size - e.value) {
        Outside(name + " text", e.value, e.count, expectedAt.has_value() && *expectedAt == e.value);
      } else {
        Problem(name + ": the " + N(e.count) + " bytes at " + N(e.value) +
                " are not a text ended by its one NUL");
      }
    }
    return e.count;
  }

  // The long Make and Model texts come first in the data after the fixed
  // area; where they cannot be read, so is the start of the data unknown.
  void CheckTexts() {
    std::optional<uint32_t> make = CheckText(P::kMake, P::kTextArea);
    // Model follows Make, so its place is known only when Make's size is. A Make held in the value
    // word takes 0 bytes, and Model is then expected at kTextArea itself.
    std::optional<uint32_t> model =
        CheckText(P::kModel, make ? std::optional<uint64_t>(P::kTextArea + *make) : std::nullopt);
    // The sum is made in 64 bits because each count can be any 32-bit number.
    if (make && model) dataStart_ = uint64_t{P::kTextArea} + *make + *model;
  }

  // Reports a region beyond the end of the file. Where the layout says the
  // region belongs there, the file is cut short, and that is said once.
  void Outside(const std::string& what, uint64_t at, uint64_t bytes, bool byLayout) {
    // A region may end exactly at the end of the file: with 100 bytes, 10 bytes at 90 pass and 11
    // do not.
    if (at <= pic_.size && bytes <= pic_.size - at) return;
    if (byLayout) {
      CutShort(what, at, bytes);
      return;
    }
    Problem(what + " (bytes " + N(at) + " to " + N(at + bytes) + ") lies outside the file of " +
            N(pic_.size) + " bytes");
  }

  void CutShort(const std::string& what, uint64_t at, uint64_t bytes) {
    // Once one block lies past the end, those the layout puts after it do too, so only the first
    // is named.
    if (cutShort_) return;
    cutShort_ = true;
    Problem("file is cut short at " + N(pic_.size) + " bytes: " + what + " (bytes " + N(at) +
            " to " + N(at + bytes) + ") lies beyond its end");
  }

  // The test of Outside without a report, for callers that only need to know whether they can
  // read.
  bool Inside(uint64_t at, uint64_t bytes) const {
    return at <= pic_.size && bytes <= pic_.size - at;
  }

  // Where a block of the variable data area is: where the layout puts it,
  // else (the layout was lost before it) where the file says.
  uint64_t Place(const std::string& what, uint64_t actual) {
    if (!cursor_) return actual;
    // The layout's place is returned even when the file disagrees, so one wrong offset costs one
    // line and does not shift the checks after it: with the cursor at 5000, a value of 5004 is
    // reported and 5000 used.
    if (actual != *cursor_) Problem(what + " at " + N(actual) + ", expected " + N(*cursor_));
    return *cursor_;
  }

  // An array of count 32-bit numbers at `at`: reports the first entry that
  // is not expected(index), and how many more are wrong.
  template <typename F>
  void CheckArray(const std::string& what, uint64_t at, uint32_t count, F expected) {
    // The callers have already passed this region to Outside, so nothing is said again here.
    if (!Inside(at, 4ull * count)) return;
    Window w(pic_);
    uint32_t wrong = 0;
    std::string first;
    for (uint32_t n = 0; n < count; ++n) {
      const uint8_t* p = w.Get(static_cast<uint32_t>(at + 4ull * n), 4);
      if (p == nullptr) return;
      const uint64_t want = expected(n);
      // Counts each mismatch but words only the first: if entries 3, 7 and 9 are wrong, the line
      // names [3] and adds "(and 2 more)".
      if (Get32(p) != want && wrong++ == 0) {
        first = what + "[" + N(n) + "] is " + N(Get32(p)) + ", expected " + N(want);
      }
    }
    if (wrong > 1) first += " (and " + N(wrong - 1) + " more)";
    if (wrong > 0) Problem(first);
  }

  // Level 0: its rows, then the StripByteCounts array, then the StripOffsets
  // array. Returns where its data end.
  uint64_t Level0(const Geometry& g) {
    const uint16_t k = 0;
    const P::DirEntry& so = E(k, P::kStripOffsets);
    const P::DirEntry& sbc = E(k, P::kStripByteCounts);
    // A row is one bit per pixel, rounded up to whole bytes: 17 pixels take (17 + 7) / 8 = 3.
    const uint64_t r0 = (g.width + 7) / 8, h = g.length;
    const bool byLayout = cursor_.has_value();
    // A single row keeps its offset and byte count in the value words; its
    // two 4-byte arrays still stand where the layout puts them.
    const bool single = h == 1;
    uint64_t rowsAt = cursor_.value_or(0);
    bool rowsKnown = byLayout || h == 0;
    if (single) {
      rowsAt = Place(Field(k, P::kStripOffsets) + ": row", so.value);
      rowsKnown = true;
      Expect(k, P::kStripByteCounts, "value", sbc.value, static_cast<uint32_t>(r0));
    } else if (!byLayout && h > 0) {
      // With the layout lost, the first entry of the StripOffsets array tells where the rows
      // begin. If it cannot be read, the checks of rows and offsets are left out and the byte
      // counts are still checked.
      uint8_t first[4];
      rowsKnown = PictureFile::ReadAt(pic_, so.value, first, 4);
      if (rowsKnown) rowsAt = Get32(first);
    }
    if (rowsKnown) Outside(Level(k) + " rows", rowsAt, h * r0, byLayout);
    if (cursor_) *cursor_ += h * r0;

    // For a single row the directory holds no pointer to either array, so their places follow from
    // the row: 3 bytes at 1000 put the byte counts at 1003, the offsets at 1007 and the end at
    // 1011.
    const uint64_t sbcAt = single ? cursor_.value_or(rowsAt + r0)
                                  : Place(Field(k, P::kStripByteCounts) + ": array", sbc.value);
    Outside(Field(k, P::kStripByteCounts) + " array", sbcAt, 4 * h, byLayout);
    CheckArray(Field(k, P::kStripByteCounts), sbcAt, g.length, [&](uint32_t) { return r0; });
    if (cursor_) *cursor_ += 4 * h;

    const uint64_t soAt = single ? cursor_.value_or(sbcAt + 4)
                                 : Place(Field(k, P::kStripOffsets) + ": array", so.value);
    Outside(Field(k, P::kStripOffsets) + " array", soAt, 4 * h, byLayout);
    if (rowsKnown) {
      // Rows stand without gaps: with rows at 1000 and 3 bytes each, entry 2 must be 1006.
      CheckArray(Field(k, P::kStripOffsets), soAt, g.length,
                 [&](uint32_t n) { return rowsAt + n * r0; });
    }
    if (cursor_) *cursor_ += 4 * h;
    return soAt + 4 * h;
  }

  // Levels 1 to 5: planes 1, 2 and 3, then the StripOffsets array, then the
  // StripByteCounts array. Returns where its data end.
  uint64_t Reduced(uint16_t k, const Geometry& g) {
    const P::DirEntry& so = E(k, P::kStripOffsets);
    const P::DirEntry& sbc = E(k, P::kStripByteCounts);
    // For 17 by 10 pixels a plane is 10 * 3 = 30 bytes. Planes at 2000, 2030 and 2060 put the
    // offsets array at 2090, the byte counts at 2102 and the end at 2114.
    const uint64_t plane = uint64_t{g.length} * ((g.width + 7) / 8);
    const bool byLayout = cursor_.has_value();
    uint64_t planesAt = cursor_.value_or(0);
    bool planesKnown = byLayout;
    if (!byLayout) {
      uint8_t first[4];
      planesKnown = PictureFile::ReadAt(pic_, so.value, first, 4);
      if (planesKnown) planesAt = Get32(first);
    }
    if (planesKnown) Outside(Level(k) + " planes", planesAt, 3 * plane, byLayout);
    if (cursor_) *cursor_ += 3 * plane;

    const uint64_t soAt = Place(Field(k, P::kStripOffsets) + ": array", so.value);
    Outside(Field(k, P::kStripOffsets) + " array", soAt, 12, byLayout);
    if (planesKnown) {
      CheckArray(Field(k, P::kStripOffsets), soAt, P::kPlaneCount,
                 [&](uint32_t j) { return planesAt + j * plane; });
    }
    if (cursor_) *cursor_ += 12;

    const uint64_t sbcAt = Place(Field(k, P::kStripByteCounts) + ": array", sbc.value);
    Outside(Field(k, P::kStripByteCounts) + " array", sbcAt, 12, byLayout);
    CheckArray(Field(k, P::kStripByteCounts), sbcAt, P::kPlaneCount,
               [&](uint32_t) { return plane; });
    if (cursor_) *cursor_ += 12;

    // The planes are compared only when all three lie in the file; otherwise Outside has already
    // spoken.
    if (planesKnown && Inside(planesAt, 3 * plane)) CheckPlanesExclusive(k, g, planesAt);
    return sbcAt + 12;
  }

  // Each pixel of levels 1 to 5 has one tone, so at most one plane sets it.
  void CheckPlanesExclusive(uint16_t k, const Geometry& g, uint64_t planesAt) {
    const uint32_t rb = (g.width + 7) / 8;
    if (rb == 0 || g.length == 0) return;
    // Each plane has its own Window, since pointers into three rows are held at the same time.
    Window w[P::kPlaneCount] = {Window(pic_), Window(pic_), Window(pic_)};
    uint64_t clashes = 0;
    uint32_t firstRow = 0, firstColumn = 0;
    const uint64_t plane = uint64_t{g.length} * rb;
    for (uint32_t r = 0; r < g.length; ++r) {
      const uint8_t* row[P::kPlaneCount];
      for (uint16_t j = 0; j < P::kPlaneCount; ++j) {
        row[j] = w[j].Get(static_cast<uint32_t>(planesAt + j * plane + uint64_t{r} * rb),
                          static_cast<uint16_t>(rb));
        if (row[j] == nullptr) return;
      }
      for (uint32_t x = 0; x < g.width; ++x) {
        // Eight pixels at once where no two planes share a bit of the byte.
        const uint32_t byte = x >> 3;
        // Only bytes wholly inside the width are skipped. With 17 pixels, the last one is tested
        // alone and the 7 padding bits of its byte do not count.
        if ((x & 7) == 0 && x + 8 <= g.width &&
            ((row[0][byte] & row[1][byte]) | (row[0][byte] & row[2][byte]) |
             (row[1][byte] & row[2][byte])) == 0) {
          // The loop's own increment adds the eighth.
          x += 7;
          continue;
        }
        // The highest bit is the leftmost pixel: column 10 is mask 20H in byte 1.
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
        const int set =
            !!(row[0][x >> 3] & mask) + !!(row[1][x >> 3] & mask) + !!(row[2][x >> 3] & mask);
        // A pixel set in all three planes counts as one clash, like one set in two.
        if (set > 1 && clashes++ == 0) {
          firstRow = r;
          firstColumn = x;
        }
      }
    }
    if (clashes > 0) {
      Problem(Level(k) + ": " + N(clashes) + " pixel" + (clashes == 1 ? " is" : "s are") +
              " set in more than one plane (first at column " + N(firstColumn) + ", row " +
              N(firstRow) + ")");
    }
  }

  void CheckLayout() {
    // Empty when the space taken by Make or Model is unknown; level 0 then goes by the file's
    // offsets.
    cursor_ = dataStart_;
    for (uint16_t k = 0; k < P::kLevelCount; ++k) {
      if (!geometry_[k].known) {
        // The size of this level's data is unknown, so nothing after it can be placed by the
        // layout.
        cursor_.reset();
        continue;
      }
      const uint64_t end = k == 0 ? Level0(geometry_[0]) : Reduced(k, geometry_[k]);
      // A level followed by its own offsets gives the cursor a new start. If level 2 cannot be
      // used, level 3 goes by the file and levels 4 and 5 by the layout again.
      cursor_ = cursor_ ? *cursor_ : end;
    }
    // The description belongs right after the last level's data; with no cursor left, its place is
    // not compared but its text is still read.
    CheckText(P::kImageDescription, cursor_);
  }

  // Held by reference, so the picture must outlive the Checker and stay open during Run.
  const Picture& pic_;
  std::vector<std::string> problems_;
  bool directoryOk_[P::kLevelCount] = {};
  Geometry geometry_[P::kLevelCount];
  std::optional<uint64_t> dataStart_;
  std::optional<uint64_t> cursor_;
  bool cutShort_ = false;
};

}  // namespace

std::vector<std::string> Check(const Picture& picture) { return Checker(picture).Run(); }

FileReport CheckFile(const std::string& name) {
  FileReport report;
  const std::string shown = PictureFile::Shown(name);
  Picture picture;
  switch (PictureFile::Open(name, picture)) {
    case PictureFile::Opened::kCannotOpen:
      report.verdict = Verdict::kCannotOpen;
      report.lines.push_back(PictureFile::CannotOpen(name));
      return report;
    case PictureFile::Opened::kNotPicture:
      report.verdict = Verdict::kNotPicture;
      report.lines.push_back(shown + " is not a picture file");
      return report;
    case PictureFile::Opened::kOk:
      break;
  }
  const std::vector<std::string> problems = Check(picture);
  // The problems are finished strings, so the picture can be closed before they are put into the
  // report.
  PictureFile::Close(picture);
  if (problems.empty()) {
    // The verdict stays as FileReport sets it by default.
    report.lines.push_back(shown + ": sound picture file");
    return report;
  }
  report.verdict = Verdict::kProblems;
  for (const std::string& p : problems) report.lines.push_back(shown + ": " + p);
  // The total comes last, so three problems make four lines.
  report.lines.push_back(shown + ": " + N(problems.size()) +
                         (problems.size() == 1 ? " problem" : " problems"));
  return report;
}

}  // namespace PictureCheck
