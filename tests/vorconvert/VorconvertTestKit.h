// Helpers of the vorconvert tests: a product folder, input files made by
// libtiff's own tools and ImageMagick, runs of the real programs, and the
// reference route (tiffcp to an uncompressed Intel-order page with one row
// per strip, then TIFF2Vor) that every picture is compared with.

#ifndef TIFF2VOR_TESTS_VORCONVERT_VORCONVERTTESTKIT_H_
#define TIFF2VOR_TESTS_VORCONVERT_VORCONVERTTESTKIT_H_

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gallery/BatchReport.h"
#include "tests/common/Programs.h"
#include "tests/common/TestFiles.h"

namespace vorconvert_kit {

namespace fs = std::filesystem;
using testfiles::Bytes;
using testfiles::ReadFile;
using testfiles::TempDir;

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs program with args in cwd, ZV set to zv (unset when empty), and
// waits for it (through the shared runner); a signal's end is 128 + it.
RunResult Run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
              const std::string& zv);

// Starts vorconvert in a process group of its own (as a shell starts a
// foreground job).
std::unique_ptr<testfiles::Program> Start(const std::vector<std::string>& args, const fs::path& cwd,
                                          const std::string& zv);

// Runs a tool found on PATH (argv[0] its name) with the rest of argv as its
// arguments, in cwd; true when it exits with 0.
bool Tool(const std::vector<std::string>& argv, const fs::path& cwd);

// Why a test that needs these outside tools cannot run: "convert
// (ImageMagick) is not installed; scripts/setup.sh installs it" for the
// first one not found on PATH; "" when all are there. A test skips with it:
//   if (const std::string why = vorconvert_kit::Missing({"convert"}); !why.empty()) GTEST_SKIP() << why;
std::string Missing(const std::vector<std::string>& tools);

// A product folder made by vorsetup, shared by a test suite.
class Product {
 public:
  Product();
  const std::string& zv() const { return zv_; }
  fs::path temp() const { return dir_.path() / "TEMP"; }
  bool ok() const { return ok_; }

 private:
  TempDir dir_;
  std::string zv_;
  bool ok_ = false;
};

// The product folder of the whole test program.
const Product& SharedProduct();

// Writes a TIFF file with libtiff: one directory per page, uncompressed,
// rows from a seeded pattern (bilevel) or from the samples given.
struct PageSpec {
  uint32_t width = 64;
  uint32_t length = 16;
  uint32_t subfileType = 0;  // NewSubfileType
  uint16_t bits = 1;
  uint16_t samples = 1;
  uint16_t photometric = 0;
  uint32_t seed = 1;
  std::vector<uint8_t> data;       // when not empty: the rows as stored
  std::vector<uint16_t> colormap;  // palette: red, green, blue maps one after another
  std::string description;
};
bool WriteTiff(const fs::path& path, const std::vector<PageSpec>& pages);

// A document-like bilevel page, uncompressed, from samplepage.
bool SamplePage(const fs::path& out, uint32_t width, uint32_t length, uint32_t seed,
                bool minIsBlack = false);

// The reference picture of directory dir (from 0) of in.
Bytes Reference(const Product& product, const fs::path& in, int dir, const fs::path& scratch);

// vorconvert's and the tools' paths.
std::string Vorconvert();
std::string Tiff2Vor();

// Every file below dir (relative names), sorted.
std::vector<std::string> Tree(const fs::path& dir);

// The page ends of the report file at path, in its order; a report that
// does not read fails the calling test.
std::vector<BatchReport::PageEnd> ReadEnds(const fs::path& path);

}  // namespace vorconvert_kit

#endif  // TIFF2VOR_TESTS_VORCONVERT_VORCONVERTTESTKIT_H_
