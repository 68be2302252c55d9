// Every file operation of a conversion, made to fail in turn: the setup's
// Install.DB, the swap file, the input, the output and the temporary file.
// For each kind of failure and each N from 1 to the number of operations of
// that kind in a conversion, the Nth fails once; the run must end either in
// success with exactly the bytes of the fault-free run, or in a stop with
// exit code 1 that leaves the previous picture as it was and no temporary
// file; SWAPFILE must be gone afterwards. A full disk, where
// every write from the Nth on comes up short, is swept the same way.

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "converter/TIFF2Vorlan.h"
#include "tests/hardening/HardeningTestKit.h"

namespace {

using hardening_kit::Bytes;
namespace fs = hardening_kit::fs;
using platform::faults::Kind;

class ConversionFaults : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    product_ = new hardening_kit::TempDir;
    pages_ = new hardening_kit::TempDir;
    ready_ = hardening_kit::MakeProductDir(product_->path()) &&
             // Several loads of level 0 (1.35 MB: copied in loads of 512 KB, read
             // back in loads of 128 KB), two runs through the temporary file,
             // a description written at the end of the picture.
             hardening_kit::MakeSamplePage(*pages_ / "page.tif", {"--width", "1200", "--length", "9000"}) &&
             hardening_kit::MakeSamplePage(*pages_ / "inverted.tif",
                                  {"--width", "333", "--length", "75", "--rows-per-strip", "75",
                                   "--min-is-black", "--seed", "7"});
  }
  static void TearDownTestSuite() {
    delete product_;
    delete pages_;
  }
  void SetUp() override { ASSERT_TRUE(ready_) << "vorsetup or samplepage failed"; }

  // Over a previous picture, which a run that stops must leave as it was.
  hardening_kit::RunResult Convert(const std::string& page) {
    hardening_kit::WriteFile(work_ / "out.pic", kPrevious);
    hardening_kit::EmptyFolder(product_->path() / "TEMP");
    return hardening_kit::RunInProcess(work_.path(), product_->path(),
                              {"TIFF2Vor", (pages_->path() / page).string(), "out.pic"},
                              TIFF2Vorlan::Main);
  }

  // Sweeps every kind over every operation of one conversion of page.
  void Sweep(const std::string& page) {
    const hardening_kit::RunResult clean = Convert(page);
    ASSERT_EQ(clean.code, 0) << clean.err << clean.out;
    const Bytes reference = hardening_kit::ReadFile(work_ / "out.pic");
    ASSERT_FALSE(reference.empty());

    for (const hardening_kit::FaultPlan& plan : hardening_kit::kFaultPlans) {
      const Kind kind = plan.kind;
      const uint32_t operations = hardening_kit::CountOperations(kind, [&] { Convert(page); });
      EXPECT_GT(operations, 0u) << hardening_kit::KindName(kind);
      uint32_t stops = 0;
      uint32_t unharmed = 0;
      // One beyond the last: nothing fires and the run is the clean one.
      for (uint32_t n = 1; n <= operations + 1; ++n) {
        SCOPED_TRACE(hardening_kit::PlanName(plan) + " at operation " + std::to_string(n));
        platform::faults::Arm(kind, n, plan.sticky);
        const hardening_kit::RunResult r = Convert(page);
        const bool fired = platform::faults::Fired();
        platform::faults::Disarm();

        EXPECT_EQ(fired, n <= operations);
        EXPECT_FALSE(fs::exists(work_ / "SWAPFILE")) << "SWAPFILE left behind";
        if (r.code == 0) {
          ++unharmed;
          EXPECT_TRUE(hardening_kit::ReadFile(work_ / "out.pic") == reference)
              << "a run that succeeded wrote other bytes than the fault-free run";
          EXPECT_TRUE(hardening_kit::List(product_->path() / "TEMP").empty())
              << "a run that succeeded left its temporary file";
        } else {
          ++stops;
          EXPECT_EQ(r.code, 1) << r.out;
          EXPECT_LE(n, operations) << "the fault-free run stopped";
          EXPECT_TRUE(hardening_kit::ReadFile(work_ / "out.pic") == kPrevious)
              << "a run that stopped changed the previous picture";
          EXPECT_EQ(hardening_kit::List(work_.path()), std::vector<std::string>{"out.pic"})
              << "a run that stopped left a temporary output";
          EXPECT_TRUE(hardening_kit::List(product_->path() / "TEMP").empty())
              << "a run that stopped left its temporary file";
        }
        if (HasFailure()) return;
      }
      std::cout << "[ sweep    ] " << page << ": " << operations << " operations, "
                << hardening_kit::PlanName(plan) << ": " << stops << " stopped, " << unharmed
                << " succeeded with the same bytes\n";
    }
  }

  const Bytes kPrevious = {'o', 'l', 'd'};
  hardening_kit::TempDir work_;
  static hardening_kit::TempDir* product_;
  static hardening_kit::TempDir* pages_;
  static bool ready_;
};

hardening_kit::TempDir* ConversionFaults::product_ = nullptr;
hardening_kit::TempDir* ConversionFaults::pages_ = nullptr;
bool ConversionFaults::ready_ = false;

TEST_F(ConversionFaults, PageInStrips) { Sweep("page.tif"); }

TEST_F(ConversionFaults, InvertedPageInOneStrip) { Sweep("inverted.tif"); }

}  // namespace
