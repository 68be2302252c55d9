/*
 * Supplies the inspector's tests with picture files and runs the checker, the writer and the
 * program on them. A picture comes either from Assemble, which computes each offset itself, or
 * from Convert, which writes a TIFF and passes it through the real writer; the two ways share no
 * layout code beyond the constants and the entry encoder. Bytes reach the checker through a file
 * in the test's own folder, and its findings come back as lines of text, with an empty list for a
 * sound file. SetUp must have made the "tmp" folder before Convert runs, and Convert also
 * overwrites the program-wide temporary directory setting.
 */
#include "tests/picinspect/PicinspectTestKit.h"

#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "database/Install.h"
#include "picture/CreatePICfile.h"
#include "system/LittleEndian.h"
#include "system/System.h"
#include "inspect/PictureCheck.h"
#include "inspect/PictureFile.h"

namespace picinspect_kit {

namespace P = CreatePICfile;

Bitmap RandomBitmap(uint32_t w, uint32_t h, uint32_t seed) {
  return Bitmap::Patches(w, h, seed, 9, 7, 17, 29);
}

ToneLevel ToneLevel::Random(uint32_t w, uint32_t h, uint32_t seed) {
  ToneLevel t;
  t.width = w;
  t.length = h;
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < w * h; ++i)
    t.tone.push_back(static_cast<uint8_t>(i < 4 ? i : rng() % 4));
  return t;
}

Bitmap ToneLevel::Plane(int j) const {
  Bitmap b = Bitmap::Filled(width, length, 0);
  for (uint32_t y = 0; y < length; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Tone 0 matches no plane and each other tone matches exactly one, so no pixel is set in two
      // planes.
      if (tone[size_t{y} * width + x] == j + 1) b.Set(x, y);
    }
  }
  return b;
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return LittleEndian::Get32(b.data() + at);
}
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  LittleEndian::Put16(b.data() + at, v);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  LittleEndian::Put32(b.data() + at, v);
}

namespace {

void Append32(std::vector<uint8_t>& b, uint32_t v) {
  b.resize(b.size() + 4);
  Put32(b, b.size() - 4, v);
}

// A text's entry: count and value word; a long text is appended to b.
struct TextEntry {
  // The value word holds either the characters themselves or the file offset of the text,
  // depending on the count.
  uint32_t count = 1, value = 0;
};
TextEntry PlaceText(const std::string& text, std::vector<uint8_t>& b) {
  TextEntry e;
  e.count = static_cast<uint32_t>(text.size() + 1);
  if (e.count <= P::kInlineTextMax) {
    // The first character goes into the lowest byte: "Ab" gives 0x41 + 0x62 * 256 = 25153, and the
    // bytes left at zero serve as the NUL. The cast to uint8_t keeps a character above 7FH from
    // spreading its sign over the upper bytes.
    for (size_t i = 0; i < text.size(); ++i) e.value |= uint32_t{uint8_t(text[i])} << (8 * i);
    return e;
  }
  e.value = static_cast<uint32_t>(b.size());
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  return e;
}

}  // namespace

// Each part is appended at the current end of b, so the order of the steps is the file layout:
// header block, resolutions, shared arrays, make and model, level 0, levels 1 to 5, description.
// The directories are filled in last, when all offsets are known.
std::vector<uint8_t> Assemble(const HandPicture& pic) {
  std::vector<uint8_t> b(P::kHeaderSize, 0);
  b[0] = b[1] = 'I';
  Put16(b, 2, 42);
  Put32(b, 4, 8);
  // Two fractions of 8 bytes per level, 300/1 for level 0 and 64/1 for the others. Level k's pair
  // starts at 1484 + 16 * k, which the directory values below rely on.
  for (int k = 0; k < 6; ++k) {
    Append32(b, k == 0 ? 300 : 64);
    Append32(b, 1);
    Append32(b, k == 0 ? 300 : 64);
    Append32(b, 1);
  }
  // Six bytes make three little-endian 16-bit ones. The two arrays land at 1580 and 1586, right
  // after the 96 bytes of resolutions.
  for (int i = 0; i < 6; ++i) b.push_back(i % 2 == 0 ? 1 : 0);  // BitsPerSample 1, 1, 1
  for (int i = 0; i < 6; ++i) b.push_back(i % 2 == 0 ? 1 : 0);  // Compression 1, 1, 1
  const TextEntry make = PlaceText(pic.make, b);
  const TextEntry model = PlaceText(pic.model, b);

  // Level 0: rows, StripByteCounts, StripOffsets.
  uint32_t w[6], h[6], so[6], sbc[6];
  w[0] = pic.level0.width;
  h[0] = pic.level0.length;
  const uint32_t r0 = pic.level0.RowBytes();
  // Taken before the rows are appended, as it is the offset of the first one. Row y then starts at
  // rows + y * r0.
  const uint32_t rows = static_cast<uint32_t>(b.size());
  b.insert(b.end(), pic.level0.bytes.begin(), pic.level0.bytes.end());
  sbc[0] = static_cast<uint32_t>(b.size());
  for (uint32_t y = 0; y < h[0]; ++y) Append32(b, r0);
  so[0] = static_cast<uint32_t>(b.size());
  for (uint32_t y = 0; y < h[0]; ++y) Append32(b, rows + y * r0);
  // The arrays above are still written, so they stay in the file although no entry points at them.
  if (h[0] == 1) {  // the one row's offset and count stand in the value words
    so[0] = rows;
    sbc[0] = r0;
  }
  for (int k = 1; k < 6; ++k) {
    const ToneLevel& t = pic.reduced[k - 1];
    w[k] = t.width;
    h[k] = t.length;
    // The three planes stand one after the other, then their offsets, then their byte counts.
    // Level 0 has its two arrays the other way round.
    const uint32_t start = static_cast<uint32_t>(b.size());
    uint32_t plane = 0;
    for (int j = 0; j < 3; ++j) {
      const Bitmap bits = t.Plane(j);
      plane = static_cast<uint32_t>(bits.bytes.size());
      b.insert(b.end(), bits.bytes.begin(), bits.bytes.end());
    }
    so[k] = static_cast<uint32_t>(b.size());
    for (uint32_t j = 0; j < 3; ++j) Append32(b, start + j * plane);
    sbc[k] = static_cast<uint32_t>(b.size());
    for (int j = 0; j < 3; ++j) Append32(b, plane);
  }
  const TextEntry description = PlaceText(pic.description, b);

  for (uint16_t k = 0; k < 6; ++k) {
    const bool r = k > 0;
    // Row i holds the count and value word for P::kEntries[i], so the rows must keep that table's
    // order. Three 16-bit values do not fit the 4-byte value word, which is why levels 1 to 5
    // carry the offsets 1580 and 1586 where level 0 carries the value 1.
    const uint32_t values[20][2] = {
        {1, r ? 2u : 1u},
        {1, w[k]},
        {1, h[k]},
        {r ? 3u : 1u, r ? 1580u : 1u},
        {r ? 3u : 1u, r ? 1586u : 1u},
        {1, 0},
        {1, 1},
        {description.count, description.value},
        {make.count, make.value},
        {model.count, model.value},
        {r ? 3u : h[0], so[k]},
        {1, 1},
        {1, r ? 3u : 1u},
        {1, r ? h[k] : 1u},
        {r ? 3u : h[0], sbc[k]},
        {1, 0},
        {1, 1},
        {1, 1484u + 16 * k},
        {1, 1492u + 16 * k},
        {1, r ? 2u : 1u},
    };
    const uint32_t d = P::DirectoryOffset(k);
    Put16(b, d, 20);
    for (uint16_t i = 0; i < 20; ++i) {
      TIFFdef::EncodeEntry({P::kEntries[i].tag, P::kEntries[i].type, values[i][0], values[i][1]},
                           b.data() + P::EntryOffset(k, i));
    }
    // The link follows the 2-byte entry count and 20 entries of 12 bytes: 2 + 240 = 242. Zero ends
    // the chain at level 5.
    Put32(b, d + 242, k < 5 ? P::DirectoryOffset(k + 1) : 0);
  }
  return b;
}

// The checker's tests expect messages with numbers taken from this content, such as 25153 for
// "Ab", 8 bytes for "Model 7" and 2 bytes for a row of 13 pixels. Changing it means changing them
// too.
HandPicture SamplePicture() {
  HandPicture p;
  p.level0 = RandomBitmap(13, 2, 7);
  p.reduced[0] = ToneLevel::Random(9, 5, 1);
  p.reduced[1] = ToneLevel::Random(6, 3, 2);
  p.reduced[2] = ToneLevel::Random(5, 2, 3);
  p.reduced[3] = ToneLevel::Random(0, 0, 4);
  p.reduced[4] = ToneLevel::Random(17, 1, 5);
  p.description = "A sample page";
  p.make = "Ab";
  p.model = "Model 7";
  return p;
}

bool DecodePng(const std::string& path, Gray& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, so it has to be set before the first
  // reading call.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.length = png_get_image_height(png, info);
  out.bitDepth = png_get_bit_depth(png, info);
  out.colorType = png_get_color_type(png, info);
  out.pixels.assign(size_t{out.width} * out.length, 0);
  // Other formats leave the pixels at zero and the result is still true, so a caller must look at
  // bitDepth and colorType before it trusts the pixels.
  if (out.bitDepth == 8 && out.colorType == PNG_COLOR_TYPE_GRAY) {
    for (uint32_t y = 0; y < out.length; ++y)
      png_read_row(png, out.pixels.data() + size_t{y} * out.width, nullptr);
    png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}

void InspectTest::SetUp() { std::filesystem::create_directory(dir_ / "tmp"); }

void InspectTest::WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
  testfiles::WriteFile(Path(name), bytes);
}

std::vector<uint8_t> InspectTest::ReadFile(const std::string& name) const {
  return testfiles::ReadFile(Path(name));
}

std::vector<std::string> InspectTest::CheckFile(const std::string& name) const {
  const std::string path = Path(name);
  PictureFile::Picture picture;
  if (PictureFile::Open(path, picture) != PictureFile::Opened::kOk) {
    // A file that is refused at opening yields a line as well, so callers may take an empty list
    // to mean sound.
    return {"(not opened as a picture file)"};
  }
  std::vector<std::string> problems = PictureCheck::Check(picture);
  PictureFile::Close(picture);
  return problems;
}

std::vector<std::string> InspectTest::CheckBytes(const std::vector<uint8_t>& bytes) const {
  WriteFile("check.pic", bytes);
  return CheckFile("check.pic");
}

namespace {

struct Conversion {
  std::string in, out, description, make, model, tempDir;
  bool halftoned = false;
  uint16_t stripBytes = 0, width = 0, length = 0;
  int32_t stripOffset = 0;
};

// The span includes the closing NUL and borrows the string's memory, so the string must outlive
// it.
std::span<const char> Text(const std::string& s) { return {s.c_str(), s.size() + 1}; }

void ConvertBody(const Conversion& c) {
  std::span<char> temp = Install::TempDirectory();
  std::memset(temp.data(), 0, temp.size());
  // The field is cleared first and at most size - 1 characters are copied, so a NUL always remains
  // at the end.
  std::memcpy(temp.data(), c.tempDir.c_str(), std::min(c.tempDir.size(), temp.size() - 1));
  CreatePICfile::WritePICfile(Text(c.in), Text(c.out), c.halftoned, Text(c.description),
                              Text(c.make), Text(c.model), 0, c.stripBytes, c.width, c.length,
                              c.stripOffset);
}

}  // namespace

int InspectTest::Convert(const Bitmap& image, const std::string& out,
                         const std::string& description, const std::string& make,
                         const std::string& model, bool halftoned) {
  Conversion c;
  c.in = Path("in.tif");
  c.out = Path(out);
  c.description = description;
  c.make = make;
  c.model = model;
  c.halftoned = halftoned;
  c.tempDir = Path("tmp") + "/";
  // ConvertBody would cut a name that is too long without a word, and the writer would then look
  // in another folder.
  EXPECT_LT(c.tempDir.size(), Install::kNameFieldSize);
  c.width = static_cast<uint16_t>(image.width);
  c.length = static_cast<uint16_t>(image.length);

  const std::optional<testfiles::Strips> strips =
      testfiles::WriteBilevelTiff(c.in, image, PHOTOMETRIC_MINISWHITE);
  // No exit code of a good run: callers that expect 0 fail here too.
  if (!strips) return -1;
  c.stripOffset = static_cast<int32_t>(strips->offsets[0]);
  c.stripBytes = static_cast<uint16_t>(strips->byteCounts[0]);

  const char* argv[] = {"picinspect_tests", nullptr};
  return System::Run(1, argv, [&c] { ConvertBody(c); });
}

Outcome InspectTest::Run(const std::vector<std::string>& args) const {
  return testfiles::RunProgram(PICINSPECT_PATH, args, {.cwd = dir_});
}

}  // namespace picinspect_kit
