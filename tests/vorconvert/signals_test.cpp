// Stopping a batch with real signals: Ctrl-C to the whole job and SIGTERM
// to vorconvert alone leave only complete pictures and nothing of the
// workers behind, and a run with --skip-existing then finishes the rest;
// a worker killed outright costs its page only; Ctrl-C while the batch's
// gallery is made stops the run with no gallery from it, and the gallery's
// processes are bounded by -j; the working folders of a batch killed
// outright are removed by the next run, and nothing else of the folder's.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/vorconvert/VorconvertTestKit.h"

namespace {

namespace fs = std::filesystem;

size_t Pictures(const fs::path& dir) {
  size_t n = 0;
  for (const std::string& name : vorconvert_kit::Tree(dir)) n += name.ends_with(".pic");
  return n;
}

// Waits until test() holds, at most about ten seconds.
template <typename F>
bool WaitFor(F test) {
  for (int i = 0; i < 10000; ++i) {
    if (test()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

struct StopCase {
  const char* name;
  int signal;
  bool wholeGroup;  // as a terminal sends Ctrl-C
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class Stopped : public testing::TestWithParam<StopCase> {};

TEST_P(Stopped, LeavesOnlyCompletePicturesAndSkipExistingFinishes) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  const StopCase& c = GetParam();
  vorconvert_kit::TempDir work;
  ASSERT_TRUE(vorconvert_kit::SamplePage(work / "page.tif", 1700, 2200, 5));
  fs::create_directory(work / "in");
  ASSERT_TRUE(vorconvert_kit::Tool({"tiffcp", "-c", "g4", "page.tif", "in/p00.tif"}, work.path()));
  for (int i = 1; i <= 39; ++i) {
    const std::string name = std::string(i < 10 ? "p0" : "p") + std::to_string(i) + ".tif";
    fs::copy_file(work / "in" / "p00.tif", work / "in" / name);
  }
  ASSERT_EQ(
      vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "-r", "-o", "whole", "in"}, work.path(), product.zv())
          .code,
      0);

  const std::unique_ptr<testfiles::Program> job =
      vorconvert_kit::Start({"-j", "2", "-r", "-o", "part", "in"}, work.path(), product.zv());
  ASSERT_TRUE(WaitFor([&] { return Pictures(work / "part") >= 2; }));
  if (c.wholeGroup) {
    job->Signal(c.signal);
  } else {
    kill(job->pid(), c.signal);
  }
  const testfiles::Outcome ended = job->Wait();
  EXPECT_EQ(ended.code, 128 + c.signal);  // as the shell tells a stop: 130 after Ctrl-C
  const std::string& err = ended.err;
  EXPECT_NE(err.find("; interrupted, "), std::string::npos) << err;

  const size_t done = Pictures(work / "part");
  EXPECT_LT(done, 40u) << "the batch ended before the signal";
  for (const std::string& name : vorconvert_kit::Tree(work / "part")) {
    ASSERT_TRUE(name.ends_with(".pic")) << name;
    EXPECT_EQ(vorconvert_kit::ReadFile(work / "part" / name), vorconvert_kit::ReadFile(work / "whole" / name))
        << name;
  }
  EXPECT_EQ(vorconvert_kit::Tree(product.temp()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(work / "SWAPFILE"));

  const vorconvert_kit::RunResult rest =
      vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"--skip-existing", "-r", "-o", "part", "in"}, work.path(),
                 product.zv());
  EXPECT_EQ(rest.code, 0) << rest.err;
  EXPECT_NE(
      rest.err.find(std::to_string(40 - done) + " converted, " + std::to_string(done) + " skipped"),
      std::string::npos)
      << rest.err;
  EXPECT_EQ(vorconvert_kit::Tree(work / "part"), vorconvert_kit::Tree(work / "whole"));
  for (const std::string& name : vorconvert_kit::Tree(work / "whole")) {
    EXPECT_EQ(vorconvert_kit::ReadFile(work / "part" / name), vorconvert_kit::ReadFile(work / "whole" / name))
        << name;
  }
}

const StopCase kStops[] = {
    {"CtrlC", SIGINT, true},
    {"TermToVorconvertOnly", SIGTERM, false},
};

INSTANTIATE_TEST_SUITE_P(Vorconvert, Stopped, testing::ValuesIn(kStops),
                         [](const testing::TestParamInfo<StopCase>& i) { return i.param.name; });

// The children of process pid.
std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

TEST(Killed, WorkerKilledOutrightFailsItsPageOnlyAndLeavesNothing) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  ASSERT_TRUE(vorconvert_kit::SamplePage(work / "page.tif", 3125, 65535, 9));
  ASSERT_TRUE(vorconvert_kit::Tool({"tiffcp", "-c", "g4", "page.tif", "long.tif"}, work.path()));
  fs::remove(work / "page.tif");
  ASSERT_TRUE(vorconvert_kit::SamplePage(work / "small.tif", 200, 100, 3));
  const std::unique_ptr<testfiles::Program> job =
      vorconvert_kit::Start({"-j", "1", "-o", "out", "long.tif", "small.tif"}, work.path(), product.zv());
  const pid_t pid = job->pid();
  pid_t worker = 0;
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<pid_t> c = Children(pid);
    if (c.empty()) return false;
    worker = c.front();
    return true;
  }));
  // Let it get well into the page: its rows and part of its picture are
  // written in its folder by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_EQ(kill(worker, SIGKILL), 0);
  const testfiles::Outcome ended = job->Wait();
  EXPECT_EQ(ended.code, 1);
  const std::string& err = ended.err;
  EXPECT_NE(err.find("vorconvert: long.tif page 1: worker ended by signal 9 (Killed)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(vorconvert_kit::Tree(work / "out"), std::vector<std::string>{"small.pic"});
  EXPECT_EQ(vorconvert_kit::Tree(product.temp()), std::vector<std::string>{});
}

TEST(Killed, CtrlCDuringTheGalleryStopsTheRunWithoutAnIndex) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  ASSERT_TRUE(vorconvert_kit::SamplePage(work / "page.tif", 2550, 3300, 4));
  fs::create_directory(work / "in");
  ASSERT_TRUE(vorconvert_kit::Tool({"tiffcp", "-c", "g4", "page.tif", "in/p00.tif"}, work.path()));
  for (int i = 1; i < 30; ++i) {
    fs::copy_file(work / "in" / "p00.tif", work / "in" / ("p" + std::to_string(100 + i) + ".tif"));
  }
  ASSERT_EQ(
      vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "-r", "-o", "out", "in"}, work.path(), product.zv())
          .code,
      0);

  // Every page is skipped: all the run does is the gallery.
  const std::unique_ptr<testfiles::Program> job = vorconvert_kit::Start(
      {"-j", "2", "--skip-existing", "-r", "-o", "out", "--gallery", "site", "in"}, work.path(),
      product.zv());
  size_t most = 0;
  ASSERT_TRUE(WaitFor([&] {
    most = std::max(most, Children(job->pid()).size());
    return most > 0;
  })) << "the gallery started no process";
  for (int i = 0; i < 20; ++i) {
    most = std::max(most, Children(job->pid()).size());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  job->Signal(SIGINT);
  const testfiles::Outcome ended = job->Wait();
  EXPECT_EQ(ended.code, 130) << ended.err;
  EXPECT_NE(ended.err.find("0 converted, 30 skipped, 0 refused, 0 failed"), std::string::npos)
      << ended.err;
  EXPECT_EQ(ended.err.find("gallery of"), std::string::npos) << ended.err;
  EXPECT_FALSE(fs::exists(work / "site" / "index.html"));
  EXPECT_LE(most, 2u) << "more gallery processes than -j";
}

}  // namespace

namespace {

// Whether process pid is gone (reaped by whoever its parent is now).
bool Gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

TEST(Killed, FoldersOfABatchKilledOutrightAreRemovedByTheNextRunAndNothingElse) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  ASSERT_TRUE(vorconvert_kit::SamplePage(work / "page.tif", 2550, 20000, 4));
  ASSERT_TRUE(vorconvert_kit::Tool({"tiffcp", "-c", "g4", "page.tif", "long one.tif"}, work.path()));
  fs::remove(work / "page.tif");
  ASSERT_TRUE(vorconvert_kit::SamplePage(work / "small.tif", 200, 100, 3));
  const std::unique_ptr<testfiles::Program> job = vorconvert_kit::Start(
      {"-q", "-j", "2", "-o", "out", "long one.tif", "small.tif"}, work.path(), product.zv());
  const pid_t pid = job->pid();
  const std::string ours = "vorconvert." + std::to_string(pid) + ".";
  auto left = [&] {
    std::vector<std::string> folders;
    for (const std::string& name : vorconvert_kit::Tree(product.temp())) {
      if (name.starts_with(ours) && name.find('/') == std::string::npos) folders.push_back(name);
    }
    return folders;
  };
  std::vector<pid_t> workers;
  ASSERT_TRUE(WaitFor([&] {
    workers = Children(pid);
    return !workers.empty() && !left().empty();
  }));
  // The batch and then its workers, outright: nobody cleans up.
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  job->Wait();
  for (pid_t w : workers) kill(w, SIGKILL);
  ASSERT_TRUE(WaitFor([&] {
    for (pid_t w : workers) {
      if (!Gone(w)) return false;
    }
    return true;
  }));
  ASSERT_FALSE(left().empty());

  // What the next run must leave: a folder of a process that is alive (this
  // one), a link and a file named as a dead batch's folder, names of
  // another pattern.
  const std::string dead = std::to_string(pid);
  const fs::path temp = product.temp();
  fs::create_directory(temp / ("vorconvert." + std::to_string(getpid()) + ".alive1"));
  fs::create_directories(work / "elsewhere" / "kept");
  fs::create_directory_symlink(work / "elsewhere", temp / ("vorconvert." + dead + ".link12"));
  testfiles::WriteText(temp / ("vorconvert." + dead + ".file12"), "");
  fs::create_directory(temp / ("vorconvert." + dead));
  fs::create_directory(temp / ("other." + dead + ".abcdef"));
  const std::vector<std::string> decoys = vorconvert_kit::Tree(temp);

  const vorconvert_kit::RunResult r = vorconvert_kit::Run(
      vorconvert_kit::Vorconvert(), {"-q", "--skip-existing", "-o", "out", "long one.tif", "small.tif"},
      work.path(), product.zv());
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> expected;
  for (const std::string& name : decoys) {
    if (!name.starts_with(ours) || name.starts_with(ours + "link12") ||
        name.starts_with(ours + "file12")) {
      expected.push_back(name);
    }
  }
  EXPECT_EQ(vorconvert_kit::Tree(temp), expected);
  EXPECT_TRUE(fs::is_directory(work / "elsewhere" / "kept"));
  EXPECT_EQ(vorconvert_kit::Tree(work / "out"),
            (std::vector<std::string>{"long one.pic", "small.pic"}));
  // The product folder is the test program's: no decoys for the next test.
  for (const fs::directory_entry& e : fs::directory_iterator(temp)) fs::remove_all(e.path());
}

TEST(Killed, VorsetupCheckRemovesTheFoldersOfAKilledBatchToo) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  // A process that has surely ended: a child of this one, reaped.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const fs::path left = product.temp() / ("vorconvert." + std::to_string(child) + ".Ab3xYz");
  fs::create_directories(left / "rows");
  testfiles::WriteText(left / "rows" / "ROWS", "x");

  const vorconvert_kit::RunResult r =
      vorconvert_kit::Run(VORSETUP_EXE, {"check", product.zv()}, work.path(), "");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "removed 1 working folder of vorconvert batches that were killed\nsetup is ready\n");
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(vorconvert_kit::Tree(product.temp()), std::vector<std::string>{});
}
