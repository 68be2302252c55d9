// The plan of a batch, made from inputs and scans written here, without a
// file or a process: names, what is settled before any conversion and why,
// clashes, shares and skipping.

#include "tools/vorconvert/Plan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/vorconvert/TiffPages.h"

namespace {

namespace fs = std::filesystem;
using vorconvert::InputFile;
using vorconvert::PageInfo;
using vorconvert::Plan;
using vorconvert::PlanSettings;
using vorconvert::ScannedFile;
using vorconvert::Status;

// Pages and NoPages hand out its address as a scan's source, so it has to outlive the scans. A set
// source means the format was recognised; the pointer is not used here to read anything.
const vorconvert::TiffPages kTiff;

// The path is always under /in, while the picture goes to /out unless a test says otherwise, so a
// picture can replace an input only where a test passes "/in". The stem loses just the last
// extension: a.tif and a.tiff both give "a".
InputFile File(const std::string& name, const std::string& pictures = "/out") {
  InputFile f;
  f.name = name;
  f.path = fs::path("/in") / name;
  f.pictures = pictures;
  f.stem = fs::path(name).stem().string();
  return f;
}

// Needs no threshold and has an empty refusal, so a plan leaves it to convert unless its picture's
// name or date settles it.
PageInfo Bilevel() {
  PageInfo p;
  p.width = 100;
  p.length = 50;
  p.bilevel = true;
  p.kind = "bilevel";
  return p;
}

// Not convertible as it is, but binarizable, so the threshold setting alone decides whether it is
// refused or converted.
PageInfo Gray() {
  PageInfo p = Bilevel();
  p.bilevel = false;
  p.binarizable = true;
  p.kind = "8-bit gray";
  return p;
}

ScannedFile Pages(std::vector<PageInfo> pages) {
  ScannedFile s;
  s.source = &kTiff;
  s.scan.pages = std::move(pages);
  return s;
}

// The two flags choose the status the plan gives a file without pages: an unknown format is
// refused, while an unreadable file, or a known format with nothing in it, has failed.
ScannedFile NoPages(const std::string& error, bool known, bool unreadable = false) {
  ScannedFile s;
  s.source = known ? &kTiff : nullptr;
  s.unreadable = unreadable;
  s.scan.error = error;
  return s;
}

// For plans where no page may be settled by the dates of files.
bool NeverNewer(const fs::path&, const fs::path&) { return false; }

// Each entry as "NAME PAGE -> PICTURE: status message".
std::vector<std::string> Shown(const std::vector<InputFile>& files, const Plan& plan) {
  std::vector<std::string> lines;
  for (const vorconvert::PlannedPage& p : plan.pages) {
    std::string line = vorconvert::PageName(files, p) + " -> " + p.picture.string() + ": ";
    // Status and message are shown only for a settled entry; an open one has no outcome yet, so
    // its status is not looked at.
    line += p.settled ? std::string(BatchReport::StatusName(p.status)) + " " + p.message
                      : std::string("to convert");
    lines.push_back(line);
  }
  return lines;
}

TEST(Plan, NamesPagesAndSettlesWhatCannotBeConverted) {
  PageInfo refused = Bilevel();
  refused.refusal = "uses compression 99, which cannot be decoded";
  const std::vector<InputFile> files = {File("a.tif"), File("b.tif"), File("notes.txt"),
                                        File("gone.tif"), File("empty.tif")};
  // Scans match files by index, so both lists must keep the same order and length.
  const std::vector<ScannedFile> scans = {
      Pages({Bilevel()}),
      Pages({Bilevel(), Gray(), refused}),
      NoPages("not a TIFF file", false),
      NoPages("cannot read: No such file or directory", false, true),
      NoPages("holds no full-size image", true),
  };
  // Only the gray page may change between the two rounds: a threshold does not lift the refusal
  // for compression 99.
  for (bool threshold : {false, true}) {
    const Plan plan = vorconvert::MakePlan(files, scans, {.threshold = threshold}, NeverNewer);
    const std::string gray = threshold ? "to convert"
                                       : "refused is 8-bit gray, not bilevel; --threshold N, auto, "
                                         "paper, sauvola or wolf converts it";
    EXPECT_EQ(Shown(files, plan),
              (std::vector<std::string>{
                  "a.tif page 1 -> /out/a.pic: to convert",
                  "b.tif page 1 -> /out/b-001.pic: to convert",
                  "b.tif page 2 -> /out/b-002.pic: " + gray,
                  "b.tif page 3 -> /out/b-003.pic: refused uses compression 99, which cannot be "
                  "decoded",
                  "notes.txt -> : refused not a TIFF file",
                  "gone.tif -> : failed cannot read: No such file or directory",
                  "empty.tif -> : failed holds no full-size image",
              }));
    // Indexes into plan.pages: one for a.tif, three for b.tif, and one for each of the three files
    // without pages, 0 to 6 in all. Settled entries belong to the share too.
    EXPECT_EQ(plan.share, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(plan.convert,
              threshold ? (std::vector<size_t>{0, 1, 2}) : (std::vector<size_t>{0, 1}));
  }
}

TEST(Plan, PicturesThatClashOrWouldReplaceAnInputAreRefused) {
  // a.tif and a.tiff both make /out/a.pic; in/x.pic's picture, beside it,
  // is itself; c.tif's goes elsewhere and is free.
  const std::vector<InputFile> files = {File("a.tif"), File("a.tiff"), File("c.tif", "/other"),
                                        File("x.pic", "/in"), File("a.TIF")};
  // One page each, so the names carry no page number and the three inputs with stem "a" meet at
  // /out/a.pic.
  const std::vector<ScannedFile> scans = {Pages({Bilevel()}), Pages({Bilevel()}),
                                          Pages({Bilevel()}), Pages({Bilevel()}),
                                          Pages({Bilevel()})};
  const Plan plan = vorconvert::MakePlan(files, scans, {}, NeverNewer);
  // No input wins a clash by coming first: a.tif is refused as well and names the next one,
  // a.tiff, while the later ones name a.tif.
  EXPECT_EQ(Shown(files, plan),
            (std::vector<std::string>{
                "a.tif page 1 -> /out/a.pic: refused would write the same picture /out/a.pic as "
                "a.tiff page 1",
                "a.tiff page 1 -> /out/a.pic: refused would write the same picture /out/a.pic as "
                "a.tif page 1",
                "c.tif page 1 -> /other/c.pic: to convert",
                "x.pic page 1 -> /in/x.pic: refused its picture /in/x.pic would replace an input "
                "file",
                "a.TIF page 1 -> /out/a.pic: refused would write the same picture /out/a.pic as "
                "a.tif page 1",
            }));
  EXPECT_EQ(plan.convert, std::vector<size_t>{2});
}

TEST(Plan, SharesCountEveryEntryAndOnlyTheirOwnAreSkipped) {
  const std::vector<InputFile> files = {File("a.tif"), File("b.tif"), File("bad.txt")};
  const std::vector<ScannedFile> scans = {Pages({Bilevel(), Bilevel(), Bilevel()}),
                                          Pages({Bilevel()}), NoPages("not a TIFF file", false)};
  // Entries: a-001 a-002 a-003 b bad.txt; a-001 and b are newer than
  // their input.
  std::set<std::string> asked;
  // The picture comes first and the input second; the check on /in fails if a caller swaps them.
  // Each picture asked about is recorded, so the test sees which ones the plan looked at.
  const auto newer = [&](const fs::path& picture, const fs::path& input) {
    EXPECT_EQ(input.parent_path(), fs::path("/in"));
    asked.insert(picture.filename().string());
    return picture.filename() == "a-001.pic" || picture.filename() == "b.pic";
  };
  struct Case {
    uint32_t k, n;
    bool skip;
    std::vector<size_t> share, convert;
    std::set<std::string> asked;
  };
  // Entry i falls to share k of n when i % n is k - 1. Share 1 of 2 thus has 0, 2 and 4: a-001 is
  // skipped as newer, bad.txt is already refused, and only entry 2 is left to convert. Without
  // skipping, the dates are not asked for at all.
  const Case cases[] = {
      {1, 1, false, {0, 1, 2, 3, 4}, {0, 1, 2, 3}, {}},
      {1, 1, true, {0, 1, 2, 3, 4}, {1, 2}, {"a-001.pic", "a-002.pic", "a-003.pic", "b.pic"}},
      {1, 2, true, {0, 2, 4}, {2}, {"a-001.pic", "a-003.pic"}},
      {2, 2, true, {1, 3}, {1}, {"a-002.pic", "b.pic"}},
      {3, 3, false, {2}, {2}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.k) + "/" + std::to_string(c.n) + (c.skip ? " skip" : ""));
    // The set is shared by all cases through the lambda, so names from the last case would
    // otherwise count in this one.
    asked.clear();
    const PlanSettings settings{.shard = c.k, .shards = c.n, .skipExisting = c.skip};
    const Plan plan = vorconvert::MakePlan(files, scans, settings, newer);
    EXPECT_EQ(plan.share, c.share);
    EXPECT_EQ(plan.convert, c.convert);
    EXPECT_EQ(asked, c.asked) << "only unsettled pages of the share are looked at";
    for (size_t k : plan.share) {
      const vorconvert::PlannedPage& p = plan.pages[k];
      // bad.txt is settled as well, but refused with its own message, so the status has to be
      // tested too.
      if (p.settled && p.status == Status::kSkipped) {
        EXPECT_EQ(p.message, "picture newer than its input");
      }
    }
  }
}

TEST(Plan, APictureFileGivenAsInputIsSkippedAsItsOwnPicture) {
  const std::vector<InputFile> files = {File("old.pic", "/in"), File("old.tif", "/in")};
  ScannedFile picture;
  // This flag with its error makes the entry skipped, not refused as other files without pages of
  // an unknown format are.
  picture.picture = true;
  picture.scan.error = vorconvert::kAlreadyPicture;
  const Plan plan = vorconvert::MakePlan(files, {picture, Pages({Bilevel()})}, {}, NeverNewer);
  // The skipped file still claims its name: old.tif would write /in/old.pic, which is an input, so
  // it is refused even though old.pic itself is not converted.
  EXPECT_EQ(Shown(files, plan),
            (std::vector<std::string>{
                "old.pic -> /in/old.pic: skipped is already a picture file",
                "old.tif page 1 -> /in/old.pic: refused its picture /in/old.pic would replace an "
                "input file",
            }));
  EXPECT_TRUE(plan.convert.empty());
}

// Names sort as a listing of a numbered batch should read, and page numbers
// are as wide as the count, so that both orders agree.
TEST(Names, NumbersSortByValueAndPagesArePaddedToTheCount) {
  // Runs of digits compare as numbers, so a2 comes before a10 and vol10b10 before vol100. Equal
  // values still need a fixed order: vol07 goes before vol7.
  const std::vector<std::string> sorted = {"a",       "a1",       "a2",     "a10",    "b",
                                           "vol2",    "vol07",    "vol7",   "vol10",  "vol10a",
                                           "vol10b2", "vol10b10", "vol100", "x 01 b", "x 1.tif"};
  for (size_t i = 0; i < sorted.size(); ++i) {
    for (size_t j = 0; j < sorted.size(); ++j) {
      // Both directions of each pair are tried, and each name against itself, where the answer
      // must be false: sorting needs a strict order.
      EXPECT_EQ(vorconvert::InputBefore(sorted[i], sorted[j]), i < j)
          << sorted[i] << " against " << sorted[j];
    }
  }
  struct Case {
    uint32_t page, pages;
    const char* name;
  };
  // A single page gets no number. Otherwise the width is that of the count, but at least three
  // digits: 2 of 3 gives 002, 1 of 1000 gives 0001, and 7 of 65536 gives 00007.
  const Case cases[] = {
      {1, 1, "k.pic"},         {2, 3, "k-002.pic"},        {999, 999, "k-999.pic"},
      {1, 1000, "k-0001.pic"}, {1044, 1044, "k-1044.pic"}, {7, 65536, "k-00007.pic"}};
  for (const Case& c : cases) {
    EXPECT_EQ(vorconvert::PictureName(File("k.tif"), c.page, c.pages), fs::path("/out") / c.name);
  }
}

}  // namespace
