// Batches: mixed good and bad files, picture names and clashes, folders
// searched and mirrored, the report, skipping pictures that are up to
// date, shares of a batch (also through GNU parallel), and the command
// line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "Version.h"
#include "tests/vorconvert/VorconvertTestKit.h"

namespace {

namespace fs = std::filesystem;
using vorconvert_kit::Bytes;

// The recipe for GNU parallel is a shell line, as a user types it.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
      // quote added and the text opened again: it's becomes 'it'\''s'. Everything else stands
      // literally between the quotes.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// True only when the whole line exits with 0. A failed cd stops at the && and so also gives false.
// The redirection binds to the last part of the command, so a command joined from several parts
// would still print from the earlier ones.
bool Shell(const std::string& command, const fs::path& cwd) {
  const std::string line = "cd " + Quote(cwd.string()) + " && " + command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

// An empty part is found at position 0 and so matches any text; the rows of kUsage use "" for a
// stream they do not check.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A line that is not valid JSON, an empty one included, makes parse throw and so fails the test. A
// report that cannot be opened gives no lines at all, which the callers notice by their checks on
// counts or contents.
std::vector<nlohmann::json> ReadReport(const fs::path& p) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// A few small G4 pages, one file of three pages among them.
void MakeBatch(const fs::path& dir) {
  // An ASSERT that fails in here leaves only this function, which therefore has to return void;
  // the calling test goes on with an incomplete folder. A full batch is six pages: one each in
  // a.tif, b.TIFF and c.tif and three in three.tif. The tests below count on that six.
  fs::create_directories(dir / "sub" / "deeper");
  ASSERT_TRUE(vorconvert_kit::SamplePage(dir / "a.tif", 211, 90, 1));
  ASSERT_TRUE(vorconvert_kit::SamplePage(dir / "sub" / "b.TIFF", 180, 70, 2));
  ASSERT_TRUE(vorconvert_kit::SamplePage(dir / "sub" / "deeper" / "c.tif", 150, 60, 3));
  // The pages follow the order of the inputs: page 1 is a.tif, page 2 b.TIFF and page 3 c.tif.
  // Each has its own size and seed, so a picture made from the wrong page differs in its bytes.
  ASSERT_TRUE(vorconvert_kit::Tool(
      {"tiffcp", "-c", "g4", "a.tif", "sub/b.TIFF", "sub/deeper/c.tif", "sub/three.tif"}, dir));
  // The recoded page goes through a second name because tiffcp would otherwise write over the file
  // it is reading; the rename then replaces a.tif.
  ASSERT_TRUE(vorconvert_kit::Tool({"tiffcp", "-c", "g4", "a.tif", "a4.tif"}, dir));
  fs::rename(dir / "a4.tif", dir / "a.tif");
  // Bait for the folder search: a recursive run has to pass over it without a refusal, or the exit
  // codes and counts expected below would change.
  std::ofstream(dir / "sub" / "notes.txt") << "not a picture";
}

TEST(Batch, GoodPagesConvertedAndEachBadOneReported) {
  if (const std::string why = vorconvert_kit::Missing({"tiffcp", "tiffset", "convert"}); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  ASSERT_TRUE(vorconvert_kit::SamplePage(work / "page.tif", 300, 200, 4));
  ASSERT_TRUE(vorconvert_kit::Tool({"tiffcp", "-c", "g4", "page.tif", "good.tif"}, work.path()));
  ASSERT_TRUE(vorconvert_kit::Tool({"tiffcp", "-c", "g4", "page.tif", "rotated.tif"}, work.path()));
  // Only the tag changes here; the coded pixels stay those of good.tif.
  ASSERT_TRUE(vorconvert_kit::Tool({"tiffset", "-s", "274", "3", "rotated.tif"}, work.path()));
  ASSERT_TRUE(vorconvert_kit::Tool({"convert", "-size", "40x30", "gradient:", "gray.tif"}, work.path()));
  vorconvert_kit::Bytes damaged = vorconvert_kit::ReadFile(work / "good.tif");
  // The min keeps resize from padding a shorter file with zeros: the file is only ever cut, never
  // grown.
  damaged.resize(std::min<size_t>(damaged.size(), 100));
  testfiles::WriteFile(work / "damaged.tif", damaged);
  testfiles::WriteText(work / "text.tif", "hello\n");
  // An LZW page whose codes break off in the middle: its directory reads,
  // its data does not decode.
  ASSERT_TRUE(
      vorconvert_kit::Tool({"tiffcp", "-c", "lzw", "-r", "100000", "page.tif", "short.tif"}, work.path()));
  vorconvert_kit::Bytes shortPage = vorconvert_kit::ReadFile(work / "short.tif");
  // The file is brought up to at least 500 bytes so that the fill stays inside the vector. Bytes
  // 200 to 499 are then overwritten; the header lies before them, and the directory must lie
  // outside them too for the page to fail at decoding and not at opening.
  shortPage.resize(std::max<size_t>(shortPage.size(), 500));
  std::fill(shortPage.begin() + 200, shortPage.begin() + 500, 0xFF);
  testfiles::WriteFile(work / "short.tif", shortPage);
  const vorconvert_kit::RunResult r =
      vorconvert_kit::Run(vorconvert_kit::Vorconvert(),
                 {"-q", "--report", "report.jsonl", "-o", "out", "good.tif", "damaged.tif",
                  "text.tif", "gray.tif", "rotated.tif", "missing.tif", "short.tif"},
                 work.path(), product.zv());
  // One bad input is enough for exit code 1, yet the good ones must still be converted, as the
  // next checks show.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(vorconvert_kit::ReadFile(work / "out" / "good.pic"),
            vorconvert_kit::Reference(product, work / "good.tif", 0, work.path()));
  // A page turned by its orientation converts (formats_test checks its bits).
  EXPECT_EQ(vorconvert_kit::Tree(work / "out"), (std::vector<std::string>{"good.pic", "rotated.pic"}));
  // Nothing may stay behind in the temporary folder, even after inputs that broke off halfway.
  EXPECT_EQ(vorconvert_kit::Tree(product.temp()), std::vector<std::string>{});
  EXPECT_TRUE(Has(r.err,
                  "vorconvert: text.tif: not in a format vorconvert reads (TIFF, PDF, PNG, JPEG, "
                  "WebP, HEIF, BMP, PNM or GIF)\n"))
      << r.err;
  EXPECT_TRUE(Has(r.err, "vorconvert: missing.tif: cannot read: No such file or directory\n"));
  EXPECT_TRUE(Has(r.err, "vorconvert: gray.tif page 1: is 16-bit gray, not bilevel; --threshold"));
  EXPECT_FALSE(Has(r.err, "rotated.tif")) << r.err;
  EXPECT_TRUE(Has(r.err, "vorconvert: damaged.tif: "));
  EXPECT_TRUE(Has(r.err, "vorconvert: short.tif page 1: "));
  // The seven inputs add up: good and rotated are converted, text and gray refused, damaged,
  // missing and short failed. Refused is for a readable file of the wrong kind, failed for one
  // that could not be read or decoded.
  EXPECT_TRUE(Has(r.err, "vorconvert: 2 converted, 0 skipped, 2 refused, 3 failed in "));
  EXPECT_FALSE(Has(r.err, "\r")) << "no progress line off a terminal";

  std::map<std::string, nlohmann::json> byInput;
  // Keyed by input, so two lines for one file would fall together. The ASSERT on the size comes
  // before the lookups because operator[] adds a null entry for a name that is absent.
  for (const nlohmann::json& j : ReadReport(work / "report.jsonl")) byInput[j["input"]] = j;
  ASSERT_EQ(byInput.size(), 7u);
  const nlohmann::json& good = byInput["good.tif"];
  EXPECT_EQ(good["status"], "converted");
  EXPECT_EQ(good["page"], 1);
  EXPECT_EQ(good["message"], "");
  EXPECT_EQ(good["width"], 300);
  EXPECT_EQ(good["length"], 200);
  // The report gives the full path although -o was the relative name out.
  EXPECT_EQ(good["output"], (work / "out" / "good.pic").string());
  EXPECT_TRUE(good["ms"].is_number());
  EXPECT_EQ(byInput["text.tif"]["status"], "refused");
  // Pages count from 1, so 0 marks a trouble with the file as a whole, before any page was
  // reached.
  EXPECT_EQ(byInput["text.tif"]["page"], 0);
  EXPECT_EQ(byInput["gray.tif"]["status"], "refused");
  EXPECT_EQ(byInput["rotated.tif"]["status"], "converted");
  EXPECT_EQ(byInput["damaged.tif"]["status"], "failed");
  EXPECT_EQ(byInput["missing.tif"]["status"], "failed");
  EXPECT_EQ(byInput["short.tif"]["status"], "failed");
  EXPECT_NE(byInput["short.tif"]["message"], "");
}

TEST(Batch, APictureFileGivenAsInputIsSkippedUntouched) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  ASSERT_TRUE(vorconvert_kit::SamplePage(work / "scan.tif", 211, 90, 1));
  ASSERT_EQ(vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "scan.tif"}, work.path(), product.zv()).code, 0);
  // The new name leaves no TIFF of the same stem beside the picture, so the skip must come from
  // the input itself and not from an up-to-date check against scan.tif.
  fs::rename(work / "scan.pic", work / "old.pic");
  const vorconvert_kit::Bytes picture = vorconvert_kit::ReadFile(work / "old.pic");
  const vorconvert_kit::RunResult r = vorconvert_kit::Run(
      vorconvert_kit::Vorconvert(), {"-q", "--report", "r.jsonl", "old.pic"}, work.path(), product.zv());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "vorconvert: old.pic: is already a picture file\n")) << r.err;
  EXPECT_TRUE(Has(r.err, "vorconvert: 0 converted, 1 skipped, 0 refused, 0 failed")) << r.err;
  EXPECT_EQ(vorconvert_kit::ReadFile(work / "old.pic"), picture);
  // The exact list also rules out a second picture made from old.pic under another name.
  EXPECT_EQ(vorconvert_kit::Tree(work.path()), (std::vector<std::string>{"old.pic", "r.jsonl", "scan.tif"}));
  const std::vector<nlohmann::json> report = ReadReport(work / "r.jsonl");
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["status"], "skipped");
  // For a skipped picture the output named is the input file itself.
  EXPECT_EQ(report[0]["output"], (work / "old.pic").string());
}

TEST(Batch, FoldersMirroredBelowTheOutputFolder) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  MakeBatch(work.path());
  const vorconvert_kit::RunResult r =
      vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "-r", "-o", "out", "."}, work.path(), product.zv());
  // Exit code 0 shows that notes.txt was left out of the search; as an input named outright it
  // would have been an error like text.tif in the first test.
  EXPECT_EQ(r.code, 0) << r.err;
  // A file of one page gives its bare stem, a file of several pages a suffix from -001 on. The
  // folders below the searched one are kept, while the input's extension is dropped whatever its
  // case: sub/b.TIFF becomes sub/b.pic.
  EXPECT_EQ(
      vorconvert_kit::Tree(work / "out"),
      (std::vector<std::string>{"a.pic", "sub", "sub/b.pic", "sub/deeper", "sub/deeper/c.pic",
                                "sub/three-001.pic", "sub/three-002.pic", "sub/three-003.pic"}));
  // Reference counts pages from 0, picture names from 001: three-002.pic is checked against page
  // index 1.
  EXPECT_EQ(vorconvert_kit::ReadFile(work / "out/sub/three-002.pic"),
            vorconvert_kit::Reference(product, work / "sub/three.tif", 1, work.path()));
  EXPECT_EQ(vorconvert_kit::ReadFile(work / "out/sub/deeper/c.pic"),
            vorconvert_kit::Reference(product, work / "sub/deeper/c.tif", 0, work.path()));

  // Without -o each picture goes beside its input.
  const vorconvert_kit::RunResult beside =
      vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "-r", "sub"}, work.path(), product.zv());
  EXPECT_EQ(beside.code, 0) << beside.err;
  // The pictures under out were checked against the reference above, so equal bytes are enough
  // here.
  EXPECT_EQ(vorconvert_kit::ReadFile(work / "sub/three-003.pic"),
            vorconvert_kit::ReadFile(work / "out/sub/three-003.pic"));
  EXPECT_TRUE(fs::exists(work / "sub/b.pic"));
  EXPECT_TRUE(fs::exists(work / "sub/deeper/c.pic"));
}

TEST(Batch, PicturesOnAnotherFileSystemArriveWhole) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  // /dev/shm is normally a memory file system with its own mount. A rename cannot cross from one
  // file system to another, so a picture finished elsewhere has to be copied there.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  vorconvert_kit::TempDir work;
  MakeBatch(work.path());
  // The name of the temporary folder is reused so that test runs side by side do not share an
  // output folder.
  const fs::path out = fs::path("/dev/shm") / work.path().filename();
  // The folder lies outside work, so TempDir does not remove it. The destructor does so on every
  // way out of the test, also when an ASSERT returns early.
  struct Remove {
    fs::path p;
    ~Remove() { fs::remove_all(p); }
  } remove{out};
  // An existing picture is replaced.
  fs::create_directories(out);
  std::ofstream(out / "a.pic") << "an old picture";
  const vorconvert_kit::RunResult r =
      vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "-o", out.string(), "a.tif", "sub/three.tif"},
                 work.path(), product.zv());
  EXPECT_EQ(r.code, 0) << r.err;
  // Files named outright land directly in the output folder: sub/three.tif gives three-001.pic and
  // not sub/three-001.pic, unlike a recursive run over the folder.
  EXPECT_EQ(vorconvert_kit::Tree(out),
            (std::vector<std::string>{"a.pic", "three-001.pic", "three-002.pic", "three-003.pic"}));
  EXPECT_EQ(vorconvert_kit::ReadFile(out / "a.pic"),
            vorconvert_kit::Reference(product, work / "a.tif", 0, work.path()));
  EXPECT_EQ(vorconvert_kit::ReadFile(out / "three-003.pic"),
            vorconvert_kit::Reference(product, work / "sub/three.tif", 2, work.path()));
}

TEST(Batch, PagesThatWouldShareAPictureAreRefusedBeforeAnyConversion) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  ASSERT_TRUE(vorconvert_kit::SamplePage(work / "x.tif", 100, 40, 1));
  fs::copy_file(work / "x.tif", work / "x.tiff");
  fs::copy_file(work / "x.tif", work / "y.tif");
  // Two pages make z-001.pic and z-002.pic. The second is also the name that the one-page
  // z-002.tif would get, so here the clash touches one page of a file and not the whole file.
  ASSERT_TRUE(vorconvert_kit::Tool({"tiffcp", "x.tif", "x.tif", "z.tif"}, work.path()));
  fs::copy_file(work / "x.tif", work / "z-002.tif");
  const vorconvert_kit::RunResult r =
      vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "x.tif", "x.tiff", "y.tif", "z.tif", "z-002.tif"},
                 work.path(), product.zv());
  EXPECT_EQ(r.code, 1);
  const std::string x = (work / "x.pic").string();
  // Both sides of a clash are reported, each naming the other, and neither wins by coming first.
  EXPECT_TRUE(Has(
      r.err, "vorconvert: x.tif page 1: would write the same picture " + x + " as x.tiff page 1\n"))
      << r.err;
  EXPECT_TRUE(Has(r.err, "vorconvert: x.tiff page 1: would write the same picture " + x +
                             " as x.tif page 1\n"));
  EXPECT_TRUE(Has(r.err, "vorconvert: z.tif page 2: would write the same picture"));
  EXPECT_TRUE(Has(r.err, "vorconvert: z-002.tif page 1: would write the same picture"));
  // Five files hold six pages. The y page and z page 1 are converted; x.tif, x.tiff, z page 2 and
  // z-002.tif are refused. The rest of a file goes ahead even when one of its pages clashes.
  EXPECT_TRUE(Has(r.err, "2 converted, 0 skipped, 4 refused, 0 failed"));
  EXPECT_FALSE(fs::exists(work / "x.pic"));
  EXPECT_FALSE(fs::exists(work / "z-002.pic"));
  EXPECT_TRUE(fs::exists(work / "y.pic"));
  EXPECT_TRUE(fs::exists(work / "z-001.pic"));
}

TEST(Batch, SkipExistingSkipsPicturesNewerThanTheirInput) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  MakeBatch(work.path());
  ASSERT_EQ(
      vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "-r", "-o", "out", "."}, work.path(), product.zv())
          .code,
      0);
  // An input made newer than its picture is converted again; a picture
  // that is not there is made.
  fs::last_write_time(work / "a.tif",
                      fs::last_write_time(work / "out/a.pic") + std::chrono::seconds(5));
  // Only one picture of three is removed, so the decision has to be made page by page: its two
  // neighbours from the same input must still be skipped.
  fs::remove(work / "out/sub/three-002.pic");
  const vorconvert_kit::RunResult r = vorconvert_kit::Run(
      vorconvert_kit::Vorconvert(), {"-q", "--skip-existing", "--report", "r.jsonl", "-r", "-o", "out", "."},
      work.path(), product.zv());
  EXPECT_EQ(r.code, 0) << r.err;
  // Of the six pages a and three-002 are made again; b, c, three-001 and three-003 are skipped.
  // The pictures under out also lie below the searched folder, but must not be counted as inputs.
  EXPECT_TRUE(Has(r.err, "vorconvert: 2 converted, 4 skipped, 0 refused, 0 failed")) << r.err;
  std::set<std::string> converted;
  for (const nlohmann::json& j : ReadReport(work / "r.jsonl")) {
    if (j["status"] == "converted") converted.insert(j["output"].get<std::string>());
  }
  EXPECT_EQ(converted, (std::set<std::string>{(work / "out/a.pic").string(),
                                              (work / "out/sub/three-002.pic").string()}));
}

// The pages every share converted, by picture, with the picture's bytes.
std::map<std::string, Bytes> Converted(const fs::path& report, std::multiset<std::string>& all) {
  std::map<std::string, Bytes> pictures;
  for (const nlohmann::json& j : ReadReport(report)) {
    if (j["status"] != "converted") continue;
    const std::string out = j["output"];
    // The multiset keeps repeats: a page converted by two shares counts twice here, while the map
    // would hide it under one key.
    all.insert(out);
    pictures[out] = vorconvert_kit::ReadFile(out);
  }
  return pictures;
}

TEST(Batch, SharesTogetherConvertEveryPageOnce) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  MakeBatch(work.path());
  const std::vector<std::string> common = {"-q", "-r", "."};
  // The report takes its name from the output folder, so a run into whole writes whole.jsonl in
  // the work folder.
  auto run = [&](const std::string& out, std::vector<std::string> extra) {
    std::vector<std::string> args = common;
    args.insert(args.end(), {"-o", out, "--report", out + ".jsonl"});
    args.insert(args.end(), extra.begin(), extra.end());
    return vorconvert_kit::Run(vorconvert_kit::Vorconvert(), args, work.path(), product.zv());
  };
  ASSERT_EQ(run("whole", {}).code, 0);
  std::multiset<std::string> wholeOutputs;
  std::map<std::string, Bytes> whole = Converted(work / "whole.jsonl", wholeOutputs);
  ASSERT_EQ(whole.size(), 6u);

  std::multiset<std::string> shareOutputs;
  std::map<std::string, Bytes> shares;
  for (int k = 1; k <= 4; ++k) {
    const vorconvert_kit::RunResult r = run("shares", {"--shard", std::to_string(k) + "/4"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Every share writes to the same folder and the same report name, so the report is moved aside
    // before the next share runs.
    fs::rename(work / "shares.jsonl", work / ("share" + std::to_string(k) + ".jsonl"));
    std::map<std::string, Bytes> got =
        Converted(work / ("share" + std::to_string(k) + ".jsonl"), shareOutputs);
    // insert keeps the first entry when a key is already there. A page done twice is caught by the
    // size of shareOutputs instead.
    shares.insert(got.begin(), got.end());
  }
  EXPECT_EQ(shareOutputs.size(), 6u);  // each page once
  std::map<std::string, Bytes> renamed;
  for (const auto& [name, bytes] : shares) {
    std::string w = name;
    // The paths differ only in the output folder, so /shares/ and its 8 characters are exchanged
    // for /whole/ to make the keys comparable. A path without it would make replace throw.
    w.replace(w.find("/shares/"), 8, "/whole/");
    renamed[w] = bytes;
  }
  // Comparing the maps checks names and bytes at once: with the count of six above, no page is
  // missing, extra or different.
  EXPECT_EQ(renamed, whole);
}

TEST(Batch, GnuParallelRecipeGivesTheOneMachinePictures) {
  if (const std::string why = vorconvert_kit::Missing({"parallel"}); !why.empty()) GTEST_SKIP() << why;
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  MakeBatch(work.path());
  ASSERT_EQ(
      vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "-r", "-o", "whole", "."}, work.path(), product.zv())
          .code,
      0);
  // What the README shows, with the local machine standing in for the
  // hosts of --sshloginfile.
  const std::string recipe = "ZV=" + Quote(product.zv()) + " parallel --halt now,fail=1 " +
                             Quote(vorconvert_kit::Vorconvert()) +
                             " -q -r -o spread --shard {}/3 . ::: 1 2 3";
  // parallel puts 1, 2 and 3 in place of {}, giving --shard 1/3, 2/3 and 3/3, which may run at the
  // same time into one folder. With --halt now,fail=1 the first failing share stops the others and
  // gives a nonzero exit code, so Shell returns false.
  ASSERT_TRUE(Shell(recipe, work.path()));
  const std::vector<std::string> names = vorconvert_kit::Tree(work / "whole");
  EXPECT_EQ(vorconvert_kit::Tree(work / "spread"), names);
  for (const std::string& n : names) {
    // Tree lists folders too. They count in the comparison of names but have no bytes to read.
    if (fs::is_directory(work / "whole" / n)) continue;
    EXPECT_EQ(vorconvert_kit::ReadFile(work / "spread" / n), vorconvert_kit::ReadFile(work / "whole" / n)) << n;
  }
}

// Runs vorconvert with its standard error on a terminal; gives what the
// terminal showed.
std::string OnTerminal(const std::vector<std::string>& args, const fs::path& cwd,
                       const std::string& zv) {
  int terminal = -1;
  // The child gets the new terminal as its standard input, output and error; the parent reads from
  // the other end what is written there.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // _exit ends the forked copy of the test program without running its exit handlers or flushing
    // buffers it shares with the parent.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    setenv("ZV", zv.c_str(), 1);
    // Standard output is taken off the terminal again, so what the parent collects is standard
    // error alone.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    // execv wants an array of non-const pointers closed by a null pointer, and does not write
    // through them. The pointers borrow from args, which must stay unchanged until the call. The
    // first entry is the program's own name.
    std::vector<char*> argv{const_cast<char*>("vorconvert")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(vorconvert_kit::Vorconvert().c_str(), argv.data());
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  for (;;) {
    // The output is drained before waitpid: a child that fills the terminal's buffer would block
    // on writing, and a parent already waiting for it would never return.
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has gone
    shown.append(buffer, static_cast<size_t>(n));
  }
  close(terminal);
  int status = 0;
  // Collects the ended child so that no zombie stays. The status is not passed on; callers judge
  // the run by its text alone.
  waitpid(pid, &status, 0);
  return shown;
}

TEST(Batch, ProgressLineOnlyOnATerminalAndNotWithQuiet) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  MakeBatch(work.path());
  const std::string shown =
      OnTerminal({"-j", "1", "-r", "-o", "out", "."}, work.path(), product.zv());
  EXPECT_TRUE(Has(shown, "\r1 of 6 pages, ")) << shown;
  EXPECT_TRUE(Has(shown, " pages/s")) << shown;
  // The escape sequence clears from the cursor to the end of the line, so a shorter progress line
  // leaves no remains of a longer one.
  EXPECT_TRUE(Has(shown, "\033[K")) << shown;
  // A terminal normally turns \n into \r\n on output, which is why the pieces looked for here hold
  // no line end.
  EXPECT_TRUE(Has(shown, "vorconvert: 6 converted, 0 skipped, 0 refused, 0 failed in ")) << shown;
  // A new output folder keeps the two runs apart. With -q the progress line goes, but the closing
  // summary must still appear.
  const std::string quiet = OnTerminal({"-q", "-r", "-o", "out2", "."}, work.path(), product.zv());
  EXPECT_FALSE(Has(quiet, "pages/s")) << quiet;
  EXPECT_TRUE(Has(quiet, "vorconvert: 6 converted, 0 skipped, 0 refused, 0 failed in ")) << quiet;
}

struct UsageCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits.
  const char* name;
  std::vector<std::string> args;
  int code;
  const char* out;  // part of standard output
  const char* err;  // part of standard error
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace as
// UsageCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public testing::TestWithParam<UsageCase> {};

TEST_P(CommandLine, AnswersAsTheConventionsSay) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  const UsageCase& c = GetParam();
  vorconvert_kit::TempDir work;
  // The folder is for the two rows that name it. No x.tif is made: the rows that use it must be
  // turned down for their arguments before the file is looked for.
  fs::create_directory(work / "folder");
  const vorconvert_kit::RunResult r = vorconvert_kit::Run(vorconvert_kit::Vorconvert(), c.args, work.path(), product.zv());
  EXPECT_EQ(r.code, c.code) << r.err;
  EXPECT_TRUE(Has(r.out, c.out)) << r.out;
  EXPECT_TRUE(Has(r.err, c.err)) << r.err;
  // A row's empty out matches anything, so for usage errors standard output is checked separately
  // to be truly empty.
  if (c.code == 2) {
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(vorconvert_kit::Tree(product.temp()), std::vector<std::string>{});
}

// Code 2 is for a command line that cannot be used, 0 for an answered question or a run without
// trouble, even one that finds no files. TIFF2VOR_VERSION is joined to its neighbours by the
// compiler and so must be a string literal. out.PIC in capitals shows that the extension is
// matched without regard to case.
const UsageCase kUsage[] = {
    {"Help", {"--help"}, 0, "Usage: vorconvert [OPTIONS] INPUT...", ""},
    {"Version", {"--version"}, 0, "vorconvert " TIFF2VOR_VERSION "\n", ""},
    {"NoInput", {}, 2, "", "vorconvert: INPUT is required\nRun 'vorconvert --help'"},
    {"UnknownOption",
     {"--fast", "x.tif"},
     2,
     "",
     "vorconvert: The following argument was not expected: --fast\n"},
    {"ThresholdTooHigh",
     {"--threshold", "256", "x.tif"},
     2,
     "",
     "vorconvert: --threshold takes a level from 0 to 255, auto, sauvola[:W,K], wolf[:W,K] or "
     "paper[:W,K], not 256\n"},
    {"ThresholdWord", {"--threshold", "half", "x.tif"}, 2, "", "--threshold takes"},
    {"ShardBeyond",
     {"--shard", "4/3", "x.tif"},
     2,
     "",
     "--shard takes K/N with 1 <= K <= N, auto or auto/N, not 4/3"},
    {"ShardZero", {"--shard", "0/3", "x.tif"}, 2, "", "--shard takes"},
    {"NoJobs", {"-j", "0", "x.tif"}, 2, "", "vorconvert: --jobs: Value 0 not in range 1 to 4096\n"},
    {"PictureNamedLast",
     {"x.tif", "out.PIC"},
     2,
     "",
     "vorconvert names pictures itself; -o takes a folder\nRun 'vorconvert --help'"},
    {"FolderWithoutRecursion",
     {"folder"},
     2,
     "",
     "vorconvert: folder is a folder; -r converts the files in it"},
    {"EmptyFolder",
     {"-r", "folder"},
     0,
     "",
     "vorconvert: 0 converted, 0 skipped, 0 refused, 0 failed"},
};

// The name function replaces the row numbers, so a test is called
// Vorconvert/CommandLine.AnswersAsTheConventionsSay/Help and keeps its name when rows are moved.
INSTANTIATE_TEST_SUITE_P(Vorconvert, CommandLine, testing::ValuesIn(kUsage),
                         [](const testing::TestParamInfo<UsageCase>& i) { return i.param.name; });

TEST(Setup, AnOutputFolderOrReportThatCannotBeMadeIsExitThree) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  ASSERT_TRUE(vorconvert_kit::SamplePage(work / "x.tif", 100, 40, 1));
  // x.tif is an ordinary file, so no folder can be made below it. This fails for every user, root
  // included, which withdrawn write permission would not.
  const vorconvert_kit::RunResult folder =
      vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "-o", "x.tif/pictures", "x.tif"},
                          work.path(), product.zv());
  EXPECT_EQ(folder.code, 3);
  // The whole text is compared, not a part: the run must end at this message, without a summary
  // line.
  EXPECT_EQ(folder.err, "vorconvert: cannot create x.tif/pictures: Not a directory\n");
  // The report's missing parent folders are not created, unlike an output folder.
  const vorconvert_kit::RunResult report = vorconvert_kit::Run(
      vorconvert_kit::Vorconvert(), {"-q", "--report", "no/such/r.jsonl", "-o", "p", "x.tif"},
      work.path(), product.zv());
  EXPECT_EQ(report.code, 3);
  EXPECT_EQ(report.err, "vorconvert: cannot create no/such/r.jsonl: No such file or directory\n");
  // The input itself is good, so a picture beside it or in p would mean that converting had begun
  // before the report was open.
  EXPECT_FALSE(fs::exists(work / "x.pic"));
  EXPECT_EQ(vorconvert_kit::Tree(work / "p"), std::vector<std::string>{});
}

}  // namespace
