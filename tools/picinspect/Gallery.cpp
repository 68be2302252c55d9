/*
 * Builds a static HTML gallery of picture files in one folder: an index with a tile per picture, a
 * page for each readable one, and PNG images of its levels. Make drives it: it claims the file
 * names through a manifest, has LookAtAll check and render the pictures, writes pages and index,
 * and then removes what an earlier run left over. Workers are forked processes that share one
 * counter and send their findings back through pipes, while HTML and manifest are written by the
 * parent alone. Files are made in a work folder inside the output folder and renamed into place.
 * AddPage and ReadReport fill the Request beforehand.
 */
#include "tools/picinspect/Gallery.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <sstream>
#include <thread>

#include "platform/Platform.h"
#include "inspect/PictureCheck.h"
#include "inspect/PictureFile.h"
#include "inspect/PictureRender.h"
#include "system/FIO.h"

namespace Gallery {

namespace {

namespace fs = std::filesystem;
namespace P = PictureFormat;
using json = nlohmann::json;
using FIO::Shown;

constexpr const char* kManifest = ".picinspect-gallery";
constexpr const char* kManifestHead = "# picinspect gallery: the files it wrote here";
constexpr const char* kIndex = "index.html";
// The page's buttons, images and script keys all cover these levels. The script has the keys 1 to
// 4 written out, so a change here needs one there too.
constexpr uint16_t kFirstShown = 1, kLastShown = 4;  // the levels a page steps through
constexpr uint16_t kThumbnail = 5;
constexpr uint16_t kFirstView = 3;  // fits the window, as the product opens a document

std::string N(uint64_t n) { return std::to_string(n); }

// The single source of these names: rendering, links, Candidates and the clean-up in Make must
// agree on them. Stem "scan" and level 3 give "scan-level3.png".
std::string LevelPng(const std::string& stem, uint16_t k) {
  return stem + "-level" + N(k) + ".png";
}

// ---------------------------------------------------------------- names

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters only, which is enough because StemOf leaves no others in a stem.
std::string Folded(std::string s) {
  for (char& c : s) c = Lower(c);
  return s;
}

// Turns a path into a name usable both as a file name and unescaped in a link. "scans/My page.pic"
// becomes "My_page", and each byte outside the kept set becomes its own underscore. A path ending
// in a slash leaves nothing and becomes "picture".
std::string StemOf(const std::string& path) {
  std::string base = Shown(path);
  const size_t slash = base.find_last_of('/');
  if (slash != std::string::npos) base = base.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  // A dot in first place does not start an extension: ".pic" keeps its text and becomes "_pic"
  // below.
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  std::string stem;
  for (char c : base) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    stem += kept ? c : '_';
  }
  if (stem.empty()) stem = "picture";
  // ReadManifest drops names that start with a dot, so such a file could never be recognised as
  // the gallery's own.
  if (stem[0] == '.') stem[0] = '_';
  return stem;
}

std::vector<std::string> Stems(const std::vector<Picture>& pictures) {
  // Reserved from the start, so that no picture's page takes the name of index.html.
  std::set<std::string> taken = {"index"};
  std::vector<std::string> stems;
  for (const Picture& p : pictures) {
    const std::string base = StemOf(p.path);
    std::string stem = base;
    // Names are compared without regard to case, so they stay apart on file systems that ignore
    // it. "a/x.pic" and "b/X.pic" give "x" and "X-2"; a later "x-2.pic" finds its name taken and
    // becomes "x-2-2". The result runs parallel to the pictures, which later code relies on when
    // it indexes both with one number.
    for (int n = 2; taken.count(Folded(stem)) != 0; ++n) stem = base + "-" + N(n);
    taken.insert(Folded(stem));
    stems.push_back(stem);
  }
  return stems;
}

// Every name the gallery may write for these stems.
std::set<std::string> Candidates(const std::vector<std::string>& stems, bool level0) {
  // A superset of what gets written: a picture may turn out unreadable or a level empty. Make
  // checks and lists these names before it knows.
  std::set<std::string> names = {kIndex};
  for (const std::string& s : stems) {
    names.insert(s + ".html");
    for (uint16_t k = level0 ? 0 : 1; k < P::kLevelCount; ++k) names.insert(LevelPng(s, k));
  }
  return names;
}

// ---------------------------------------------------------------- files

std::string Reason(const std::error_code& ec) { return ec.message(); }

// The names a manifest lists; only plain names inside OUTDIR count.
std::set<std::string> ReadManifest(const fs::path& file) {
  std::set<std::string> names;
  // A missing manifest fails the first getline and gives an empty set, which is the normal state
  // of a new folder.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // Make deletes listed files that it did not write again, so a line must not lead out of the
    // folder. Dropping names with a leading dot also keeps the manifest and work folders out of
    // that clean-up.
    if (line.empty() || line[0] == '#' || line[0] == '.' ||
        line.find_first_of("/\\") != std::string::npos) {
      continue;
    }
    names.insert(line);
  }
  return names;
}

// Writes text to work/name, then renames it to dir/name.
bool Publish(const fs::path& work, const fs::path& dir, const std::string& name,
             const std::string& text, std::string& error) {
  // Work folder and target are on one file system, so the rename replaces the old file in one
  // step: a reader finds the former text or the new one, not a half-written file.
  const fs::path temp = work / name;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Buffered text meets a full disk only when it is flushed, so the check has to come after
    // this. The enclosing block closes the file before the rename.
    out.flush();
    if (!out) {
      error = "cannot write " + temp.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, dir / name, ec);
  if (ec) {
    error = "cannot replace " + (dir / name).string() + ": " + Reason(ec);
    return false;
  }
  return true;
}

bool WriteManifest(const fs::path& work, const fs::path& dir, const std::set<std::string>& names,
                   std::string& error) {
  // One name per line in the sorted order of the set, below a head line that ReadManifest skips
  // because of its "#".
  std::string text = std::string(kManifestHead) + "\n";
  for (const std::string& n : names) text += n + "\n";
  return Publish(work, dir, kManifest, text, error);
}

// The private folder of one run, removed with whatever it holds at every
// end.
class WorkFolder {
 public:
  bool Make(const fs::path& dir, std::string& error) {
    std::string pattern = (dir / ".picinspect-work-XXXXXX").string();
    // mkdtemp replaces the X's in pattern itself, so the real name is known only afterwards. On
    // failure path_ stays empty and the destructor has nothing to remove.
    if (mkdtemp(pattern.data()) == nullptr) {
      error = "cannot write in " + dir.string() + ": " + std::strerror(errno);
      return false;
    }
    path_ = pattern;
    return true;
  }
  // Runs on each return from Make, including the failures. Forked workers hold a copy of this
  // object but leave by _exit, which runs no destructors, so they do not take the folder away from
  // the others.
  ~WorkFolder() {
    if (path_.empty()) return;
    // Passing an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// ---------------------------------------------------------------- one picture

// What a page and a tile show of one picture, as a worker found it.
struct Seen {
  // True only when the check passed and each wanted level was planned, rendered and moved;
  // otherwise why says what stopped it.
  bool readable = false;
  std::vector<std::string> why;  // when not readable
  uint32_t size = 0;
  // Indexed by level. Levels after a failure keep 0.
  uint32_t width[P::kLevelCount] = {}, length[P::kLevelCount] = {};
  // Set once the PNG is in the output folder, so an entry can be true even for a picture that a
  // later level made unreadable.
  bool rendered[P::kLevelCount] = {};
  std::string texts[3];
};

// These two arrays and Seen::texts share one order; an entry added to one needs its partner in the
// others and in the loops that run to 3.
constexpr uint16_t kTextEntries[3] = {P::kImageDescription, P::kMake, P::kModel};
constexpr const char* kTextNames[3] = {"ImageDescription", "Make", "Model"};

// FromJson reads exactly these keys back in the parent, so the two change together.
json ToJson(const Seen& s) {
  json j;
  j["readable"] = s.readable;
  j["why"] = s.why;
  j["size"] = s.size;
  j["width"] = std::vector<uint32_t>(std::begin(s.width), std::end(s.width));
  j["length"] = std::vector<uint32_t>(std::begin(s.length), std::end(s.length));
  j["rendered"] = std::vector<bool>(std::begin(s.rendered), std::end(s.rendered));
  j["texts"] = std::vector<std::string>(std::begin(s.texts), std::end(s.texts));
  return j;
}

Seen FromJson(const json& j) {
  Seen s;
  // at() throws when a key or element is absent. LookAtAll catches that and treats the picture as
  // not done, so it is looked at again in the parent.
  s.readable = j.at("readable").get<bool>();
  s.why = j.at("why").get<std::vector<std::string>>();
  s.size = j.at("size").get<uint32_t>();
  for (uint16_t k = 0; k < P::kLevelCount; ++k) {
    s.width[k] = j.at("width").at(k).get<uint32_t>();
    s.length[k] = j.at("length").at(k).get<uint32_t>();
    s.rendered[k] = j.at("rendered").at(k).get<bool>();
  }
  for (int t = 0; t < 3; ++t) s.texts[t] = j.at("texts").at(t).get<std::string>();
  return s;
}

// Checks the picture as `picinspect check` does and renders the levels a
// gallery shows into work, then moves each into dir.
Seen Look(const Picture& picture, const std::string& stem, const fs::path& work,
          const fs::path& dir, bool level0) {
  Seen seen;
  const PictureCheck::FileReport report = PictureCheck::CheckFile(picture.path);
  // A picture that fails the check is not opened at all; the lines of the report become the text
  // on its tile.
  if (report.verdict != PictureCheck::Verdict::kSound) {
    seen.why = report.lines;
    return seen;
  }
  PictureFile::Picture pic;
  if (PictureFile::Open(picture.path, pic) != PictureFile::Opened::kOk) {
    seen.why = {PictureFile::CannotOpen(picture.path)};
    return seen;
  }
  seen.size = pic.size;
  for (int t = 0; t < 3; ++t) PictureFile::ReadText(pic, kTextEntries[t], seen.texts[t]);
  for (uint16_t k = 0; k < P::kLevelCount; ++k) {
    PictureFile::Plan plan;
    const std::string why = PictureFile::PlanLevel(pic, k, plan);
    if (!why.empty()) {
      seen.why = {Shown(picture.path) + ": " + why};
      // Leaves the loop rather than the function, so the picture is still closed below. The other
      // failures in this loop do the same.
      break;
    }
    // Recorded before the next test because the page shows the size of level 0 even when it is not
    // rendered.
    seen.width[k] = plan.width;
    seen.length[k] = plan.length;
    // A level without pixels gives no image; its button on the page is then disabled.
    if ((k == 0 && !level0) || plan.width == 0 || plan.length == 0) continue;
    const std::string name = LevelPng(stem, k);
    const std::string temp = (work / name).string();
    PictureRender::Failure failure;
    if (!PictureRender::Render(pic, plan, temp, failure)) {
      seen.why = {failure.line};
      break;
    }
    std::error_code ec;
    // Rendering goes to the work folder first, so an interrupted run leaves no partial PNG under a
    // final name.
    fs::rename(temp, dir / name, ec);
    if (ec) {
      seen.why = {"cannot replace " + (dir / name).string() + ": " + Reason(ec)};
      break;
    }
    seen.rendered[k] = true;
  }
  PictureFile::Close(pic);
  seen.readable = seen.why.empty();
  return seen;
}

// ---------------------------------------------------------------- workers

bool WriteAll(int fd, const char* data, size_t n) {
  // A pipe may accept only part of the data, and a signal may interrupt the call: the loop goes on
  // from where the last write stopped. A record longer than the pipe's buffer waits here until the
  // parent reads.
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// One record on a worker's pipe: the picture's index and what was seen,
// as a 4-byte length and JSON text.
void Send(int fd, size_t index, const Seen& seen) {
  json j = ToJson(seen);
  j["index"] = index;
  const std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);
  // Sent in the byte order of the machine, which suits both ends because the worker is a fork of
  // the reader.
  const uint32_t n = static_cast<uint32_t>(text.size());
  if (!WriteAll(fd, reinterpret_cast<const char*>(&n), sizeof n) ||
      !WriteAll(fd, text.data(), text.size())) {
    _exit(3);
  }
}

struct Shared {
  // Holds the index of the next picture nobody has taken. It has to live in memory shared between
  // the processes, since fork gives each its own copy of everything else.
  std::atomic<uint32_t> next{0};
};

// A worker process: takes the next picture until none is left. It ends with
// _exit, so the program's termination procedures and buffers stay the
// parent's alone; a stop (Ctrl-C) ends it with the picture unfinished.
[[noreturn]] void Work(const Request& request, const std::vector<std::string>& stems,
                       const fs::path& work, const fs::path& dir, Shared* shared, int fd) {
  // An exception must not unwind further: the frames above are copies of the parent's, and their
  // destructors would remove the work folder that the other processes still use.
  try {
    for (;;) {
      // Each index goes to one worker only, and a slow picture holds up just the worker that has
      // it. Each worker ends on an index past the end, so the counter finishes beyond the count.
      const uint32_t i = shared->next.fetch_add(1);
      if (i >= request.pictures.size()) break;
      Send(fd, i, Look(request.pictures[i], stems[i], work, dir, request.level0));
    }
  } catch (...) {
    _exit(2);
  }
  _exit(0);
}

// The parent's view of one worker. fd turns to -1 once the pipe is closed, and bytes keeps the
// start of a record whose rest has not arrived yet.
struct Pipe {
  int fd = -1;
  pid_t pid = -1;
  std::string bytes;
};

// Rewrites a single line on standard error by returning to its start, and does nothing when that
// is not a terminal.
class Progressor {
 public:
  Progressor(Progress progress, size_t total)
      : on_(progress == Progress::kOnTerminal && isatty(2)), total_(total) {}
  void Done(size_t done) {
    if (!on_) return;
    std::fprintf(stderr, "\rgallery: %zu of %zu pictures", done, total_);
    std::fflush(stderr);
  }
  ~Progressor() {
    // Blanks 40 columns. The fixed words take 22 of them, which leaves 18 for the digits of both
    // counts.
    if (on_) std::fprintf(stderr, "\r%*s\r", 40, "");
  }

 private:
  bool on_;
  size_t total_;
};

// Looks at every picture, in worker processes when more than one serves.
std::vector<Seen> LookAtAll(const Request& request, const std::vector<std::string>& stems,
                            const fs::path& work, const fs::path& dir, Progress progress) {
  const size_t count = request.pictures.size();
  std::vector<Seen> seen(count);
  Progressor shown(progress, count);
  unsigned workers = request.workers != 0 ? request.workers : std::thread::hardware_concurrency();
  // hardware_concurrency may return 0, hence the lower bound of 1. Three pictures on eight cores
  // get three workers; one picture gets one, which means the parent does it without forking.
  workers = static_cast<unsigned>(std::min<size_t>(std::max(workers, 1u), count));

  Shared* shared = nullptr;
  if (workers > 1) {
    // When the mapping fails, shared stays null, no worker starts, and the loop at the end does
    // all pictures.
    void* m = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                   -1, 0);
    if (m != MAP_FAILED) shared = new (m) Shared;
  }
  std::vector<Pipe> pipes;
  if (shared != nullptr) {
    std::fflush(nullptr);  // nothing buffered is written twice
    for (unsigned w = 0; w < workers; ++w) {
      int ends[2];
      // A failure here or at fork is no error: the workers already started take all the pictures
      // among them.
      if (pipe(ends) != 0) break;
      const pid_t pid = fork();
      if (pid < 0) {
        close(ends[0]);
        close(ends[1]);
        break;
      }
      if (pid == 0) {
        close(ends[0]);
        // Closes the read ends inherited from earlier workers, so that the parent is the only
        // reader of each pipe.
        for (const Pipe& p : pipes) close(p.fd);
        Work(request, stems, work, dir, shared, ends[1]);
      }
      // The parent must give up the write end, and before the next fork copies it: a read reports
      // the end of a pipe only when no process holds it open for writing, and the loop below waits
      // for that.
      close(ends[1]);
      pipes.push_back({ends[0], pid, {}});
    }
  }
  std::vector<bool> done(count, false);
  size_t doneCount = 0;
  // Read every worker's records until all pipes are closed.
  while (std::any_of(pipes.begin(), pipes.end(), [](const Pipe& p) { return p.fd >= 0; })) {
    std::vector<pollfd> fds;
    // Closed pipes stay in the list with fd -1, which poll ignores, so that fds[w] and pipes[w]
    // remain the same worker.
    for (const Pipe& p : pipes) fds.push_back({p.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR: a signal's flag is set
    for (size_t w = 0; w < pipes.size(); ++w) {
      Pipe& p = pipes[w];
      if (p.fd < 0 || fds[w].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // 0 means that the worker has ended, whether it finished or not. An error counts the same;
      // what is missing then shows in done.
      if (n <= 0) {
        close(p.fd);
        p.fd = -1;
        continue;
      }
      p.bytes.append(buffer, static_cast<size_t>(n));
      // One read may bring several records or part of one. With a length of 300 the record is
      // complete at 304 bytes; until then the bytes stay for the next round.
      while (p.bytes.size() >= 4) {
        uint32_t length;
        std::memcpy(&length, p.bytes.data(), 4);
        if (p.bytes.size() < 4 + size_t{length}) break;
        try {
          const json j = json::parse(p.bytes.substr(4, length));
          const size_t i = j.at("index").get<size_t>();
          // Ignores an index outside the list and a second record for the same picture, so
          // doneCount counts each picture once.
          if (i < count && !done[i]) {
            seen[i] = FromJson(j);
            done[i] = true;
            shown.Done(++doneCount);
          }
        } catch (const json::exception&) {
        }
        // Taken off even when the record could not be parsed, since otherwise the next four bytes
        // read as a length would be the same ones again.
        p.bytes.erase(0, 4 + size_t{length});
      }
    }
  }
  for (const Pipe& p : pipes) {
    int status = 0;
    // Collects each child so that none remains as a zombie. The exit status is not used: a picture
    // without a record is found through done.
    while (waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (shared != nullptr) munmap(shared, sizeof(Shared));
  // A Ctrl-C stops here, after the workers, before anything else is
  // written.
  platform::PollInterrupt();
  // What no worker did (no worker could start, or one ended early) is done
  // here.
  for (size_t i = 0; i < count; ++i) {
    if (done[i]) continue;
    // Starts the picture again from the beginning; levels a worker had already moved into place
    // are simply replaced.
    seen[i] = Look(request.pictures[i], stems[i], work, dir, request.level0);
    shown.Done(++doneCount);
  }
  return seen;
}

// ---------------------------------------------------------------- HTML

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes. Each following byte must begin
    // with the bits 10, as 0xA9 does. A lone 0xE9 claims three bytes and fails at the end of the
    // string, which is how a Latin-1 text is usually told apart.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += n;
  }
  return true;
}

// Text for HTML: markup characters escaped; bytes that are not UTF-8 (the
// texts of a picture file are single bytes) taken as Latin-1.
std::string Html(const std::string& s) {
  // Decided once for the whole string, so a text is read in one encoding throughout.
  const bool utf8 = ValidUtf8(s);
  std::string out;
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if (c >= 0x80 && !utf8) {
          // A Latin-1 byte becomes two of UTF-8: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
          // 0xA9.
          out += static_cast<char>(0xC0 | (c >> 6));
          out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x20 && ch != '\n' && ch != '\t') {
          // Control characters other than newline and tab become spaces; newlines matter in the
          // pre element that shows why a picture is unreadable.
          out += ' ';
        } else {
          out += ch;
        }
    }
  }
  return out;
}

// The result is markup already, so it must not go through Html, which would escape the entity.
std::string Size(uint32_t w, uint32_t h) { return N(w) + " &times; " + N(h); }

constexpr const char* kStyle = R"(<style>
body{margin:0;font:14px/1.4 system-ui,sans-serif;background:#e8e8e8;color:#222}
header{padding:10px 16px;background:#fff;border-bottom:1px solid #bbb}
h1{font-size:18px;margin:0}
a{color:#1f4f99}
.failures{margin:12px 16px;padding:8px 12px;background:#fff4f2;border:1px solid #d99}
.failures h2{font-size:15px;margin:0 0 6px;color:#900}
.failures table{border-collapse:collapse}
.failures td,.failures th{padding:2px 10px 2px 0;text-align:left;vertical-align:top}
.tiles{display:grid;grid-template-columns:repeat(auto-fill,minmax(150px,1fr));gap:12px;
list-style:none;margin:0;padding:16px}
.tile{background:#fff;border:1px solid #bbb;padding:8px;text-align:center;overflow-wrap:anywhere}
.tile img{display:block;margin:0 auto 6px;border:1px solid #999;background:#fff}
.tile .name{display:block;font-weight:600}
.tile .size,.tile .source{display:block;color:#555;font-size:12px}
.tile.unreadable{background:#fff4f2;border-color:#d99}
.why{white-space:pre-wrap;text-align:left;font:12px/1.3 monospace;color:#900;margin:6px 0 0}
nav{display:flex;flex-wrap:wrap;gap:6px;align-items:center;margin-top:8px}
nav button{font:inherit;padding:3px 10px}
nav button[aria-pressed=true]{background:#1f4f99;color:#fff}
.view{padding:12px;text-align:center;overflow:auto}
.view img{border:1px solid #999;background:#fff}
body[data-fit=true] .view img{width:auto;height:calc(100vh - 150px);max-width:calc(100vw - 40px);
object-fit:contain}
.facts{margin:0 16px 16px;display:flex;flex-wrap:wrap;gap:24px;align-items:flex-start}
.facts table{border-collapse:collapse;background:#fff}
.facts td,.facts th{border:1px solid #ccc;padding:2px 8px;text-align:left}
</style>
)";

// Steps through the levels a page holds: the buttons, the keys 1 to 4, the
// left arrow or + one level closer, the right arrow or - one level farther.
constexpr const char* kScript = R"(<script>
(function () {
  var images = Array.prototype.slice.call(document.querySelectorAll('img.level'));
  var levels = images.map(function (img) { return Number(img.dataset.level); });
  function show(level) {
    if (levels.indexOf(level) < 0) return;
    images.forEach(function (img) { img.hidden = Number(img.dataset.level) !== level; });
    document.querySelectorAll('button[data-level]').forEach(function (b) {
      b.setAttribute('aria-pressed', String(Number(b.dataset.level) === level));
    });
    document.body.dataset.level = level;
    document.body.dataset.fit = String(level >= 3);
  }
  function step(by) {
    var at = levels.indexOf(Number(document.body.dataset.level)) + by;
    if (at >= 0 && at < levels.length) show(levels[at]);
  }
  document.querySelectorAll('button[data-level]').forEach(function (b) {
    b.addEventListener('click', function () { show(Number(b.dataset.level)); });
  });
  document.getElementById('previous').addEventListener('click', function () { step(-1); });
  document.getElementById('next').addEventListener('click', function () { step(1); });
  document.addEventListener('keydown', function (e) {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key >= '1' && e.key <= '4') show(Number(e.key));
    else if (e.key === 'ArrowLeft' || e.key === '+') step(-1);
    else if (e.key === 'ArrowRight' || e.key === '-') step(1);
    else return;
    e.preventDefault();
  });
  show(levels.indexOf(FIRST) >= 0 ? FIRST : levels[levels.length - 1]);
})();
</script>
)";

// Ends after the head element; the callers open the body themselves because Page gives it an
// attribute.
std::string Head(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         Html(title) + "</title>\n" + kStyle + "</head>\n";
}

// Make calls this for readable pictures only. The script at its end relies on the ids, the
// data-level attributes and the class "level" written here.
std::string Page(const Picture& picture, const std::string& stem, const Seen& s, bool level0) {
  const std::string name = Shown(picture.path);
  std::string h = Head(name);
  h += "<body data-level=\"\">\n<header>\n<h1>" + Html(name) + "</h1>\n";
  if (!picture.source.empty()) h += "<div class=\"source\">" + Html(picture.source) + "</div>\n";
  h += "<nav>\n<a href=\"index.html\" id=\"all\">All pictures</a>\n"
       "<button type=\"button\" id=\"previous\" title=\"Closer (left arrow or +)\">"
       "&#9664; closer</button>\n";
  for (uint16_t k = kFirstShown; k <= kLastShown; ++k) {
    h += "<button type=\"button\" data-level=\"" + N(k) + "\"" +
         (s.rendered[k] ? "" : " disabled") + " title=\"Key " + N(k) + "\">Level " + N(k) +
         "</button>\n";
  }
  h += "<button type=\"button\" id=\"next\" title=\"Farther (right arrow or -)\">"
       "farther &#9654;</button>\n";
  if (level0 && s.rendered[0]) {
    h += "<a id=\"level0\" href=\"" + LevelPng(stem, 0) + "\">Level 0, " +
         Size(s.width[0], s.length[0]) + " pixels</a>\n";
  } else {
    h += "<span id=\"level0\">Level 0, " + Size(s.width[0], s.length[0]) +
         " pixels: not rendered (make the gallery with --level0)</span>\n";
  }
  h += "</nav>\n</header>\n<main class=\"view\">\n";
  for (uint16_t k = kFirstShown; k <= kLastShown; ++k) {
    if (!s.rendered[k]) continue;
    h += "<img class=\"level\" id=\"level" + N(k) + "\" data-level=\"" + N(k) + "\" src=\"" +
         LevelPng(stem, k) + "\" width=\"" + N(s.width[k]) + "\" height=\"" + N(s.length[k]) +
         "\" alt=\"Level " + N(k) + " of " + Html(name) + "\"" + (k == kFirstView ? "" : " hidden") +
         ">\n";
  }
  h += "</main>\n<section class=\"facts\">\n<table id=\"texts\">\n";
  for (int t = 0; t < 3; ++t) {
    h += "<tr><th>" + std::string(kTextNames[t]) + "</th><td>" + Html(s.texts[t]) + "</td></tr>\n";
  }
  h += "<tr><th>File</th><td>" + N(s.size) + " bytes</td></tr>\n</table>\n";
  h += "<table id=\"sizes\">\n<tr><th>Level</th><th>Pixels</th></tr>\n";
  for (uint16_t k = 0; k < P::kLevelCount; ++k) {
    h += "<tr><td>" + N(k) + "</td><td>" + Size(s.width[k], s.length[k]) + "</td></tr>\n";
  }
  h += "</table>\n</section>\n";
  std::string script = kScript;
  // The script names FIRST in two places, and each call replaces the first one left. Another use
  // would need another call, and one use fewer would make replace throw, as find would return
  // npos.
  script.replace(script.find("FIRST"), 5, N(kFirstView));
  script.replace(script.find("FIRST"), 5, N(kFirstView));
  return h + script + "</body>\n</html>\n";
}

std::string Index(const Request& request, const std::vector<std::string>& stems,
                  const std::vector<Seen>& seen, size_t unreadable) {
  const size_t count = request.pictures.size();
  std::string title = N(count) + (count == 1 ? " picture" : " pictures");
  std::string h = Head(title);
  h += "<body>\n<header>\n<h1>" + title + "</h1>\n";
  if (unreadable > 0) {
    h += "<div id=\"unreadable\">" + N(unreadable) + " cannot be read</div>\n";
  }
  h += "</header>\n";
  if (!request.notConverted.empty()) {
    const size_t n = request.notConverted.size();
    h += "<section class=\"failures\" id=\"failures\">\n<h2>" + N(n) +
         (n == 1 ? " page" : " pages") + " not converted</h2>\n<table>\n"
         "<tr><th>Input</th><th>Page</th><th>Status</th><th>Message</th></tr>\n";
    for (const NotConverted& f : request.notConverted) {
      h += "<tr class=\"failure\"><td class=\"input\">" + Html(f.input) + "</td><td class=\"page\">" +
           (f.page == 0 ? std::string("-") : N(f.page)) + "</td><td class=\"status\">" + Html(f.status) +
           "</td><td class=\"message\">" + Html(f.message) + "</td></tr>\n";
    }
    h += "</table>\n</section>\n";
  }
  h += "<ul class=\"tiles\">\n";
  for (size_t i = 0; i < count; ++i) {
    const Seen& s = seen[i];
    const std::string name = Shown(request.pictures[i].path);
    const std::string source = request.pictures[i].source.empty()
                                   ? ""
                                   : "<span class=\"source\">" +
                                         Html(request.pictures[i].source) + "</span>";
    // Such a picture has no page, so its tile carries the reasons instead of a link.
    if (!s.readable) {
      std::string why;
      for (const std::string& line : s.why) why += Html(line) + "\n";
      h += "<li class=\"tile unreadable\"><span class=\"name\">" + Html(name) + "</span>" + source +
           "<pre class=\"why\">" + why + "</pre></li>\n";
      continue;
    }
    h += "<li class=\"tile\"><a href=\"" + stems[i] + ".html\">";
    if (s.rendered[kThumbnail]) {
      h += "<img class=\"thumbnail\" src=\"" + LevelPng(stems[i], kThumbnail) + "\" width=\"" +
           N(s.width[kThumbnail]) + "\" height=\"" + N(s.length[kThumbnail]) + "\" alt=\"\">";
    }
    h += "<span class=\"name\">" + Html(name) + "</span></a>" + source + "<span class=\"size\">" +
         Size(s.width[0], s.length[0]) + "</span></li>\n";
  }
  h += "</ul>\n</body>\n</html>\n";
  return h;
}

}  // namespace

// ---------------------------------------------------------------- report

bool AddPage(Request& request, const std::string& input, uint32_t page, const std::string& output,
             const std::string& status, const std::string& message) {
  // Sorts one result into the request: pictures to show, or pages to list as not converted. An
  // unknown status changes nothing and returns false, which ReadReport turns into an error with
  // the line number.
  if (status == "converted" || status == "skipped") {
    std::string source;
    // Gives for example "scan.tif page 2 (kept from before)". Without an input the source stays
    // empty and is left out of page and tile.
    if (!input.empty()) source = input + " page " + N(page);
    if (!source.empty() && status == "skipped") source += " (kept from before)";
    request.pictures.push_back({output, source});
    return true;
  }
  if (status == "refused" || status == "failed") {
    request.notConverted.push_back({input, page, status, message});
    return true;
  }
  return false;
}

bool ReadReport(const std::string& file, Request& request, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot open " + Shown(file) + ": " + std::strerror(errno);
    return false;
  }
  const fs::path folder = fs::path(Shown(file)).parent_path();
  std::string line;
  for (size_t number = 1; std::getline(in, line); ++number) {
    // Blank lines are passed over but still counted, so that the numbers in messages match the
    // file.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const std::string where = Shown(file) + " line " + N(number);
    try {
      const json j = json::parse(line);
      const std::string status = j.at("status").get<std::string>();
      const bool picture = status == "converted" || status == "skipped";
      // Only a converted or skipped page must name its output; for these a line without one counts
      // as not a report line.
      std::string output = picture ? j.at("output").get<std::string>() : "";
      // A relative output is tried from the current folder first, then beside the report: with
      // "out/r.jsonl", "pics/a.pic" may become "out/pics/a.pic". When neither exists the path
      // stays as the report gives it.
      if (picture && fs::path(output).is_relative() && !folder.empty()) {
        std::error_code ec;
        if (!fs::exists(output, ec) && fs::exists(folder / output, ec)) {
          output = (folder / output).string();
        }
      }
      // input, page and message may be absent and then take these defaults; a value of the wrong
      // type throws and is reported below.
      if (!AddPage(request, j.value("input", ""), j.value("page", 0u), output, status,
                   j.value("message", ""))) {
        error = where + ": unknown status \"" + status + "\"";
        return false;
      }
    } catch (const json::exception& e) {
      error = where + ": not a report line (" + e.what() + ")";
      return false;
    }
  }
  // getline stops in the same way at the end of the file and at a read error; only bad() tells the
  // second.
  if (in.bad()) {
    error = "cannot read " + Shown(file) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- the site

Outcome Make(const Request& request, Progress progress) {
  Outcome outcome;
  const fs::path dir = Shown(request.outDir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    outcome.error = "cannot create " + dir.string() + ": " +
                    (ec ? Reason(ec) : std::string(std::strerror(ENOTDIR)));
    return outcome;
  }
  const std::vector<std::string> stems = Stems(request.pictures);
  const std::set<std::string> before = ReadManifest(dir / kManifest);
  const std::set<std::string> candidates = Candidates(stems, request.level0);
  for (const std::string& name : candidates) {
    // Runs over all names before any file is written, so a refusal leaves the folder's contents as
    // they were. symlink_status does not follow links, so a link to nowhere also counts as
    // existing.
    if (before.count(name) == 0 && fs::symlink_status(dir / name, ec).type() != fs::file_type::not_found) {
      outcome.error = (dir / name).string() +
                      " exists and no gallery written there made it; not replacing it";
      return outcome;
    }
  }
  WorkFolder work;
  // From here on each return removes the work folder through its destructor.
  if (!work.Make(dir, outcome.error)) return outcome;
  // Whatever this run may write is listed before it is written, so that a
  // run stopped half-way is replaced by the next.
  std::set<std::string> listed = before;
  // Keeps the names of the earlier run as well, since their files are still there and would
  // otherwise lose their claim if this run stopped.
  listed.insert(candidates.begin(), candidates.end());
  if (!WriteManifest(work.path(), dir, listed, outcome.error)) return outcome;

  const std::vector<Seen> seen = LookAtAll(request, stems, work.path(), dir, progress);
  std::set<std::string> written = {kIndex};
  for (size_t i = 0; i < seen.size(); ++i) {
    for (uint16_t k = 0; k < P::kLevelCount; ++k) {
      // Also done for unreadable pictures: levels rendered before the failure are in the folder
      // and must stay listed.
      if (seen[i].rendered[k]) written.insert(LevelPng(stems[i], k));
    }
    if (!seen[i].readable) {
      ++outcome.unreadable;
      continue;
    }
    const std::string page = stems[i] + ".html";
    if (!Publish(work.path(), dir, page, Page(request.pictures[i], stems[i], seen[i], request.level0),
                 outcome.error)) {
      return outcome;
    }
    written.insert(page);
  }
  // Comes after the pages, so that the new index links to pages already in place.
  if (!Publish(work.path(), dir, kIndex, Index(request, stems, seen, outcome.unreadable),
               outcome.error)) {
    return outcome;
  }
  // What an earlier run wrote and this one did not goes.
  for (const std::string& name : listed) {
    if (written.count(name) != 0) continue;
    // Removes ordinary files only; a folder or link that now has a listed name is left alone.
    if (fs::is_regular_file(fs::symlink_status(dir / name, ec))) fs::remove(dir / name, ec);
  }
  // Shortened only after the removal: a run stopped in between still has the leftover names
  // listed, and the next one clears them.
  if (!WriteManifest(work.path(), dir, written, outcome.error)) return outcome;

  const size_t count = request.pictures.size();
  // Filled in only when all steps succeeded; the returns above leave it empty and set error
  // instead.
  outcome.summary = "gallery of " + N(count) + (count == 1 ? " picture" : " pictures") +
                    " written to " + (dir / kIndex).string();
  if (outcome.unreadable > 0) outcome.summary += "; " + N(outcome.unreadable) + " cannot be read";
  if (!request.notConverted.empty()) {
    const size_t n = request.notConverted.size();
    outcome.summary += "; " + N(n) + (n == 1 ? " page" : " pages") + " not converted, listed";
  }
  return outcome;
}

}  // namespace Gallery
