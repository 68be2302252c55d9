// The product folder as a batch meets it, run as real processes: each
// setup fault stops the batch before its first page with one line, the
// problem and its fix in Linux terms, and exit 3; a product folder that ZV
// cannot hold converts through the batch's own short link, which is gone
// at the end of the run and after a stop, and which the next run clears
// when a batch killed outright left it.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/Database.h"
#include "tests/vorconvert/VorconvertTestKit.h"

namespace {

namespace fs = std::filesystem;
using vorconvert_kit::RunResult;
using vorconvert_kit::TempDir;

RunResult Vorconvert(const std::vector<std::string>& args, const fs::path& cwd,
                     const std::string& zv) {
  return vorconvert_kit::Run(vorconvert_kit::Vorconvert(), args, cwd, zv);
}

// A copy of the shared product folder's setup in dir, with its TEMP.
std::string CopyOfSetup(const fs::path& dir) {
  fs::create_directories(dir / "TEMP");
  fs::copy_file(fs::path(vorconvert_kit::SharedProduct().zv()) / "Install.DB", dir / "Install.DB");
  return dir.string();
}

// The short links of process pid in /tmp.
std::vector<fs::path> LinksOf(pid_t pid) {
  const std::string prefix = "ZV." + std::to_string(pid) + ".";
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it("/tmp", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
  }
  return found;
}

struct Fault {
  const char* name;
  // Makes the fault in work; returns --zv's folder ("" for none) and sets
  // zv, the ZV variable ("" unset), and line, the message expected.
  std::function<std::string(const fs::path& work, std::string& zv, std::string& line)> make;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

const Fault kFaults[] = {
    {"ZvUnset",
     [](const fs::path&, std::string&, std::string& line) {
       line =
           "ZV is not set; make a product folder with vorsetup create ~/zv and run with --zv "
           "~/zv or export ZV=~/zv";
       return std::string();
     }},
    {"ZvNamesAMissingFolder",
     [](const fs::path& work, std::string& zv, std::string& line) {
       zv = (work / "gone").string();
       line = "the product folder " + zv + " does not exist; make it with vorsetup create " + zv;
       return std::string();
     }},
    {"ZvOptionNamesAFile",
     [](const fs::path& work, std::string&, std::string& line) {
       testfiles::WriteFile(work / "file", {'x'});
       line = (work / "file").string() +
              " is a file, not a product folder; make one elsewhere with vorsetup create DIR";
       return std::string("file");  // relative: taken from the folder vorconvert runs in
     }},
    {"NoInstallDB",
     [](const fs::path& work, std::string&, std::string& line) {
       fs::create_directory(work / "empty");
       const std::string dir = (work / "empty").string();
       line = "no Install.DB in " + dir + "; make one with vorsetup create " + dir;
       return dir;
     }},
    {"InstallDBNotADatabase",
     [](const fs::path& work, std::string&, std::string& line) {
       const std::string dir = CopyOfSetup(work / "nd");
       testfiles::WriteFile(dir + "/Install.DB", testfiles::Bytes(200, 'x'));
       line = dir +
              "/Install.DB is not a setup database; move it away and make a new one with "
              "vorsetup create " +
              dir;
       return dir;
     }},
    {"InstallDBCutShort",
     [](const fs::path& work, std::string&, std::string& line) {
       const std::string dir = CopyOfSetup(work / "cut");
       testfiles::Bytes bytes = testfiles::ReadFile(dir + "/Install.DB");
       bytes.resize(bytes.size() - 5);  // into the map
       testfiles::WriteFile(dir + "/Install.DB", bytes);
       line = dir +
              "/Install.DB is damaged: the converter cannot read it; move it away and make "
              "a new one with vorsetup create " +
              dir;
       return dir;
     }},
    {"InstallDBOfAnotherVersion",
     [](const fs::path& work, std::string& zv, std::string& line) {
       zv = CopyOfSetup(work / "v");
       Database::StampSchemaVersion(zv + "/Install.DB", "[QXINST]", "2.24", "2.25");
       line = zv +
              "/Install.DB holds schema [QXINST] version 2.25, not [QXINST] 2.24; move it "
              "away and make a new one with vorsetup create " +
              zv;
       return std::string();
     }},
    {"TemporaryFolderMissing",
     [](const fs::path& work, std::string&, std::string& line) {
       const std::string dir = CopyOfSetup(work / "nt");
       fs::remove(dir + "/TEMP");
       line = "the temporary folder " + dir +
              "/TEMP/ is missing (No such file or directory); "
              "make it with vorsetup set-temp " +
              dir + " TEMP/";
       return dir;
     }},
    {"TemporaryFolderMissingInAFolderTooLongForZv",
     [](const fs::path& work, std::string&, std::string& line) {
       const std::string dir = CopyOfSetup(work / std::string(30, 'l'));
       fs::remove(dir + "/TEMP");
       line = "the temporary folder " + dir +
              "/TEMP/ is missing (No such file or directory); "
              "make it with mkdir -p " +
              dir + "/TEMP/";
       return dir;
     }},
    {"TemporaryFolderNameTooLongForTheFolder",
     [](const fs::path& work, std::string&, std::string& line) {
       // Set where it fits, then moved to a folder where it does not.
       const std::string fits = CopyOfSetup(work / "f");
       const std::string name(37 - fits.size(), 't');  // 39 characters as loaded
       const RunResult set = vorconvert_kit::Run(VORSETUP_EXE, {"set-temp", fits, name}, work, "");
       EXPECT_EQ(set.code, 0) << set.err;
       fs::create_directories(work / "ff");
       fs::rename(fits + "/Install.DB", work / "ff" / "Install.DB");
       const std::string dir = (work / "ff").string();
       line = "the name field at 2225 (TempDirectory) becomes " + dir + "/" + name +
              "/, 40 "
              "characters, more than its 39; choose a shorter one with vorsetup set-temp " +
              dir + " NAME, or use a shorter product folder";
       return dir;
     }},
};

class SetupFault : public testing::TestWithParam<Fault> {};

TEST_P(SetupFault, StopsTheBatchWithOneLineAndExitThree) {
  TempDir work;
  ASSERT_TRUE(vorconvert_kit::SamplePage(work / "x.tif", 100, 40, 1));
  std::string zv;
  std::string line;
  const std::string option = GetParam().make(work.path(), zv, line);
  std::vector<std::string> args = {"-q", "-o", "out", "x.tif"};
  if (!option.empty()) args.insert(args.begin(), {"--zv", option});
  const std::vector<std::string> before = vorconvert_kit::Tree(work.path());
  const RunResult r = Vorconvert(args, work.path(), zv);
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "vorconvert: " + line + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(vorconvert_kit::Tree(work.path()), before) << "nothing is made before the setup";
}

INSTANTIATE_TEST_SUITE_P(Vorconvert, SetupFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& i) { return i.param.name; });

// A temporary folder the converter may not write: by its permissions, or
// for the superuser by a read-only mount.
TEST(SetupFaults, AnUnwritableTemporaryFolderIsExitThree) {
  TempDir work;
  ASSERT_TRUE(vorconvert_kit::SamplePage(work / "x.tif", 100, 40, 1));
  const std::string dir = CopyOfSetup(work / "zv");
  testfiles::RunOptions options;
  options.cwd = work.path();
  options.unsetEnv = {"ZV"};
  const std::optional<testfiles::ReadOnlyOutcome> r = testfiles::RunWithReadOnly(
      vorconvert_kit::Vorconvert(), {"-q", "--zv", dir, "-o", "out", "x.tif"}, {dir + "/TEMP"},
      options);
  if (!r) GTEST_SKIP() << "this user writes through permissions, and no mount namespace is made";
  EXPECT_EQ(r->outcome.code, 3) << r->outcome.err;
  EXPECT_EQ(r->outcome.err, "vorconvert: the converter cannot make files in the temporary folder " +
                                dir + "/TEMP/ (" + r->reason +
                                "); let this user write there, or choose another with vorsetup "
                                "set-temp " +
                                dir + " NAME\n");
  EXPECT_FALSE(fs::exists(work / "out"));
}

// Folders of every length and spelling around the 28 characters that ZV
// holds convert a page as the shared product folder does, through ZV and
// --zv alike, and leave no link behind.
TEST(LongProductFolder, ConvertsThePageAsAShortOneDoes) {
  TempDir work;
  ASSERT_TRUE(vorconvert_kit::SamplePage(work / "x.tif", 300, 120, 4));
  const RunResult reference =
      Vorconvert({"-q", "-o", "short", "x.tif"}, work.path(), vorconvert_kit::SharedProduct().zv());
  ASSERT_EQ(reference.code, 0) << reference.err;
  const testfiles::Bytes expected = vorconvert_kit::ReadFile(work / "short" / "x.pic");

  const size_t base = work.path().string().size() + 1;  // with its separator
  ASSERT_LT(base, 27u) << work.path();
  const struct {
    const char* what;
    std::string name;  // inside work
    bool throughOption;
  } cases[] = {
      {"28 characters: ZV holds it", std::string(28 - base, 'a'), true},
      {"29 characters", std::string(29 - base, 'b'), true},
      {"29 characters, from ZV", std::string(29 - base, 'c'), false},
      {"longer than the converter's names", std::string(100, 'd') + "/" + std::string(100, 'e'),
       true},
      {"beyond ASCII, with a blank", "dossier \xc3\xa9t\xc3\xa9", true},
      {"beyond ASCII, from ZV", "\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    const std::string dir = CopyOfSetup(work / c.name);
    const std::string out = "out-" + std::to_string(&c - cases);
    std::vector<std::string> args = {"-q", "-o", out, "x.tif"};
    if (c.throughOption) args.insert(args.begin(), {"--zv", dir});
    testfiles::RunOptions options;
    options.cwd = work.path();
    if (c.throughOption) {
      options.unsetEnv = {"ZV"};
    } else {
      options.setEnv = {"ZV=" + dir};
    }
    testfiles::Program run(vorconvert_kit::Vorconvert(), args, options);
    const testfiles::Outcome r = run.Wait();
    EXPECT_EQ(r.code, 0) << c.what << ": " << r.err;
    EXPECT_EQ(vorconvert_kit::ReadFile(work / out / "x.pic"), expected) << c.what;
    EXPECT_EQ(LinksOf(run.pid()), std::vector<fs::path>{}) << c.what;
    EXPECT_EQ(vorconvert_kit::Tree(dir), (std::vector<std::string>{"Install.DB", "TEMP"}))
        << c.what << ": the temporary folder is left empty";
  }
}

// Waits until test() holds, at most about ten seconds.
bool WaitFor(const std::function<bool()>& test) {
  for (int i = 0; i < 10000; ++i) {
    if (test()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The link of a batch is its own (mode 0700, pointing at the folder) and
// goes with a stop; one left by a batch killed outright goes with the next
// run that needs one.
TEST(LongProductFolder, TheLinkGoesWithAStopAndAKilledBatchsWithTheNextRun) {
  TempDir work;
  ASSERT_TRUE(vorconvert_kit::SamplePage(work / "page.tif", 1700, 2200, 5));
  fs::create_directory(work / "in");
  for (int i = 0; i < 40; ++i) {
    fs::copy_file(work / "page.tif", work / "in" / ("p" + std::to_string(100 + i) + ".tif"));
  }
  const std::string dir = CopyOfSetup(work / std::string(40, 'z'));
  const auto start = [&](const std::string& out) {
    return vorconvert_kit::Start({"-j", "1", "--zv", dir, "-r", "-o", out, "in"}, work.path(), "");
  };

  for (const int signal : {SIGINT, SIGKILL}) {
    const std::unique_ptr<testfiles::Program> job = start("out" + std::to_string(signal));
    // Converting, past the loading of the setup.
    const fs::path out = work / ("out" + std::to_string(signal));
    ASSERT_TRUE(WaitFor([&] { return !vorconvert_kit::Tree(out).empty(); })) << signal;
    ASSERT_EQ(LinksOf(job->pid()).size(), 1u) << signal;
    const fs::path folder = LinksOf(job->pid()).front();
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::read_symlink(folder / "ZV"), dir);
    job->Signal(signal);
    const testfiles::Outcome ended = job->Wait();
    EXPECT_EQ(ended.signal == 0 ? ended.code : 128 + ended.signal, 128 + signal);
    if (signal == SIGINT) {
      EXPECT_EQ(LinksOf(job->pid()), std::vector<fs::path>{});
      continue;
    }
    // Killed outright, the batch leaves its link; any other batch that needs
    // a link (another test's, running at once) may already have removed it.
    const std::vector<fs::path> left = LinksOf(job->pid());
    EXPECT_TRUE(left.empty() || left == std::vector<fs::path>{folder}) << "killed outright";
    const RunResult next =
        Vorconvert({"-q", "--zv", dir, "-o", "next", "page.tif"}, work.path(), "");
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder))) << folder;
    EXPECT_TRUE(fs::is_directory(dir)) << "the folder the link named stays";
  }
}

}  // namespace
