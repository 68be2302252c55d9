// The program as a user runs it: its reports, its one-line refusals and its
// exit codes.

#include <algorithm>

#include "Version.h"
#include "picture/CreatePICfile.h"
#include "tests/picinspect/PicinspectTestKit.h"

namespace picinspect_kit {
namespace {

namespace P = CreatePICfile;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The gallery case expects the top-level usage prefix too: only the part after "Usage: picinspect"
// may differ between the program and its subcommand. The version text is joined from adjacent
// literals, so TIFF2VOR_VERSION has to be a string literal.
TEST_F(InspectTest, HelpAndVersionGoToStandardOutput) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"gallery", "--help"}, {"--version"}}) {
    SCOPED_TRACE(args.back());
    const Outcome o = Run(args);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(Has(o.out, args.front() == "--version" ? "picinspect " TIFF2VOR_VERSION "\n"
                                                       : "Usage: picinspect"))
        << o.out;
  }
}

TEST_F(InspectTest, UsageErrorsSayWhatIsWrongAndExitTwo) {
  // The picture is sound and present, so the refusals that name it come from the arguments alone
  // and not from a file that cannot be read.
  WriteFile("sample.pic", Assemble(SamplePicture()));
  // An empty argument list is a usage error as well. "-1" has to reach the LEVEL check and be
  // refused as a number out of range, not as an unknown option, whereas "--bogus" only has to be
  // named somewhere in the message.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "A subcommand is required"},
      {{"show", "sample.pic"}, "unknown command \"show\": give info, check, render or gallery"},
      {{"info"}, "FILE is required"},
      {{"render", "sample.pic", "1"}, "render takes FILE LEVEL OUT.png, or FILE --all DIR"},
      {{"render", "sample.pic", "1", "--all", "d"}, "render --all DIR takes one FILE"},
      {{"render", "sample.pic", "6", "x.png"}, "LEVEL 6 is out of range: give 0 to 5"},
      {{"render", "sample.pic", "-1", "x.png"}, "LEVEL -1 is out of range: give 0 to 5"},
      {{"render", "sample.pic", "one", "x.png"}, "LEVEL one is out of range: give 0 to 5"},
      {{"check", "sample.pic", "--bogus"}, "--bogus"},
      {{"gallery", "site"}, "gallery takes OUTDIR and at least one PICTURE or --report FILE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.starts_with("picinspect: ")) << o.err;
    // The message is searched for as a part, since the refusal also carries a pointer to --help;
    // the exit-1 failures in the next test are compared whole.
    EXPECT_TRUE(Has(o.err, c.message)) << o.err;
    EXPECT_TRUE(Has(o.err, "--help")) << o.err;
  }
  // A refused command line must leave no trace: neither the image nor the gallery folder named in
  // the cases may have been created.
  EXPECT_FALSE(std::filesystem::exists(Path("x.png")));
  EXPECT_FALSE(std::filesystem::exists(Path("site")));
}

TEST_F(InspectTest, FailuresNameTheFileAndTheReasonAndExitOne) {
  WriteFile("sample.pic", Assemble(SamplePicture()));
  WriteFile("notes.txt", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
  // Ten bytes: a valid little-endian TIFF header whose first directory is at 8, then an entry
  // count of 20 with no entries after it. The signature alone must not make it a picture file.
  WriteFile("tiny.pic", {'I', 'I', 42, 0, 8, 0, 0, 0, 20, 0});
  std::vector<uint8_t> b = Assemble(SamplePicture());
  // The value field of a TIFF entry starts 8 bytes into it and here holds the position of the
  // StripOffsets array. Its second 4-byte element is sent far past the end of the file, while the
  // directories stay as they were.
  Put32(b, Get32(b, P::EntryOffset(0, P::kStripOffsets) + 8) + 4, 0x7FFFFFFF);  // row 1
  WriteFile("rowgone.pic", b);
  std::filesystem::create_directory(Path("folder"));
  // 140 characters, and 144 with ".png" added, stay below the 255 bytes Linux allows for one name,
  // so the system itself has no reason to refuse it.
  const std::string longName(140, 'n');
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"info", "missing.pic"}, "cannot open missing.pic: No such file or directory"},
      {{"check", "missing.pic"}, "cannot open missing.pic: No such file or directory"},
      {{"info", "folder"}, "cannot open folder: Is a directory"},
      {{"render", "missing.pic", "0", "x.png"}, "cannot open missing.pic: No such file or directory"},
      {{"info", "nodir\\missing.pic"}, "cannot open nodir\\missing.pic: No such file or directory"},
      {{"info", "notes.txt"}, "notes.txt is not a picture file"},
      {{"render", "tiny.pic", "0", "x.png"}, "tiny.pic is not a picture file"},
      {{"render", "sample.pic", "4", "x.png"}, "level 4 of sample.pic is empty: nothing to render"},
      {{"render", "sample.pic", "0", "nodir/x.png"},
       "cannot create nodir/x.png: No such file or directory"},
      {{"render", "sample.pic", "0", "folder"}, "cannot create folder: Is a directory"},
      {{"render", "rowgone.pic", "0", "x.png"}, "rowgone.pic: level 0: rows lie outside the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    // Comparing the whole stream holds the program to exactly one line with its prefix; a second
    // message or a usage hint would fail here.
    EXPECT_EQ(o.err, "picinspect: " + c.message + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(Path("x.png")));  // no half-written image stays
  // A name longer than the converter's name buffers is a Linux name too.
  WriteFile(longName, Assemble(SamplePicture()));
  const Outcome o = Run({"render", longName, "1", longName + ".png"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(std::filesystem::exists(Path(longName + ".png")));
}

// Like tiffinfo, info and check take several files: each is reported, and
// one that cannot be read does not keep the others from being reported.
TEST_F(InspectTest, InfoAndCheckTakeSeveralFiles) {
  // sound.pic is written before the buffer is changed, so the two files differ only in the one
  // field set below.
  std::vector<uint8_t> b = Assemble(SamplePicture());
  WriteFile("sound.pic", b);
  // Offset 242 is the link to the next directory: a 2-byte count and 20 entries of 12 bytes come
  // before it. With its 4 bytes a directory takes 246, so from 8 the third one starts at 8 + 2 *
  // 246 = 500, the value the report expects.
  Put32(b, P::DirectoryOffset(1) + 242, 0);
  WriteFile("damaged.pic", b);
  WriteFile("notes.txt", {'h', 'i', '\n'});
  // The file given twice is reported twice, in the order of the arguments. For check, a file that
  // is no picture is a finding on standard output, while one that cannot be opened is an error on
  // the other stream.
  Outcome o = Run({"check", "sound.pic", "missing.pic", "damaged.pic", "notes.txt", "sound.pic"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out,
            "sound.pic: sound picture file\n"
            "damaged.pic: level 1: next directory at 0, expected 500\n"
            "damaged.pic: 1 problem\n"
            "notes.txt is not a picture file\n"
            "sound.pic: sound picture file\n");
  EXPECT_EQ(o.err, "picinspect: cannot open missing.pic: No such file or directory\n");

  o = Run({"check", "sound.pic", "sound.pic"});
  EXPECT_EQ(o.code, 0);

  o = Run({"info", "sound.pic", "missing.pic", "damaged.pic"});
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(o.out.starts_with("sound.pic: picture file of ")) << o.out;
  // A blank line parts the reports, and the missing file between the two adds nothing to standard
  // output.
  EXPECT_TRUE(Has(o.out, "\n\ndamaged.pic: picture file of ")) << o.out;
  EXPECT_EQ(o.err, "picinspect: cannot open missing.pic: No such file or directory\n");
}

TEST_F(InspectTest, CheckReportsProblemsOnePerLine) {
  std::vector<uint8_t> b = Assemble(SamplePicture());
  WriteFile("sound.pic", b);
  Outcome o = Run({"check", "sound.pic"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "sound.pic: sound picture file\n");

  Put32(b, P::DirectoryOffset(1) + 242, 0);
  // A TIFF rational is a numerator followed by a denominator, 4 bytes each, so this turns 300/1
  // into 300/2. The report gives the position of the rational, 1484, which is where six
  // directories of 246 bytes from offset 8 end, and not that of the changed half.
  Put32(b, P::XResolutionOffset(0) + 4, 2);
  WriteFile("damaged.pic", b);
  o = Run({"check", "damaged.pic"});
  // The broken link of level 1 is listed before the resolution of level 0, so the expected text
  // fixes an order that does not follow the level numbers.
  EXPECT_EQ(o.code, 1);
  // The problems and the count go to one stream.
  EXPECT_EQ(o.out,
            "damaged.pic: level 1: next directory at 0, expected 500\n"
            "damaged.pic: level 0 XResolution at 1484: 300/2, expected 300/1\n"
            "damaged.pic: 2 problems\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(InspectTest, InfoListsLevelsPlanesAndTexts) {
  const std::vector<uint8_t> b = Assemble(SamplePicture());
  WriteFile("sample.pic", b);
  const Outcome o = Run({"info", "sample.pic"});
  ASSERT_EQ(o.code, 0) << o.err;
  // Positions of the planes are read back from the assembled file, so the test does not depend on
  // where they were placed. The array holds three 4-byte offsets: light, dark, black.
  const uint32_t level1 = Get32(b, P::EntryOffset(1, P::kStripOffsets) + 8);
  const std::string planes = "  planes: light at " + std::to_string(Get32(b, level1)) +
                             ", dark at " + std::to_string(Get32(b, level1 + 4)) + ", black at " +
                             std::to_string(Get32(b, level1 + 8)) +
                             ", 10 bytes each; StripOffsets array at " + std::to_string(level1);
  // The elements must share one type for the braced list to be deduced, hence the literals wrapped
  // in std::string. Sizes follow from rows padded to whole bytes: 9 pixels take 2 bytes, and 5
  // such rows make the 10 bytes of a plane; 17 pixels take 3.
  for (const std::string& line : {
           "sample.pic: picture file of " + std::to_string(b.size()) + " bytes\n",
           std::string("level 0: 13 x 2 pixels, 2 bytes per row, resolution 300/1 x 300/1\n"),
           std::string("  rows: 2 strips of 2 bytes from 1600, StripByteCounts array at 1604"),
           std::string("level 1: 9 x 5 pixels, 2 bytes per row, resolution 64/1 x 64/1\n"),
           planes,
           std::string("level 4: 0 x 0 pixels, 0 bytes per row"),
           std::string("level 5: 17 x 1 pixels, 3 bytes per row"),
           std::string("ImageDescription: \"A sample page\"\n"),
           std::string("Make: \"Ab\"\n"),
           std::string("Model: \"Model 7\"\n"),
       }) {
    EXPECT_TRUE(Has(o.out, line)) << line << "\n---\n" << o.out;
  }
}

TEST_F(InspectTest, InfoShowsUnfinishedAndBrokenLevels) {
  std::vector<uint8_t> b = Assemble(SamplePicture());
  // Only the width of level 2 is unset. Its bytes per row are then unknown too, but its length of
  // 3 must still be shown.
  Put32(b, P::EntryOffset(2, P::kImageWidth) + 8, P::kPlaceholder);
  // Exchanges entries 3 and 4 of level 3 whole; they are adjacent, so the start of entry 4 is also
  // the end of the first range. Tag 259 then stands where 258 belongs.
  std::swap_ranges(b.begin() + P::EntryOffset(3, 3), b.begin() + P::EntryOffset(3, 4),
                   b.begin() + P::EntryOffset(3, 4));
  WriteFile("unfinished.pic", b);
  const Outcome o = Run({"info", "unfinished.pic"});
  // Info describes what it finds and exits 0 even with a broken level; render, asked for the
  // unfinished level below, exits 1.
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(Has(o.out, "level 2: unset x 3 pixels, unset bytes per row")) << o.out;
  EXPECT_TRUE(Has(o.out, "  data: level 2: the file is unfinished\n")) << o.out;
  EXPECT_TRUE(
      Has(o.out, "level 3: broken directory: entry 3 has tag 259, not 258 (BitsPerSample)\n"))
      << o.out;
  // A broken directory at level 3 must not keep the later levels from being listed.
  EXPECT_TRUE(Has(o.out, "level 5: 17 x 1 pixels")) << o.out;
  const Outcome r = Run({"render", "unfinished.pic", "2", "x.png"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "picinspect: unfinished.pic: level 2: the file is unfinished\n");
}

// Names are taken as Linux gives them: '\' is a character of the name, not
// a separator; a name with a control character is shown quoted.
TEST_F(InspectTest, NamesAreTakenAsLinuxGivesThem) {
  const std::vector<uint8_t> sample = Assemble(SamplePicture());
  // This makes a single folder with a backslash in its name. The second case puts a file inside it
  // through a real '/', while the first is one file name lying beside it.
  std::filesystem::create_directory(Path("share\\scans"));
  const struct {
    std::string name, shown;
  } cases[] = {
      {"share\\scans\\page 1.pic", "share\\scans\\page 1.pic"},
      {"share\\scans/a.pic", "share\\scans/a.pic"},
      {"line\nbreak.pic", "'line\\nbreak.pic'"},
      {"caf\xC3\xA9 \xE2\x82\xAC.pic", "caf\xC3\xA9 \xE2\x82\xAC.pic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    WriteFile(c.name, sample);
    Outcome o = Run({"info", c.name});
    EXPECT_EQ(o.code, 0) << o.err;
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(o.out.rfind(c.shown + ": ", 0), 0u) << o.out;
    o = Run({"check", c.name});
    EXPECT_EQ(o.code, 0) << o.err;
    const std::string out = c.name + ".png";
    o = Run({"render", c.name, "1", out});
    EXPECT_EQ(o.code, 0) << o.err;
    Gray g;
    ASSERT_TRUE(DecodePng(Path(out), g));
    // The reduced levels start at level 1, so index 0 describes the level rendered here.
    EXPECT_EQ(g.width, SamplePicture().reduced[0].width);
    // For a quoted name the closing quote has to come after the added extension: 'line\nbreak.pic'
    // becomes 'line\nbreak.pic.png'.
    EXPECT_TRUE(Has(o.out, " written to " + (c.shown.back() == '\'' ? c.shown.substr(0, c.shown.size() - 1) + ".png'" : c.shown + ".png")))
        << o.out;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("share/scans")));  // no folder was made of the '\'
  // Inside quotes the backslash is doubled, which keeps it apart from the \n standing for the line
  // break; the unquoted names above show it single.
  const Outcome o = Run({"info", "gone\n\\x.pic"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "picinspect: cannot open 'gone\\n\\\\x.pic': No such file or directory\n");
}

}  // namespace
}  // namespace picinspect_kit
