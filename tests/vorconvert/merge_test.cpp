// vorconvert --merge-reports: shares' reports merged in the batch's order,
// with the batch's summary and exit code; every way it refuses, with
// nothing written; and real shares merged into the one-machine report,
// which the gallery takes.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/vorconvert/VorconvertTestKit.h"

namespace {

namespace fs = std::filesystem;

// A report line as vorconvert writes it.
std::string Line(const std::string& input, int page, const std::string& status,
                 const std::string& message = "") {
  // Page 0 stands for a whole file with no page to name, so it has no picture, while page 10 of
  // b.tif gets /out/b.tif-10.pic.
  const std::string output = page == 0 ? "" : "/out/" + input + "-" + std::to_string(page) + ".pic";
  // The ordered type keeps the keys as listed, where plain nlohmann::json would sort them; the
  // merged text is compared byte for byte, so key order counts. The ms value follows from the
  // page, 30 for page 10, so equal arguments give equal lines.
  nlohmann::ordered_json j = {{"input", input},   {"page", page},       {"output", output},
                              {"status", status}, {"message", message}, {"width", 100},
                              {"length", 40},     {"ms", page * 3}};
  return j.dump();
}

// Each line ends in a newline, the last one too, and no lines give an empty text.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Code 1 has two meanings here. With merged set, the merge was written but holds refused or failed
// pages; with merged empty, the merge itself was refused. The test tells the two apart by merged
// alone.
struct MergeCase {
  const char* name;
  std::vector<std::string> reports;  // the text of r1.jsonl, r2.jsonl, ...
  std::vector<std::string> extra;    // arguments after them
  std::string out;                   // the OUT argument
  int code;
  std::string merged;  // what OUT (or standard output for -) holds; unset: no OUT
  const char* err;     // part of standard error
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in MergeCase's namespace; a
// failure then prints the case's name instead of raw bytes.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergeReports : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeReports, MergesInTheBatchsOrderOrRefusesWritingNothing) {
  const MergeCase& c = GetParam();
  vorconvert_kit::TempDir work;
  std::vector<std::string> args = {"--merge-reports", c.out};
  // Reports are named by position, from r1.jsonl on, and passed relative to the working folder,
  // since the expected messages quote those short names.
  for (size_t i = 0; i < c.reports.size(); ++i) {
    const std::string name = "r" + std::to_string(i + 1) + ".jsonl";
    testfiles::WriteText(work / name, c.reports[i]);
    args.push_back(name);
  }
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  // Listed after the reports are written, so that a difference from the later listing comes from
  // the run alone.
  std::vector<std::string> before = vorconvert_kit::Tree(work.path());
  const vorconvert_kit::RunResult r = vorconvert_kit::Run(vorconvert_kit::Vorconvert(), args, work.path(), "");
  EXPECT_EQ(r.code, c.code) << r.err;
  EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  if (c.out == "-") {
    EXPECT_EQ(r.out, c.merged);
  } else {
    EXPECT_EQ(r.out, "");
  }
  std::vector<std::string> after = vorconvert_kit::Tree(work.path());
  // For code 0 OUT is read even when merged is empty, as in OnlyEmptyReports; for code 1 only when
  // merged is set. After a refusal OUT stays in the listing, so one that was created shows as a
  // difference below.
  if (c.code != 2 && (c.code == 0 || !c.merged.empty()) && c.out != "-") {
    EXPECT_EQ(testfiles::ReadText(work / c.out), c.merged);
    // Both lists drop OUT because in ReplacesAnEarlierMerge it is r1.jsonl, which was there before
    // the run; dropping it from one list only would make them differ.
    after.erase(std::remove(after.begin(), after.end(), c.out), after.end());
    before.erase(std::remove(before.begin(), before.end(), c.out), before.end());
  }
  EXPECT_EQ(after, before) << "no temporary left, nothing else written";
}

// Page 10 here and page 9 in the other share tell order by number from order by text, where 10
// would come first. Both vectors must stay above kCases, which copies from them: globals of one
// file are initialised in order of definition.
const std::vector<std::string> kShareOne = {Line("b.tif", 10, "converted"),
                                            Line("a.tif", 2, "converted"),
                                            Line("c.tif", 0, "failed", "Cannot read TIFF header")};
const std::vector<std::string> kShareTwo = {Line("b.tif", 9, "converted"),
                                            Line("a.tif", 1, "refused", "is RGB, not bilevel"),
                                            Line("b.tif", 2, "skipped", "up to date")};

// The first case merges to a.tif 1 and 2, b.tif 2, 9 and 10, then c.tif 0. Its code is 1 although
// the merge is written, as a.tif page 1 was refused and c.tif failed.
const MergeCase kCases[] = {
    {"InputsThenPagesByNumber",
     {Lines(kShareOne), Lines(kShareTwo)},
     {},
     "all.jsonl",
     1,
     Lines({kShareTwo[1], kShareOne[1], kShareTwo[2], kShareTwo[0], kShareOne[0], kShareOne[2]}),
     "vorconvert: 3 converted, 1 skipped, 1 refused, 1 failed in 2 reports\n"},
    {"EveryPageConverted",
     {Lines({Line("x.tif", 1, "converted")}), Lines({Line("w.tif", 3, "skipped")}), ""},
     {},
     "all.jsonl",
     0,
     Lines({Line("w.tif", 3, "skipped"), Line("x.tif", 1, "converted")}),
     "vorconvert: 1 converted, 1 skipped, 0 refused, 0 failed in 3 reports\n"},
    {"ToStandardOutput",
     {Lines({Line("x.tif", 2, "converted"), Line("x.tif", 1, "converted")})},
     {},
     "-",
     0,
     Lines({Line("x.tif", 1, "converted"), Line("x.tif", 2, "converted")}),
     "in 1 report\n"},
    {"ReplacesAnEarlierMerge",
     {Lines({Line("x.tif", 1, "converted")})},
     {},
     "r1.jsonl",
     0,
     Lines({Line("x.tif", 1, "converted")}),
     "1 converted"},
    {"OnlyEmptyReports", {"", "\n"}, {}, "all.jsonl", 0, "", "0 converted, 0 skipped"},
    {"PageInTwoReports",
     {Lines(kShareOne), Lines({Line("a.tif", 2, "failed", "again")})},
     {},
     "all.jsonl",
     1,
     "",
     "vorconvert: a.tif page 2 is in both r1.jsonl and r2.jsonl\n"},
    {"FileInOneReportTwice",
     {Lines({Line("c.tif", 0, "failed"), Line("c.tif", 0, "failed")})},
     {},
     "all.jsonl",
     1,
     "",
     "vorconvert: c.tif is in r1.jsonl twice\n"},
    {"UnknownStatus",
     {Lines({Line("x.tif", 1, "converted"), Line("x.tif", 2, "done")})},
     {},
     "all.jsonl",
     1,
     "",
     "vorconvert: r1.jsonl line 2: unknown status \"done\"\n"},
    {"NotJson",
     {Lines(kShareOne), "{\"input\": \"x.tif\", \"page\n"},
     {},
     "all.jsonl",
     1,
     "",
     "vorconvert: r2.jsonl line 1: not a report line ("},
    {"MissingReport",
     {Lines(kShareOne)},
     {"r9.jsonl"},
     "all.jsonl",
     1,
     "",
     "vorconvert: cannot read r9.jsonl: No such file or directory\n"},
    {"OutInAMissingFolder",
     {Lines(kShareOne)},
     {},
     "no/all.jsonl",
     1,
     "",
     "vorconvert: cannot create no/.all.jsonl.merge0.tmp: No such file or directory\n"},
    {"NotWithBatchOptions",
     {Lines(kShareOne)},
     {"--shard", "1/2"},
     "all.jsonl",
     2,
     "",
     "vorconvert: --shard excludes --merge-reports"},
    {"NoReports", {}, {}, "all.jsonl", 2, "", "vorconvert: INPUT is required"},
};

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Vorconvert, MergeReports, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MergeCase>& i) { return i.param.name; });

// A line that is not JSON makes parse throw, which fails the calling test; a file that cannot be
// opened gives no lines.
std::vector<nlohmann::json> ReadReport(const fs::path& p) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// Three real shares of a batch with a damaged file, merged: the pages of the
// one-machine run's report, in the batch's order, its summary and its code.
TEST(MergeReportsOfShares, GiveTheOneMachineBatchInItsOrder) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  fs::create_directories(work / "in");
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(vorconvert_kit::SamplePage(work / ("p" + std::to_string(i) + ".tif"), 120, 40, i + 1));
  }
  // The last argument is the file tiffcp writes, so b.tif gets three pages and a.tif, below, two.
  ASSERT_TRUE(vorconvert_kit::Tool({"tiffcp", "p0.tif", "p1.tif", "p2.tif", "in/b.tif"}, work.path()));
  ASSERT_TRUE(vorconvert_kit::Tool({"tiffcp", "p3.tif", "p1.tif", "in/a.tif"}, work.path()));
  testfiles::WriteText(work / "in" / "c.tif", "not a picture");
  const std::vector<std::string> batch = {"-q", "-r", "-o", "out", "in"};
  // The arguments come by value, so putting the batch's own in front changes only this copy.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), batch.begin(), batch.end());
    return vorconvert_kit::Run(vorconvert_kit::Vorconvert(), args, work.path(), product.zv());
  };
  // The shares below run into the same out folder without --skip-existing, so they convert these
  // pages again; that is why the merged summary expects 5 converted and 0 skipped.
  ASSERT_EQ(run({"--report", "whole.jsonl"}).code, 1);
  std::vector<std::string> reports = {"--merge-reports", "merged.jsonl"};
  for (int k = 1; k <= 3; ++k) {
    const std::string name = "share" + std::to_string(k) + ".jsonl";
    run({"--shard", std::to_string(k) + "/3", "--report", name});
    reports.push_back(name);
  }
  const vorconvert_kit::RunResult merge = vorconvert_kit::Run(vorconvert_kit::Vorconvert(), reports, work.path(), "");
  EXPECT_EQ(merge.code, 1);
  EXPECT_EQ(merge.err, "vorconvert: 5 converted, 0 skipped, 1 refused, 0 failed in 3 reports\n");

  std::vector<std::pair<std::string, int>> order;
  for (nlohmann::json line : ReadReport(work / "merged.jsonl")) {
    order.emplace_back(line["input"], line["page"]);
  }
  const std::vector<std::pair<std::string, int>> batchOrder = {{"in/a.tif", 1}, {"in/a.tif", 2},
                                                               {"in/b.tif", 1}, {"in/b.tif", 2},
                                                               {"in/b.tif", 3}, {"in/c.tif", 0}};
  EXPECT_EQ(order, batchOrder);
  // Durations differ from run to run, so ms is dropped. Sorting leaves only the contents to
  // compare; the merged order is checked above.
  auto withoutTimes = [](std::vector<nlohmann::json> lines) {
    for (nlohmann::json& l : lines) l.erase("ms");
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(withoutTimes(ReadReport(work / "merged.jsonl")),
            withoutTimes(ReadReport(work / "whole.jsonl")));

  // The gallery takes the merged report as a batch's own.
  const vorconvert_kit::RunResult gallery =
      vorconvert_kit::Run(PICINSPECT_EXE, {"gallery", "site", "--report", "merged.jsonl"}, work.path(), "");
  EXPECT_EQ(gallery.code, 0) << gallery.err;
  // The five pictures are two pages of a.tif and three of b.tif; the page listed is c.tif's line
  // with page 0.
  EXPECT_EQ(gallery.out,
            "gallery of 5 pictures written to site/index.html; 1 page not converted, listed\n");
}

}  // namespace
