// Inputs that once found a fault, run through the normal build: each must
// end as the table says, with its message and exit code 1 (or convert).

#include <gtest/gtest.h>

#include <string>

#include "converter/TIFF2Vorlan.h"
#include "tests/hardening/HardeningTestKit.h"

namespace {

namespace fs = hardening_kit::fs;

struct Finding {
  const char* file;  // in fixtures/conversion
  int code;
  const char* screen;  // what the screen must end with
  const char* what;    // the fault it found
};

const Finding kConversionFindings[] = {
    {"description-cut-by-end.tif", 1, "Cannot read text field",
     "a description cut off by the end of the file was taken as a shorter text"},
};

TEST(Findings, ConversionInputs) {
  hardening_kit::TempDir work;
  hardening_kit::TempDir product;
  ASSERT_TRUE(hardening_kit::MakeProductDir(product.path()));
  for (const Finding& f : kConversionFindings) {
    SCOPED_TRACE(std::string(f.file) + ": " + f.what);
    const fs::path input = fs::path(FIXTURES_DIR) / "conversion" / f.file;
    ASSERT_TRUE(fs::exists(input));
    const hardening_kit::RunResult r = hardening_kit::RunInProcess(
        work.path(), product.path(), {"TIFF2Vor", input.string(), "out.pic"}, TIFF2Vorlan::Main);
    EXPECT_EQ(r.code, f.code) << r.out;
    const std::string screen = f.screen;
    EXPECT_TRUE(r.err.size() >= screen.size() &&
                r.err.compare(r.err.size() - screen.size(), screen.size(), screen) == 0)
        << "screen: " << r.err;
    EXPECT_FALSE(fs::exists(work / "SWAPFILE"));
  }
}

}  // namespace
