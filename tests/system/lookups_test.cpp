// A name found without regard to case follows the folder as it is at each
// call outside a run, and at each run within one: respelled or joined by
// another spelling by another program, or renamed through the file layer.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "system/FIO.h"
#include "tests/common/Programs.h"
#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testfiles::TempDir;
using testfiles::WriteText;

// The file's text, read through the file layer; "" when it cannot be opened.
std::string ReadThrough(const std::string& name) {
  const FIO::Handle h = FIO::Open(name, FIO::kRead);
  if (h < 0) return "";
  std::string text(16, '\0');
  FIO::ReadBlock(h, text.data(), static_cast<uint16_t>(text.size()));
  text.resize(FIO::LastCount);
  FIO::Close(h);
  return text;
}

TEST(FolderLookUps, AFolderThatChangesIsLookedAtAgain) {
  TempDir dir;
  fs::create_directory(dir.path() / "Data");
  WriteText(dir.path() / "Data" / "f.txt", "one");
  const std::string name = dir.File("dAtA/f.txt");
  EXPECT_EQ(ReadThrough(name), "one");
  EXPECT_EQ(ReadThrough(name), "one");

  // Respelled by another program.
  fs::rename(dir.path() / "Data", dir.path() / "data");
  EXPECT_EQ(ReadThrough(name), "one");
  // A spelling that comes first in byte order appears beside it.
  fs::create_directory(dir.path() / "DATa");
  WriteText(dir.path() / "DATa" / "f.txt", "two");
  EXPECT_EQ(ReadThrough(name), "two");
  // Renamed through the file layer.
  FIO::Rename(dir.File("DATa"), dir.File("Dother"));
  ASSERT_EQ(FIO::FileResult, 0);
  EXPECT_EQ(ReadThrough(name), "one");
}

// Whether a name is found by looking up its spellings one by one (few
// letters) or by listing its folder (many), the first spelling in byte order
// wins, and a spelling made between two opens is seen by the second.
TEST(FolderLookUps, SpellingsTriedOrListedAgree) {
  struct Case {
    std::string asked;
    std::vector<std::string> onDisk;  // each made in turn; the winner then
    std::vector<std::string> winner;
  };
  for (const Case& c : {
           Case{"ZV-12", {"zv-12", "Zv-12", "ZV-12"}, {"zv-12", "Zv-12", "ZV-12"}},
           Case{"TmP", {"tmp", "tMp", "TMP", "Tmp"}, {"tmp", "tMp", "TMP", "TMP"}},
           Case{"A1B2", {"a1b2", "a1B2", "A1b2"}, {"a1b2", "a1B2", "A1b2"}},
           Case{"PRODUCTS",
                {"products", "proDucts", "ProDucts"},
                {"products", "proDucts", "ProDucts"}},
       }) {
    TempDir dir;
    for (size_t i = 0; i < c.onDisk.size(); ++i) {
      fs::create_directory(dir.path() / c.onDisk[i]);
      WriteText(dir.path() / c.onDisk[i] / "f.txt", c.onDisk[i]);
      EXPECT_EQ(ReadThrough(dir.File(c.asked + "/F.TXT")), c.winner[i]) << c.asked << " " << i;
    }
    // The winner goes: the next one in byte order takes its place.
    if (c.onDisk.size() > 1) {
      const std::string gone = c.winner.back();
      fs::remove_all(dir.path() / gone);
      std::vector<std::string> left;
      for (const std::string& n : c.onDisk)
        if (n != gone) left.push_back(n);
      std::sort(left.begin(), left.end());
      EXPECT_EQ(ReadThrough(dir.File(c.asked + "/F.TXT")), left.front()) << c.asked;
    }
  }
}

// Within a run a name is looked up once: the run's own makes and removes
// are seen at once, another program's changes by the next run.
TEST(FolderLookUps, ARunSeesItsOwnChangesAndTheNextRunEveryOther) {
  TempDir dir;
  fs::create_directory(dir.path() / "Data");
  WriteText(dir.path() / "Data" / "f.txt", "one");
  const std::string name = dir.File("dAtA/f.txt");
  auto make = [](const std::string& file, const char* text) {
    const FIO::Handle h = FIO::Create(file);
    FIO::WriteBlock(h, text, static_cast<uint16_t>(std::string(text).size()));
    FIO::Close(h);
  };
  std::vector<std::string> seen;
  auto look = [&] {
    // A long name: its folder is listed, and the run's makes go into what
    // the listing found.
    seen.push_back(ReadThrough(dir.File("data/Report.Text")));
    make(dir.File("Data/REPORT.TEXT"), "upper");
    seen.push_back(ReadThrough(dir.File("data/Report.Text")));
    make(dir.File("Data/report.TEXT"), "later");  // the same file, as on DOS
    seen.push_back(ReadThrough(dir.File("data/Report.Text")));
    FIO::Delete(dir.File("DATA/REPORT.TEXT"));
    seen.push_back(ReadThrough(dir.File("data/Report.Text")));
    // A folder the run makes itself, looked for before and after.
    seen.push_back(ReadThrough(dir.File("new/F.TXT")));
    FIO::CreateDir(dir.File("New"));
    make(dir.File("New/f.txt"), "made");
    seen.push_back(ReadThrough(dir.File("new/F.TXT")));
    seen.push_back(ReadThrough(name));
  };
  ASSERT_EQ(testfiles::RunInProcess({"looker"}, look).code, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"", "upper", "later", "", "", "made", "one"}));

  // Between the runs another program respells the folder and puts a
  // spelling first in byte order beside it.
  fs::rename(dir.path() / "Data", dir.path() / "data");
  fs::create_directory(dir.path() / "DATa");
  WriteText(dir.path() / "DATa" / "f.txt", "two");
  std::string next;
  ASSERT_EQ(testfiles::RunInProcess({"looker"}, [&] { next = ReadThrough(name); }).code, 0);
  EXPECT_EQ(next, "two");
}

}  // namespace
