// The gallery as a user makes it: the files it writes, their pixels against
// what render gives, unreadable pictures, batch reports and re-runs into the
// same folder. What a browser makes of the pages is tested in
// gallery_browser_test.py.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <algorithm>

#include "gallery/Gallery.h"
#include "picture/CreatePICfile.h"
#include "tests/picinspect/PicinspectTestKit.h"

namespace picinspect_kit {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> LevelNames(const std::string& stem, int from) {
  std::vector<std::string> names;
  for (int k = from; k < 6; ++k) names.push_back(stem + "-level" + std::to_string(k) + ".png");
  return names;
}

class GalleryTest : public InspectTest {
 protected:
  void SetUp() override {
    InspectTest::SetUp();
    ASSERT_EQ(Convert(RandomBitmap(300, 220, 1), "a.pic", "First page", "Maker", "M 1"), 0);
    ASSERT_EQ(Convert(RandomBitmap(150, 110, 2), "b.pic"), 0);
  }
};

// Every level a gallery holds decodes to the pixels that render writes for
// it; level 0 only when asked for.
TEST_F(GalleryTest, LevelImagesHoldWhatRenderGives) {
  Outcome o = Run({"gallery", "site", "a.pic", "b.pic"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "gallery of 2 pictures written to site/index.html\n");
  EXPECT_EQ(o.err, "");
  EXPECT_FALSE(fs::exists(Path("site/a-level0.png")));
  o = Run({"gallery", "site", "a.pic", "b.pic", "--level0"});
  ASSERT_EQ(o.code, 0) << o.err;
  for (const std::string stem : {"a", "b"}) {
    for (int k = 0; k < 6; ++k) {
      SCOPED_TRACE(stem + std::to_string(k));
      ASSERT_EQ(Run({"render", stem + ".pic", std::to_string(k), "r.png"}).code, 0);
      Gray rendered, shown;
      ASSERT_TRUE(DecodePng(Path("r.png"), rendered));
      ASSERT_TRUE(DecodePng(Path("site/" + stem + "-level" + std::to_string(k) + ".png"), shown));
      EXPECT_EQ(shown.width, rendered.width);
      EXPECT_EQ(shown.length, rendered.length);
      EXPECT_EQ(shown.pixels, rendered.pixels);
    }
  }
  const std::string page = Text(ReadFile("site/a.html"));
  for (const std::string part : {"First page", "Maker", "M 1", "<a id=\"level0\" href=\"a-level0.png\"",
                                 "300 &times; 220", "href=\"index.html\""}) {
    EXPECT_TRUE(Has(page, part)) << part;
  }
  const std::string index = Text(ReadFile("site/index.html"));
  EXPECT_TRUE(Has(index, "<a href=\"a.html\"><img class=\"thumbnail\" src=\"a-level5.png\"")) << index;
  EXPECT_LT(index.find("a.html"), index.find("b.html"));  // in the order given
  // Nothing refers to anything outside the folder.
  for (const std::string& text : {page, index}) {
    EXPECT_FALSE(Has(text, "http:")) << text;
    EXPECT_FALSE(Has(text, "https:")) << text;
    EXPECT_FALSE(Has(text, "//")) << text;
  }
}

// The pictures are looked at by worker processes or, with one worker, in
// the calling process: both make the same site.
TEST_F(GalleryTest, OneWorkerMakesTheSameSiteAsMany) {
  ASSERT_EQ(Run({"gallery", "many", "a.pic", "b.pic", "missing.pic", "a.pic"}).code, 1);
  Gallery::Request r;
  r.outDir = "one";
  r.pictures = {{"a.pic", "", "", 0}, {"b.pic", "", "", 0}, {"missing.pic", "", "", 0}, {"a.pic", "", "", 0}};
  r.workers = 1;
  const Gallery::Outcome o = Gallery::Make(r, Gallery::Progress::kNone);
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.unreadable, 1u);
  EXPECT_EQ(o.summary, "gallery of 4 pictures written to one/index.html; 1 cannot be read");
  const std::vector<std::string> names = Names(Path("many"));
  ASSERT_EQ(Names(Path("one")), names);
  for (const std::string& name : names) {
    EXPECT_EQ(ReadFile("one/" + name), ReadFile("many/" + name)) << name;
  }
}

TEST_F(GalleryTest, UnreadablePictureGetsTileSayingWhyAndExitOne) {
  std::vector<uint8_t> b = ReadFile("a.pic");
  Put32(b, CreatePICfile::DirectoryOffset(1) + 242, 0);
  WriteFile("damaged.pic", b);
  WriteFile("notes.txt", {'<', 'h', 'i', '>', '\n'});
  const Outcome o = Run({"gallery", "site", "a.pic", "missing.pic", "damaged.pic", "notes.txt"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "gallery of 4 pictures written to site/index.html; 3 cannot be read\n");
  const std::string index = Text(ReadFile("site/index.html"));
  for (const std::string why : {"cannot open missing.pic: No such file or directory",
                                "damaged.pic: level 1: next directory at 0, expected 500",
                                "damaged.pic: 1 problem", "notes.txt is not a picture file"}) {
    EXPECT_TRUE(Has(index, why)) << why << "\n" << index;
  }
  std::vector<std::string> want = {".picinspect-gallery", "a.html", "index.html"};
  for (const std::string& n : LevelNames("a", 1)) want.push_back(n);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(Path("site")), want);
}

// A second run replaces what the first wrote, removes what it no longer
// writes, and leaves everything else in the folder alone; a name it would
// write that it did not make stops it before it writes anything.
TEST_F(GalleryTest, RerunReplacesItsOwnFilesOnly) {
  fs::create_directories(Path("site"));
  WriteFile("site/notes.txt", {'m', 'i', 'n', 'e'});
  WriteFile("site/b-level9.png", {'x'});
  ASSERT_EQ(Run({"gallery", "site", "a.pic", "b.pic"}).code, 0);
  const std::vector<uint8_t> firstA = ReadFile("site/a-level1.png");
  ASSERT_FALSE(firstA.empty());

  ASSERT_EQ(Convert(RandomBitmap(300, 220, 7), "a.pic"), 0);
  Outcome o = Run({"gallery", "site", "a.pic"});
  ASSERT_EQ(o.code, 0) << o.err;
  std::vector<std::string> want = {".picinspect-gallery", "a.html", "b-level9.png", "index.html",
                                   "notes.txt"};
  for (const std::string& n : LevelNames("a", 1)) want.push_back(n);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(Path("site")), want);  // b's files gone, no work folder left
  EXPECT_NE(ReadFile("site/a-level1.png"), firstA);
  EXPECT_EQ(Text(ReadFile("site/notes.txt")), "mine");
  const std::string manifest = Text(ReadFile("site/.picinspect-gallery"));
  EXPECT_FALSE(Has(manifest, "notes.txt"));
  EXPECT_FALSE(Has(manifest, "b.html"));

  WriteFile("site/b.html", {'m', 'i', 'n', 'e'});
  const std::vector<uint8_t> index = ReadFile("site/index.html");
  o = Run({"gallery", "site", "a.pic", "b.pic"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err,
            "picinspect: site/b.html exists and no gallery written there made it; not replacing "
            "it\n");
  EXPECT_EQ(Text(ReadFile("site/b.html")), "mine");
  EXPECT_EQ(ReadFile("site/index.html"), index);
  EXPECT_FALSE(fs::exists(Path("site/b-level1.png")));
}

// The processes thread (the main thread of process `process`) has made
// and that are running now, as the kernel lists them, but for `except`.
size_t ChildrenOf(pid_t process, pid_t thread, pid_t except) {
  std::ifstream in("/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) +
                   "/children");
  size_t n = 0;
  for (pid_t pid; in >> pid;) n += pid != except ? 1 : 0;
  return n;
}

// The most children the calling thread has at once while it lives, counted
// by a process of its own: a counting thread would take locks (the
// allocator's, under the sanitizers) that the pool's forks copy into their
// children still taken, and the children would wait on them for ever.
class MostChildren {
 public:
  MostChildren() {
    const pid_t maker = getpid(), thread = gettid();
    int stop[2], result[2];
    if (pipe(stop) != 0 || pipe(result) != 0) return;
    watcher_ = fork();
    if (watcher_ == 0) {
      close(stop[1]);
      close(result[0]);
      size_t most = 0;
      char byte;
      for (;;) {
        most = std::max(most, ChildrenOf(maker, thread, getpid()));
        pollfd p{stop[0], POLLIN, 0};
        if (poll(&p, 1, 0) == 1 && read(stop[0], &byte, 1) <= 0) break;  // told to stop
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      const bool sent = write(result[1], &most, sizeof most) == sizeof most;
      _exit(sent ? 0 : 1);
    }
    close(stop[0]);
    close(result[1]);
    stop_ = stop[1];
    result_ = result[0];
  }
  // Stops the count and gives it; -1 when it could not be made.
  long Stop() {
    if (watcher_ <= 0) return -1;
    close(stop_);
    size_t most = 0;
    const bool got = read(result_, &most, sizeof most) == sizeof most;
    close(result_);
    waitpid(watcher_, nullptr, 0);
    watcher_ = 0;
    return got ? static_cast<long>(most) : -1;
  }
  ~MostChildren() { Stop(); }

 private:
  pid_t watcher_ = -1;
  int stop_ = -1, result_ = -1;
};

// Request::workers bounds the processes looking at pictures at once; one
// worker looks at them all in the calling process.
TEST_F(GalleryTest, NoMoreWorkersAtOnceThanAskedFor) {
  if (!fs::exists("/proc/self/task/" + std::to_string(gettid()) + "/children")) {
    GTEST_SKIP() << "this kernel does not list a thread's children in /proc";
  }
  ASSERT_EQ(Convert(RandomBitmap(2550, 3300, 5), "page.pic"), 0);
  Gallery::Request r;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "p" + std::to_string(i) + ".pic";
    fs::create_hard_link(Path("page.pic"), Path(name));
    r.pictures.push_back({Path(name), "", "", 0});
  }
  for (const unsigned workers : {1u, 2u, 3u}) {
    SCOPED_TRACE(workers);
    r.outDir = Path("site" + std::to_string(workers));
    r.workers = workers;
    MostChildren watch;
    const Gallery::Outcome o = Gallery::Make(r, Gallery::Progress::kNone);
    const long most = watch.Stop();
    ASSERT_GE(most, 0) << "the count of workers could not be made";
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.unreadable, 0u);
    if (workers == 1) {
      EXPECT_EQ(most, 0);
    } else {
      EXPECT_LE(most, static_cast<long>(workers));
      EXPECT_GE(most, 1) << "no worker process was ever seen";
    }
  }
}

// Ctrl-C in the middle: the workers and the program stop, the private
// folder goes, and whatever was already in place is listed in the manifest,
// so that the next run replaces it and leaves nothing behind.
TEST_F(GalleryTest, CtrlCLeavesOnlyListedFilesAndTheNextRunCompletes) {
  ASSERT_EQ(Convert(RandomBitmap(2550, 3300, 3), "page.pic"), 0);
  std::vector<std::string> args = {"gallery", "site"};
  for (int i = 0; i < 300; ++i) {
    std::string name = "p";
    name.append(std::to_string(i)).append(".pic");
    fs::create_hard_link(Path("page.pic"), Path(name));
    args.push_back(name);
  }
  testfiles::Program run(PICINSPECT_PATH, args, {.cwd = dir_, .ownGroup = true});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(Path("site/p0-level5.png")) && !fs::exists(Path("site/p1-level5.png")) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run.Signal(SIGINT);
  const testfiles::Outcome o = run.Wait();
  ASSERT_FALSE(fs::exists(Path("site/index.html"))) << "the gallery ended before Ctrl-C";
  EXPECT_EQ(o.code, 1) << o.err;
  const std::string manifest = Text(ReadFile("site/.picinspect-gallery"));
  for (const std::string& name : Names(Path("site"))) {
    EXPECT_FALSE(name.starts_with(".picinspect-work")) << name;
    if (name != ".picinspect-gallery") {
      EXPECT_TRUE(Has(manifest, "\n" + name + "\n")) << name;
    }
  }

  args.resize(4);  // site, p0.pic, p1.pic
  ASSERT_EQ(Run(args).code, 0);
  std::vector<std::string> want = {".picinspect-gallery", "index.html", "p0.html", "p1.html"};
  for (const std::string stem : {"p0", "p1"}) {
    for (const std::string& n : LevelNames(stem, 1)) want.push_back(n);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(Path("site")), want);
}

TEST_F(GalleryTest, NamesComeFromThePicturesAndStayApart) {
  fs::create_directories(Path("one"));
  fs::create_directories(Path("two"));
  fs::copy_file(Path("a.pic"), Path("one/x.pic"));
  fs::copy_file(Path("b.pic"), Path("two/X.pic"));
  fs::copy_file(Path("b.pic"), Path("index.pic"));
  fs::copy_file(Path("b.pic"), Path("my page&.pic"));
  const Outcome o = Run({"gallery", "site", "one/x.pic", "two/X.pic", "index.pic", "my page&.pic"});
  ASSERT_EQ(o.code, 0) << o.err;
  for (const std::string page : {"x.html", "X-2.html", "index-2.html", "my_page_.html"}) {
    EXPECT_TRUE(fs::exists(Path("site/" + page))) << page;
  }
  Gray g;
  ASSERT_TRUE(DecodePng(Path("site/X-2-level1.png"), g));
  ASSERT_TRUE(DecodePng(Path("site/x-level1.png"), g));
  EXPECT_EQ(g.width, 96u);  // from a.pic: 300 pixels wide
  EXPECT_TRUE(Has(Text(ReadFile("site/index.html")), "my page&amp;.pic"));
}

// A batch report: the pictures of converted and skipped pages in its
// order, and the refused and failed pages listed with their messages.
TEST_F(GalleryTest, ReportGivesPicturesAndListsPagesNotConverted) {
  fs::create_directories(Path("batch/out"));
  fs::copy_file(Path("a.pic"), Path("batch/out/a.pic"));
  const std::string report =
      R"({"input":"in/a.tif","page":1,"output":"out/a.pic","status":"converted","message":"","width":300,"length":220,"ms":12}
{"input":"in/c.tif","page":2,"output":null,"status":"refused","message":"Cannot read the TIFF file: <not bilevel>","width":0,"length":0,"ms":1}
{"input":"in/b.tif","page":1,"output":")" +
      Path("b.pic") + R"(","status":"skipped","message":"up to date","width":150,"length":110,"ms":0}
{"input":"in/d.tif","page":3,"output":"out/d.pic","status":"failed","message":"cannot write out/d.pic: No space left on device","width":0,"length":0,"ms":5}
)";
  WriteFile("batch/report.jsonl", std::vector<uint8_t>(report.begin(), report.end()));
  const Outcome o = Run({"gallery", "site", "--report", "batch/report.jsonl"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "gallery of 2 pictures written to site/index.html; 2 pages not converted, listed\n");
  const std::string index = Text(ReadFile("site/index.html"));
  for (const std::string part :
       {"<td class=\"input\">in/c.tif</td><td class=\"page\">2</td><td class=\"status\">refused"
        "</td><td class=\"message\">Cannot read the TIFF file: &lt;not bilevel&gt;</td>",
        "<td class=\"input\">in/d.tif</td><td class=\"page\">3</td><td class=\"status\">failed"
        "</td><td class=\"message\">cannot write out/d.pic: No space left on device</td>",
        "in/a.tif page 1", "in/b.tif page 1 (kept from before)"}) {
    EXPECT_TRUE(Has(index, part)) << part << "\n" << index;
  }
  EXPECT_LT(index.find("a.html"), index.find("b.html"));

  const std::string broken = report.substr(0, report.find('\n') + 1) + "{\"status\": \n";
  WriteFile("bad.jsonl", std::vector<uint8_t>(broken.begin(), broken.end()));
  const Outcome bad = Run({"gallery", "other", "--report", "bad.jsonl"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_TRUE(bad.err.starts_with("picinspect: bad.jsonl line 2: not a report line")) << bad.err;
  EXPECT_FALSE(fs::exists(Path("other/index.html")));
}

// A batch's pages show in (input, page) order, inputs by the numbers in
// their names, under a heading per input, whatever order the report has;
// names are shown below the folder they share, breakable at '/', '-', '_'.
TEST_F(GalleryTest, BatchPagesInInputAndPageOrderUnderAHeadingEach) {
  fs::create_directories(Path("batch/out/vol 2"));
  fs::create_directories(Path("batch/out/vol10"));
  for (const char* name : {"vol 2/p-001.pic", "vol 2/p-002.pic", "vol10/p-001.pic"}) {
    fs::copy_file(Path("b.pic"), Path(std::string("batch/out/") + name));
  }
  auto line = [](const std::string& input, int page, const std::string& output) {
    return R"({"input":")" + input + R"(","page":)" + std::to_string(page) + R"(,"output":")" +
           output + R"(","status":"converted","message":"","width":150,"length":110,"ms":1})" + "\n";
  };
  const std::string report = line("/scans/vol10.tif", 1, "out/vol10/p-001.pic") +
                             line("/scans/vol 2.tif", 2, "out/vol 2/p-002.pic") +
                             line("/scans/vol 2.tif", 1, "out/vol 2/p-001.pic");
  WriteFile("batch/report.jsonl", std::vector<uint8_t>(report.begin(), report.end()));
  const Outcome o = Run({"gallery", "site", "--report", "batch/report.jsonl", "a.pic"});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string index = Text(ReadFile("site/index.html"));
  const std::string parts[] = {
      "<h2 class=\"input\" title=\"/scans/vol 2.tif\">vol 2.tif</h2>",
      "<span class=\"name\">vol 2/<wbr>p-<wbr>001.pic</span>",
      "<span class=\"name\">vol 2/<wbr>p-<wbr>002.pic</span>",
      "<h2 class=\"input\" title=\"/scans/vol10.tif\">vol10.tif</h2>",
      "<span class=\"name\">vol10/<wbr>p-<wbr>001.pic</span>",
      "</ul>\n<ul class=\"tiles\">",  // the picture given alone, under no heading
      "<span class=\"name\">a.pic</span>",
  };
  size_t at = 0;
  for (const std::string& part : parts) {
    const size_t found = index.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\n" << index;
    at = found + part.size();
  }
}

// Pictures named as Linux allows, '\' and a line break among the
// characters, make their pages and images as any other.
TEST_F(GalleryTest, NamesAsLinuxGivesThem) {
  const std::string names[] = {"share\\scan 1.pic", "line\nbreak.pic", "caf\xC3\xA9.pic"};
  std::vector<std::string> args = {"gallery", "site"};
  for (const std::string& name : names) {
    fs::copy_file(Path("a.pic"), Path(name));
    args.push_back(name);
  }
  const Outcome o = Run(args);
  ASSERT_EQ(o.code, 0) << o.err;
  for (const std::string stem : {"share_scan_1", "line_break", "caf__"}) {
    EXPECT_TRUE(fs::exists(Path("site/" + stem + ".html"))) << stem;
    Gray g;
    EXPECT_TRUE(DecodePng(Path("site/" + stem + "-level1.png"), g)) << stem;
  }
  EXPECT_TRUE(Has(Text(ReadFile("site/index.html")), "share\\scan 1.pic"));
  const Outcome missing = Run({"gallery", "other", "gone\n.pic"});
  EXPECT_EQ(missing.code, 1);
  const std::string tile = Text(ReadFile("other/index.html"));
  EXPECT_TRUE(Has(tile, "cannot open &#39;gone\\n.pic&#39;: No such file or directory")) << tile;
}

// A picture holding a fax's rows as stored (204 x 98 dots per inch) is
// shown twice as long as its pixels, on its tile and its page; one whose
// rows the batch repeated, or of one resolution, as its pixels.
TEST_F(GalleryTest, RowsAsStoredAreShownAtTheirTrueProportions) {
  // b.pic: 150 x 110 pixels; level 1 48 x 35, level 5 96 x 34 (thumbnail).
  const struct {
    const char* stem;
    uint32_t width, length;
    double xres, yres;
    const char* thumbnail;
    const char* level1;
  } cases[] = {
      {"fax", 150, 110, 204, 98, "width=\"96\" height=\"71\"", "width=\"48\" height=\"73\""},
      {"repeated", 150, 55, 204, 98, "width=\"96\" height=\"34\"", "width=\"48\" height=\"35\""},
      {"square", 150, 110, 300, 300, "width=\"96\" height=\"34\"", "width=\"48\" height=\"35\""},
      {"unknown", 150, 110, 0, 0, "width=\"96\" height=\"34\"", "width=\"48\" height=\"35\""},
  };
  std::string report;
  for (const auto& c : cases) {
    fs::copy_file(Path("b.pic"), Path(std::string(c.stem) + ".pic"));
    report += R"({"input":")" + std::string(c.stem) + R"(.tif","page":1,"output":")" + c.stem +
              R"(.pic","status":"converted","message":"","width":)" + std::to_string(c.width) +
              R"(,"length":)" + std::to_string(c.length) + R"(,"xres":)" + std::to_string(c.xres) +
              R"(,"yres":)" + std::to_string(c.yres) + R"(,"ms":1})" + "\n";
  }
  WriteFile("report.jsonl", std::vector<uint8_t>(report.begin(), report.end()));
  const Outcome o = Run({"gallery", "site", "--report", "report.jsonl"});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string index = Text(ReadFile("site/index.html"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    const std::string stem = c.stem;
    EXPECT_TRUE(Has(index, "src=\"" + stem + "-level5.png\" " + c.thumbnail)) << index;
    const std::string page = Text(ReadFile("site/" + stem + ".html"));
    EXPECT_TRUE(Has(page, "src=\"" + stem + "-level1.png\" " + c.level1)) << page;
  }
}

}  // namespace
}  // namespace picinspect_kit
