/*
 * Gives the tests their program runs, TIFF inputs and reference pictures, with processes handled
 * by the shared testfiles runner and arguments passed as lists. Where builds the folder and ZV
 * settings for both Run and Start, so the two treat ZV alike. Outside tools are looked up by
 * OnPath, which Tool uses to run them and Missing to tell whether they are there. Reference sends
 * one TIFF directory through tiffcp and then Tiff2Vor, and returns empty bytes when either step
 * fails.
 */
#include "tests/vorconvert/VorconvertTestKit.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace vorconvert_kit {

namespace {

testfiles::RunOptions Where(const fs::path& cwd, const std::string& zv) {
  testfiles::RunOptions options;
  options.cwd = cwd;
  // An empty zv asks for the variable to be removed, which a program can tell apart from one set
  // to an empty string.
  if (zv.empty()) {
    options.unsetEnv = {"ZV"};
  } else {
    options.setEnv = {"ZV=" + zv};
  }
  return options;
}

// The first file of that name in a folder of PATH; the name itself when
// none is, so that running it fails.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  // Walks the entries between colons: for "a:b" start is 0, then 2, then 4, which is past the size
  // of 3 and ends the loop. An unset PATH leaves one empty entry, which is skipped below.
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
    // An empty entry is passed over; joined with the name it would be a relative path and test the
    // current folder.
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return name;
}

}  // namespace

RunResult Run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
              const std::string& zv) {
  const testfiles::Outcome o = testfiles::RunProgram(program, args, Where(cwd, zv));
  // A signal's number is moved above 128 so that one int carries both kinds of end: signal 11
  // gives 139.
  return RunResult{o.signal != 0 ? 128 + o.signal : o.code, o.out, o.err};
}

std::unique_ptr<testfiles::Program> Start(const std::vector<std::string>& args, const fs::path& cwd,
                                          const std::string& zv) {
  testfiles::RunOptions options = Where(cwd, zv);
  // With a group of its own, the program and its children can be signalled together without
  // reaching the test program.
  options.ownGroup = true;
  return std::make_unique<testfiles::Program>(Vorconvert(), args, options);
}

bool Tool(const std::vector<std::string>& argv, const fs::path& cwd) {
  testfiles::RunOptions options;
  options.cwd = cwd;
  // argv must hold at least the tool's name, as the copy starts at its second element.
  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  return testfiles::RunProgram(OnPath(argv.front()), args, options).code == 0;
}

std::string Missing(const std::vector<std::string>& tools) {
  static const std::pair<const char*, const char*> kPackages[] = {{"convert", "ImageMagick"},
                                                                  {"parallel", "GNU parallel"},
                                                                  {"tiffcp", "libtiff-tools"},
                                                                  {"tiffset", "libtiff-tools"},
                                                                  {"chromium", "chromium"}};
  for (const std::string& tool : tools) {
    // OnPath hands back the bare name when it finds nothing, so a different result means the tool
    // is there. This relies on tools being given as plain names, not as paths.
    if (OnPath(tool) != tool) continue;
    std::string what = tool;
    for (const auto& [name, package] : kPackages) {
      // The package is added only where its name differs from the tool's: "convert (ImageMagick)",
      // but just "chromium". A tool that is not in the table is reported by its name alone.
      if (tool == name && tool != package) what += std::string(" (") + package + ")";
    }
    return what + " is not installed; scripts/setup.sh installs it";
  }
  return "";
}

Product::Product() {
  zv_ = dir_.path().string();
  ok_ = testfiles::MakeProductDir(dir_.path());
}

const Product& SharedProduct() {
  // The initialization of a local static runs once, at the first call, so all callers share one
  // folder and the cost of making it. A failed setup is kept as well, and shows in ok().
  static const Product* product = new Product;
  return *product;
}

bool WriteTiff(const fs::path& path, const std::vector<PageSpec>& pages) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return false;
  bool ok = true;
  for (const PageSpec& p : pages) {
    // The tags are set anew for each page, since TIFFWriteDirectory closes the current directory
    // and begins an empty one. They must be in place before the page's first scanline.
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, p.subfileType);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
    if (!p.description.empty()) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, p.description.c_str());
    if (!p.colormap.empty()) {
      const size_t n = p.colormap.size() / 3;
      TIFFSetField(tif, TIFFTAG_COLORMAP, p.colormap.data(), p.colormap.data() + n,
                   p.colormap.data() + 2 * n);
    }
    // Samples are packed without gaps and the row is rounded up to a byte: 10 pixels of 3 samples
    // at 8 bits take 30 bytes, 10 bilevel pixels take 2. Given data must hold length times this
    // many bytes.
    const size_t rowBytes = (static_cast<size_t>(p.width) * p.samples * p.bits + 7) / 8;
    std::vector<uint8_t> row(rowBytes);
    // The pattern starts again from each page's own seed, so pages of equal shape and seed have
    // equal rows, wherever they stand in the file.
    uint32_t state = p.seed;
    for (uint32_t y = 0; y < p.length && ok; ++y) {
      for (size_t i = 0; i < rowBytes; ++i) {
        if (!p.data.empty()) {
          row[i] = p.data[y * rowBytes + i];
        } else {
          state = state * 1664525u + 1013904223u;
          row[i] = static_cast<uint8_t>(state >> 24);
        }
      }
      ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    // After a failed row no further row or directory is written, yet the loop still runs out and
    // the file is closed below.
    ok = ok && TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  return ok;
}

bool SamplePage(const fs::path& out, uint32_t width, uint32_t length, uint32_t seed,
                bool minIsBlack) {
  std::vector<std::string> args{
      out.string(),           "--width", std::to_string(width), "--length",
      std::to_string(length), "--seed",  std::to_string(seed)};
  if (minIsBlack) args.push_back("--min-is-black");
  testfiles::RunOptions options;
  // The program runs in out's folder, so out should be an absolute path; a relative one with a
  // folder in it would be resolved from there.
  options.cwd = out.parent_path();
  return testfiles::RunProgram(SAMPLEPAGE_EXE, args, options).code == 0;
}

Bytes Reference(const Product& product, const fs::path& in, int dir, const fs::path& scratch) {
  const fs::path flat = scratch / "reference.tif";
  const fs::path picture = scratch / "reference.pic";
  fs::remove(flat);
  fs::remove(picture);
  if (!Tool({"tiffcp", "-c", "none", "-L", "-s", "-r", "1", "-f", "msb2lsb",
             in.string() + "," + std::to_string(dir), flat.string()},
            scratch)) {
    return {};
  }
  const RunResult r = Run(Tiff2Vor(), {flat.string(), picture.string()}, scratch, product.zv());
  if (r.code != 0) return {};
  return ReadFile(picture);
}

std::string Vorconvert() { return VORCONVERT_EXE; }
std::string Tiff2Vor() { return TIFF2VOR_EXE; }

std::vector<std::string> Tree(const fs::path& dir) { return testfiles::Tree(dir); }

std::vector<BatchReport::PageEnd> ReadEnds(const fs::path& path) {
  std::ifstream in(path);
  std::vector<BatchReport::PageEnd> ends;
  size_t line = 0;
  std::string error;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot stand
  // in a function that returns one. The test is marked failed and goes on with whatever ends were
  // read.
  EXPECT_TRUE(BatchReport::Read(in, ends, line, error)) << error;
  return ends;
}

}  // namespace vorconvert_kit
