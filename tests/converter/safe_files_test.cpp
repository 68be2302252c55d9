// What a run leaves on disk when it fails, with the real programs: a
// stopped conversion (Ctrl-C, a full disk, a missing temporary folder, an
// output that cannot be made) keeps the previous picture byte for byte and
// leaves no partial or temporary file, and says which file failed and why;
// a file called SWAPFILE that a program did not make is never touched.

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "picture/CreatePICfile.h"
#include "tests/common/Programs.h"
#include "tests/converter/ConverterTestKit.h"

namespace {

namespace fs = std::filesystem;
using converter_kit::Bytes;

const std::string kConverted =
    "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n                     Converting picture file...";

class SafeFiles : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(converter_kit::MakeProductDir(product_.path())); }

  // TIFF2Vor in the work folder with ZV set; fileSizeLimit > 0 makes every
  // write past that many bytes of a file come up short (a full disk).
  testfiles::RunOptions Options(uint64_t fileSizeLimit = 0) const {
    return {.cwd = work_.path(),
            .setEnv = {"ZV=" + product_.path().string()},
            .fileSizeLimit = fileSizeLimit};
  }
  converter_kit::RunResult Run(const std::vector<std::string>& args, uint64_t fileSizeLimit = 0) {
    return testfiles::RunProgram(TIFF2VOR_EXE, args, Options(fileSizeLimit));
  }
  // The previous picture that a failed run must leave as it is.
  void PutPrevious(const std::string& name) { converter_kit::WriteFile(work_ / name, previous_); }
  // The work folder holds exactly names; the temporary folder nothing.
  void ExpectLeft(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    EXPECT_EQ(converter_kit::List(work_.path()), names);
    EXPECT_TRUE(converter_kit::List(product_ / "TEMP").empty());
  }

  converter_kit::TempDir work_;
  converter_kit::TempDir product_;
  const Bytes previous_ = {'o', 'l', 'd', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
};

TEST_F(SafeFiles, ASuccessfulRunReplacesThePreviousPictureAndLeavesNoTemporary) {
  converter_kit::WriteLibtiff(work_ / "in.tif", {});
  PutPrevious("out.pic");
  const converter_kit::RunResult r = Run({"in.tif", "out.pic"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_EQ(r.err, kConverted);
  std::string errors;
  EXPECT_EQ(converter_kit::ReadLibtiff(work_ / "out.pic", errors).size(), 6u);
  EXPECT_EQ(errors, "");
  ExpectLeft({"in.tif", "out.pic"});
}

// Ctrl-C (and SIGTERM, SIGHUP) in the middle of writing: the process is
// frozen once its temporary output exists, sent the signal, and let go.
class Interrupted : public SafeFiles, public testing::WithParamInterface<int> {};

TEST_P(Interrupted, MidConversionKeepsThePreviousPicture) {
  converter_kit::WriteLibtiff(work_ / "in.tif", {.width = 4000, .length = 30000, .rowsPerStrip = 64});
  PutPrevious("out.pic");
  testfiles::Program child(TIFF2VOR_EXE, {"in.tif", "out.pic"}, Options());
  char temp[128];
  ASSERT_TRUE(CreatePICfile::TemporaryName("out.pic", static_cast<uint32_t>(child.pid()), 0, temp));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(work_ / temp) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(child.pid(), SIGSTOP);
  ASSERT_TRUE(fs::exists(work_ / temp)) << "caught while writing";
  kill(child.pid(), GetParam());
  kill(child.pid(), SIGCONT);
  const converter_kit::RunResult r = child.Wait();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, converter_kit::kWarningLine);
  EXPECT_EQ(converter_kit::ReadFile(work_ / "out.pic"), previous_);
  ExpectLeft({"in.tif", "out.pic"});
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A disk that fills up, as a file size limit.
TEST_F(SafeFiles, AFullDiskKeepsThePreviousPictureAndSaysWhy) {
  converter_kit::WriteLibtiff(work_ / "in.tif", {.width = 2000, .length = 1500});
  PutPrevious("out.pic");
  const converter_kit::RunResult r = Run({"in.tif", "out.pic"}, 200000);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, kConverted + "\r\nCannot write output file out.pic: File too large\r\n");
  EXPECT_EQ(r.out, converter_kit::kHaltLine);
  EXPECT_EQ(converter_kit::ReadFile(work_ / "out.pic"), previous_);
  ExpectLeft({"in.tif", "out.pic"});
}

TEST_F(SafeFiles, AMissingTemporaryFolderKeepsThePreviousPictureAndNamesTheFolder) {
  converter_kit::WriteLibtiff(work_ / "in.tif", {});
  PutPrevious("out.pic");
  fs::remove_all(product_ / "TEMP");
  const converter_kit::RunResult r = Run({"in.tif", "out.pic"});
  EXPECT_EQ(r.code, 1);
  const std::string head = kConverted + "\r\nCannot create temporary file in /";
  const std::string tail = "/TEMP/: No such file or directory\r\n";
  EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
  EXPECT_TRUE(r.err.ends_with(tail)) << r.err;
  EXPECT_EQ(r.out, converter_kit::kHaltLine);
  EXPECT_EQ(converter_kit::ReadFile(work_ / "out.pic"), previous_);
  fs::create_directory(product_ / "TEMP");
  ExpectLeft({"in.tif", "out.pic"});
}

struct OutputFailure {
  const char* name;
  std::string output;
  std::string line;  // after "Cannot create output file "
};
void PrintTo(const OutputFailure& f, std::ostream* os) { *os << f.name; }

class OutputFailures : public SafeFiles, public testing::WithParamInterface<OutputFailure> {};

TEST_P(OutputFailures, NameTheFileAndTheReason) {
  converter_kit::WriteLibtiff(work_ / "in.tif", {});
  fs::create_directory(work_ / "adir");
  converter_kit::WriteFile(work_ / "afile", previous_);
  const converter_kit::RunResult r = Run({"in.tif", GetParam().output});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, kConverted + "\r\nCannot create output file " + GetParam().line + "\r\n");
  EXPECT_EQ(r.out, converter_kit::kHaltLine);
  EXPECT_EQ(converter_kit::ReadFile(work_ / "afile"), previous_);
  EXPECT_TRUE(converter_kit::List(work_ / "adir").empty());
  ExpectLeft({"adir", "afile", "in.tif"});
}

const std::string kLongName = std::string(118, 'n') + ".pic";  // 122 characters

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputFailures,
    testing::Values(
        OutputFailure{"MissingFolder", "nodir/x.pic", "nodir/x.pic: No such file or directory"},
        OutputFailure{"BackslashFolder", "nodir\\x.pic", "nodir/x.pic: No such file or directory"},
        OutputFailure{"AFolder", "adir", "adir: Is a directory"},
        OutputFailure{"AFileAsFolder", "afile/x.pic", "afile/x.pic: Not a directory"},
        OutputFailure{"NoRoomForTheTemporaryName", kLongName,
                      kLongName + ": File name too long for its temporary name"}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder and an existing picture the program may not write: by their
// permissions, or for the superuser by read-only mounts, whose reason the
// message then gives.
TEST_F(SafeFiles, NoPermissionNamesTheFileAndTheReason) {
  converter_kit::WriteLibtiff(work_ / "in.tif", {});
  fs::create_directory(work_ / "locked");
  converter_kit::WriteFile(work_ / "readonly.pic", previous_);
  for (const char* output : {"locked/x.pic", "readonly.pic"}) {
    const std::optional<testfiles::ReadOnlyOutcome> r = testfiles::RunWithReadOnly(
        TIFF2VOR_EXE, {"in.tif", output}, {work_ / "locked", work_ / "readonly.pic"}, Options());
    if (!r) GTEST_SKIP() << "this user writes through permissions, and no mount namespace is made";
    EXPECT_EQ(r->outcome.code, 1);
    EXPECT_EQ(r->outcome.err,
              kConverted + "\r\nCannot create output file " + output + ": " + r->reason + "\r\n");
    EXPECT_EQ(r->outcome.out, converter_kit::kHaltLine);
  }
  EXPECT_EQ(converter_kit::ReadFile(work_ / "readonly.pic"), previous_);
  EXPECT_TRUE(converter_kit::List(work_ / "locked").empty());
  ExpectLeft({"in.tif", "locked", "readonly.pic"});
}

// A SWAPFILE of the user's own in the folder where the programs that keep
// memory blocks run: left as it was, by a conversion, by vorsetup and by a
// batch.
TEST_F(SafeFiles, AUsersSwapFileSurvivesTheProgramsThatSwap) {
  const Bytes mine(50000, 'm');
  converter_kit::WriteFile(work_ / "SWAPFILE", mine);
  converter_kit::WriteLibtiff(work_ / "in.tif", {});
  const converter_kit::RunResult r = Run({"in.tif", "out.pic"});
  EXPECT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_EQ(converter_kit::ReadFile(work_ / "SWAPFILE"), mine);

  fs::create_directory(work_ / "zv");
  EXPECT_EQ(testfiles::RunProgram(VORSETUP_EXE, {"create", "zv"}, {.cwd = work_.path()}).code, 0);
  EXPECT_EQ(converter_kit::ReadFile(work_ / "SWAPFILE"), mine);

  testfiles::RunOptions batch = Options();
  const testfiles::Outcome converted =
      testfiles::RunProgram(VORCONVERT_EXE, {"-q", "-o", "batch", "in.tif"}, batch);
  EXPECT_EQ(converted.code, 0) << converted.err;
  EXPECT_EQ(converter_kit::ReadFile(work_ / "SWAPFILE"), mine);
  ExpectLeft({"SWAPFILE", "batch", "in.tif", "out.pic", "zv"});
}

TEST(TemporaryNames, FollowTheOutputsFolderAndName) {
  char name[128];
  ASSERT_TRUE(CreatePICfile::TemporaryName("pics/out.pic", 4321, 0, name));
  EXPECT_STREQ(name, "pics/.out.pic.4321.0.tmp");
  ASSERT_TRUE(CreatePICfile::TemporaryName("a\\b\\X.PIC", 7, 12, name));
  EXPECT_STREQ(name, "a\\b\\.X.PIC.7.12.tmp");
  ASSERT_TRUE(CreatePICfile::TemporaryName("x", 1, 0, name));
  EXPECT_STREQ(name, ".x.1.0.tmp");
  EXPECT_FALSE(CreatePICfile::TemporaryName(kLongName, 123456, 0, name)) << "never cut short";

  using CreatePICfile::IsTemporaryName;
  EXPECT_TRUE(IsTemporaryName(".out.pic.4321.0.tmp", "pics/out.pic", 4321));
  EXPECT_TRUE(IsTemporaryName(".out.pic.4321.17.tmp", "out.pic", 4321));
  EXPECT_FALSE(IsTemporaryName(".out.pic.4321.0.tmp", "out.pic", 432));
  EXPECT_FALSE(IsTemporaryName(".out.pic.4321..tmp", "out.pic", 4321));
  EXPECT_FALSE(IsTemporaryName(".out.pic.4321.x.tmp", "out.pic", 4321));
  EXPECT_FALSE(IsTemporaryName(".other.pic.4321.0.tmp", "out.pic", 4321));
  EXPECT_FALSE(IsTemporaryName("out.pic", "out.pic", 4321));
}

}  // namespace
