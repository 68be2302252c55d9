// The DOS handle services over POSIX files, the directory scan, the free
// space of a drive, and the test-only file faults.
//
// A DOS-style name is resolved one component at a time: '\' and '/' both
// separate components; a component that exists is taken as it is spelled on
// disk (the exact spelling first, else the first spelling in byte order that
// agrees with it when a-z are folded); once a component is missing, it and
// everything after it are used as written, since they are about to be made.
// A name that exists as written is taken at once, with one look.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

namespace platform {

// --------------------------------------------------- test-only: file faults

namespace faults {
namespace {

enum class Op : uint8_t { kOpen, kRead, kWrite, kOther };

bool armed = false;
Kind armedKind = Kind::kAny;
uint32_t target = 0;
bool stickyFault = false;
uint32_t count = 0;
bool fired = false;

bool Applies(Kind kind, Op op) {
  switch (kind) {
    case Kind::kAny:
      return true;
    case Kind::kShortWrite:
    case Kind::kFailedWrite:
      return op == Op::kWrite;
    case Kind::kFailedRead:
      return op == Op::kRead;
    case Kind::kFailedOpen:
      return op == Op::kOpen;
  }
  return false;
}

}  // namespace

// Counts one operation; true when the armed fault strikes it.
static bool Strikes(Op op) {
  Kind kind = armed ? armedKind : Kind::kAny;
  if (!Applies(kind, op)) return false;
  ++count;
  if (!armed) return false;
  if (count == target || (stickyFault && count > target)) {
    fired = true;
    return true;
  }
  return false;
}

void Arm(Kind kind, uint32_t n, bool sticky) {
  armed = true;
  armedKind = kind;
  target = n;
  stickyFault = sticky;
  count = 0;
  fired = false;
}

void Disarm() {
  armed = false;
  armedKind = Kind::kAny;
  count = 0;
  fired = false;
}

uint32_t OperationCount() { return count; }
void ResetCount() { count = 0; }
bool Fired() { return fired; }

}  // namespace faults

namespace {

using faults::Op;

// The host's reason for the last failed file service (errno), 0 before any.
int lastError = 0;

// Records err as the reason of a failure and gives back result.
template <typename T>
T Failing(T result, int err) {
  lastError = err;
  return result;
}

// TRUE when the armed fault strikes this operation, which then fails in the
// fault's way (its reason recorded); the operation is counted when the
// fault's kind applies to it.
bool Strikes(Op op) {
  if (!faults::Strikes(op)) return false;
  lastError = faults::armedKind == faults::Kind::kShortWrite ? ENOSPC : EIO;
  return true;
}
bool ShortWriteArmed() { return faults::armed && faults::armedKind == faults::Kind::kShortWrite; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool FoldEqual(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0' || Fold(a[i]) != Fold(b[i])) return false;
  }
  return b[i] == '\0';
}

// Appended into one string of the final size.
std::string JoinHost(const std::string& dir, const std::string& component) {
  std::string joined;
  joined.reserve(dir.size() + 1 + component.size());
  joined.append(dir);
  if (!dir.empty() && dir.back() != '/') joined.push_back('/');
  joined.append(component);
  return joined;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Names kept for a run (see Changed).
bool keepingNames = false;
// Host folder, then component as asked: its spelling on disk, "" for none.
std::map<std::string, std::map<std::string, std::string>, std::less<>> keptNames;
// Host folder: every name a listing found in it.
std::map<std::string, std::set<std::string>, std::less<>> keptListings;

// The spelling in names of component: itself, else the first that agrees
// in byte order, else "".
std::string FoldedIn(const std::set<std::string>& names, const std::string& component) {
  if (names.count(component) != 0) return component;
  for (const std::string& n : names)
    if (FoldEqual(component, n.c_str())) return n;
  return "";
}

// The spelling on disk of component inside dir, or "" when none agrees, by
// a listing of the folder.
std::string ListFolded(const std::string& dir, const std::string& component) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return "";
  std::string best;
  std::set<std::string>* kept = keepingNames ? &keptListings[dir] : nullptr;
  while (dirent* entry = readdir(d)) {
    if (kept != nullptr) kept->insert(entry->d_name);
    if (FoldEqual(component, entry->d_name)) {
      if (best.empty() || best.compare(entry->d_name) > 0) best = entry->d_name;
    }
  }
  closedir(d);
  return best;
}

// The last path a look-up found and its size: the folder the next
// component is looked for in, whose size FindFolded weighs. Only a cost is
// judged by it, so a size a moment old does no harm.
struct Found {
  std::string path;
  off_t size = 0;
};
Found lastFound;

bool Look(const std::string& path, struct stat& st) {
  if (lstat(path.c_str(), &st) != 0) return false;
  lastFound.path = path;
  lastFound.size = st.st_size;
  return true;
}

// Listing a folder costs as much as looking up some of its names one by one
// (an indexed folder of 250 entries, 12 KB, as much as 200 look-ups), and
// grows with its size. So when a component has few enough spellings for
// the folder's size (one for each 256 bytes of it, at least 16), they are
// looked up in byte order, capitals before small letters, letter by letter
// from the first: the first that exists is the one a listing would take.
// The folder's size may come from the look-up just before (lastFound);
// nothing else is remembered from one look-up to the next.
std::string FindFolded(const std::string& dir, const std::string& component) {
  std::vector<size_t> letters;
  for (size_t i = 0; i < component.size(); ++i)
    if (IsLetter(component[i])) letters.push_back(i);
  if (letters.size() >= 16) return ListFolded(dir, component);
  off_t folderSize = 0;
  if (!dir.empty() && dir == lastFound.path) {
    folderSize = lastFound.size;
  } else {
    struct stat folder {};
    if (lstat(dir.empty() ? "." : dir.c_str(), &folder) != 0) return ListFolded(dir, component);
    folderSize = folder.st_size;
  }
  const uint32_t spellings = 1u << letters.size();
  const uint64_t budget = std::max<uint64_t>(16, static_cast<uint64_t>(folderSize) / 256);
  if (spellings > budget) return ListFolded(dir, component);
  std::string spelling = component;
  for (uint32_t v = 0; v < spellings; ++v) {
    // Bit k of v, from the highest, gives the k-th letter small.
    for (size_t k = 0; k < letters.size(); ++k) {
      const char c = Fold(component[letters[k]]);
      const bool small = (v >> (letters.size() - 1 - k)) & 1u;
      spelling[letters[k]] = small ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (spelling == component) continue;  // looked at before
    struct stat st {};
    if (Look(JoinHost(dir, spelling), st)) return spelling;
    if (errno != ENOENT) return ListFolded(dir, component);
  }
  return "";
}

// The host path of a DOS-style name: its components joined by '/', each
// spelled as spell(folder so far, component) gives it; doubled separators
// are dropped and a trailing one is kept.
template <typename Spell>
std::string JoinComponents(const char* name, Spell spell) {
  const bool absolute = IsSeparator(name[0]);
  std::string result(absolute ? 1 : 0, '/');
  size_t i = absolute ? 1 : 0;
  while (name[i] != '\0') {
    size_t start = i;
    while (name[i] != '\0' && !IsSeparator(name[i])) ++i;
    std::string component(name + start, i - start);
    bool trailing = name[i] != '\0';
    if (trailing) ++i;
    if (component.empty()) continue;  // doubled separators
    result = JoinHost(result, spell(result, component));
    if (trailing && name[i] == '\0') result += '/';
  }
  return result;
}

// ------------------------------------------------- names kept for a run

// While a run keeps names, the spelling found for a component in a folder
// (or that it has none) is kept: the run's own makes and removes through
// this layer are written into what is kept, a rename or a folder made or
// removed anywhere (which could move the folders under it) forgets it all;
// other programs' changes are seen by the next run.

// The folder of a host path, as JoinComponents passes it to a spelling,
// and its last component.
std::string_view FolderKey(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t cut = path.rfind('/');
  if (cut == std::string_view::npos) return {};
  return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}
std::string LastOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t cut = path.rfind('/');
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

enum class Change : uint8_t { kMade, kRemoved, kFolders };

// After this run made or removed the file at path, or changed folders.
void Changed(std::string_view path, Change change) {
  if (change == Change::kFolders) {
    keptNames.clear();
    keptListings.clear();
    return;
  }
  const std::string name = LastOf(path);
  if (auto listed = keptListings.find(FolderKey(path)); listed != keptListings.end()) {
    if (change == Change::kMade)
      listed->second.insert(name);
    else
      listed->second.erase(name);
  }
  // A name made here exists as it is spelled: asked for so, it is found.
  if (keepingNames && change == Change::kMade)
    keptNames[std::string(FolderKey(path))].try_emplace(name, name);
  auto folder = keptNames.find(FolderKey(path));
  if (folder == keptNames.end()) return;
  for (auto it = folder->second.begin(); it != folder->second.end();) {
    const std::string& asked = it->first;
    std::string& found = it->second;
    if (change == Change::kRemoved && found == name) {
      it = folder->second.erase(it);  // looked up again when asked
      continue;
    }
    // A new spelling wins when it is the one asked for, or comes first in
    // byte order and the one asked for is not on disk.
    if (change == Change::kMade && FoldEqual(asked, name.c_str()) && found != asked &&
        (asked == name || found.empty() || name < found))
      found = name;
    ++it;
  }
}

// The spelling on disk of component in dir: component itself when it exists
// so, another spelling when one agrees, "" when none does. unknown (and
// "") when the folder cannot be looked in. knownMissing: a path already
// found missing as written.
std::string Spelling(const std::string& dir, const std::string& component,
                     const std::string& knownMissing, bool& unknown) {
  unknown = false;
  if (keepingNames) {
    if (auto listed = keptListings.find(dir); listed != keptListings.end())
      return FoldedIn(listed->second, component);
    if (auto folder = keptNames.find(dir); folder != keptNames.end()) {
      if (auto it = folder->second.find(component); it != folder->second.end()) return it->second;
    }
  }
  const std::string path = JoinHost(dir, component);
  std::string found;
  struct stat st {};
  if (path != knownMissing && Look(path, st)) {
    found = component;
  } else if (path != knownMissing && errno != ENOENT) {
    unknown = true;
    return "";
  } else {
    found = FindFolded(dir, component);
  }
  if (keepingNames) keptNames[dir][component] = found;
  return found;
}

// The host path of a DOS-style name; written, when not empty, is the name
// as written, already found missing.
std::string ResolveAfter(const char* name, const std::string& written) {
  // Once a component is missing, it and everything after it are used as
  // written.
  bool searching = true;
  return JoinComponents(name, [&](const std::string& dir, const std::string& component) {
    if (!searching || component == "." || component == "..") return component;
    bool unknown = false;
    std::string found = Spelling(dir, component, written, unknown);
    if (found.empty()) {
      searching = false;
      return component;
    }
    return found;
  });
}

// The host path of a name from the names kept for the run alone, without
// asking the host; "" when some component is not kept.
std::string KeptPath(const char* name) {
  if (!keepingNames) return "";
  bool known = true, searching = true;
  std::string path =
      JoinComponents(name, [&](const std::string& dir, const std::string& component) {
        if (!known || !searching || component == "." || component == "..") return component;
        if (auto listed = keptListings.find(dir); listed != keptListings.end()) {
          std::string found = FoldedIn(listed->second, component);
          searching = !found.empty();
          return found.empty() ? component : found;
        }
        if (auto folder = keptNames.find(dir); folder != keptNames.end()) {
          if (auto it = folder->second.find(component); it != folder->second.end()) {
            searching = !it->second.empty();
            return it->second.empty() ? component : it->second;
          }
        }
        known = false;
        return component;
      });
  return known ? path : "";
}

std::string Written(const char* name) {
  return JoinComponents(name, [](const std::string&, const std::string& c) { return c; });
}

std::string Resolve(const char* name) {
  if (std::string kept = KeptPath(name); !kept.empty()) return kept;
  // A name that exists as written needs no look-up of its components.
  std::string written = Written(name);
  struct stat st {};
  if (!written.empty() && lstat(written.c_str(), &st) == 0) return written;
  if (errno != ENOENT) written.clear();
  return ResolveAfter(name, written);
}

// The host path of a name whose last component the program has made unique
// itself: its folders are found as Resolve finds them, the last component
// is taken as written. Another spelling of that component in the folder is
// no file of this run's, so none is looked for (which would list the folder).
std::string ResolveFolders(const char* name) {
  const char* last = name + strlen(name);
  while (last > name && !IsSeparator(last[-1])) --last;
  if (last == name) return std::string(name);
  const std::string folder(name, last);
  return JoinHost(Resolve(folder.c_str()), last);
}

// The position of each file this layer opened, by handle (-1: a handle it
// did not open, such as the standard ones, moved by the host's own
// position). Kept here, a transfer is one call at the position and a seek
// none; the host's own position of these files is never used.
std::vector<off_t> positions;

// Reads smaller than kSmallRead are served from a window of the file read
// ahead from the position, kWindow bytes, one per handle: the setup file's
// records and the short rows of a small picture then cost one host read
// for many. A write through this layer drops every window it overlaps (a
// write of nothing, or through a handle without a position, every window),
// so another handle's window never shows bytes older than its writes.
constexpr size_t kSmallRead = 4096;
constexpr size_t kWindow = 16384;
struct Window {
  off_t start = 0;
  size_t length = 0;
  std::unique_ptr<uint8_t[]> bytes;
};
std::vector<Window> windows;  // by handle, beside positions

void DropWindows(off_t from, off_t to) {
  for (Window& w : windows)
    if (w.length > 0 && from < w.start + static_cast<off_t>(w.length) && w.start < to) w.length = 0;
}

// Reads the window of handle h from position at; false (with the reason)
// when the host refuses the read.
bool FillWindow(Handle h, off_t at) {
  Window& w = windows[h];
  if (w.bytes == nullptr) w.bytes = std::make_unique_for_overwrite<uint8_t[]>(kWindow);
  ssize_t n;
  do {
    n = pread(h, w.bytes.get(), kWindow, at);
  } while (n < 0 && errno == EINTR);
  w.start = at;
  w.length = n > 0 ? static_cast<size_t>(n) : 0;
  return n >= 0 || Failing(false, errno);
}

off_t* PositionOf(Handle h) {
  return h >= 0 && static_cast<size_t>(h) < positions.size() && positions[h] >= 0 ? &positions[h]
                                                                                  : nullptr;
}

Handle ToHandle(int fd) {
  if (fd < 0) return Failing(kNoHandle, errno);
  if (fd > INT16_MAX) {
    close(fd);
    return Failing(kNoHandle, EMFILE);
  }
  if (positions.size() <= static_cast<size_t>(fd)) {
    positions.resize(fd + 1, -1);
    windows.resize(fd + 1);
  }
  positions[fd] = 0;
  windows[fd].length = 0;
  return static_cast<Handle>(fd);
}

// The host path of a name; "" (with its reason) when there is none.
std::string ResolveOrFail(const char* name) {
  std::string path = Resolve(name);
  if (path.empty()) lastError = ENOENT;
  return path;
}

// Starts writing the file's pending blocks to the disk, without waiting.
void StartWriteback(const char* path) {
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  close(fd);
}

// Writes up to count bytes and returns how many went out; *failed tells a
// refusal of the first byte for any reason but a full disk.
long WriteSome(int fd, const uint8_t* data, size_t count, bool* failed) {
  size_t done = 0;
  *failed = false;
  off_t* at = PositionOf(static_cast<Handle>(fd));
  if (at != nullptr)
    DropWindows(*at, *at + static_cast<off_t>(count));
  else
    DropWindows(0, std::numeric_limits<off_t>::max());
  while (done < count) {
    ssize_t n = at != nullptr
                    ? pwrite(fd, data + done, count - done, *at + static_cast<off_t>(done))
                    : write(fd, data + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk is a short count, as DOS gave it; any other refusal of
      // the first byte is a failure.
      if (done == 0 && errno != ENOSPC && errno != EFBIG) *failed = true;
      lastError = errno;
      break;
    }
    if (n == 0) {
      lastError = ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (at != nullptr) *at += static_cast<off_t>(done);
  return static_cast<long>(done);
}

}  // namespace

void KeepNames(bool keep) {
  keepingNames = keep;
  keptNames.clear();
  keptListings.clear();
}

// ------------------------------------------------------- DOS handle files

namespace {

// A create of name, behind the fault switch; how is O_TRUNC or O_EXCL.
Handle CreateAs(const char* name, int how) {
  PollInterrupt();
  if (Strikes(Op::kOpen)) return kNoHandle;
  std::string path = ResolveOrFail(name);
  if (path.empty()) return kNoHandle;
  const Handle h = ToHandle(open(path.c_str(), O_RDWR | O_CREAT | how | O_CLOEXEC, 0666));
  if (h != kNoHandle) Changed(path, Change::kMade);
  return h;
}

}  // namespace

Handle DosCreate(const char* name) { return CreateAs(name, O_TRUNC); }

Handle DosCreateNew(const char* name) { return CreateAs(name, O_EXCL); }

Handle DosCreateUnique(const char* name) {
  PollInterrupt();
  if (Strikes(Op::kOpen)) return kNoHandle;
  const std::string path = ResolveFolders(name);
  const Handle h = ToHandle(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (h != kNoHandle) Changed(path, Change::kMade);
  return h;
}

Handle DosOpen(const char* name, uint8_t access) {
  PollInterrupt();
  if (Strikes(Op::kOpen)) return kNoHandle;
  int flags;
  switch (access) {
    case 0:
      flags = O_RDONLY;
      break;
    case 1:
      flags = O_WRONLY;
      break;
    case 2:
      flags = O_RDWR;
      break;
    default:
      return Failing(kNoHandle, EINVAL);
  }
  // Opened as the run has found it, else as written first: a name that
  // exists so needs no look-up.
  const std::string kept = KeptPath(name);
  const std::string written = kept.empty() ? Written(name) : kept;
  int fd = written.empty() ? -1 : open(written.c_str(), flags | O_CLOEXEC);
  if (fd < 0 && kept.empty() && (written.empty() || errno == ENOENT)) {
    const std::string path = ResolveAfter(name, written);
    if (path.empty()) return Failing(kNoHandle, ENOENT);
    fd = path == written ? -1 : open(path.c_str(), flags | O_CLOEXEC);
    if (path == written) errno = ENOENT;
  }
  if (fd < 0) return Failing(kNoHandle, errno);
  const Handle h = ToHandle(fd);
  // DOS opens no directory. Linux already refuses one for writing (EISDIR);
  // for reading, the window's first read refuses one, and is the read the
  // first small read of the file (a header, a record) then needs no more.
  if (h != kNoHandle && flags == O_RDONLY) {
    const int errorBefore = lastError;
    if (!FillWindow(h, 0) && lastError == EISDIR) {
      positions[h] = -1;
      windows[h].bytes.reset();
      close(fd);
      return kNoHandle;
    }
    lastError = errorBefore;  // a refusal of the window is the first read's to give
  }
  return h;
}

Handle HostOpen(const char* path, bool forWriting) {
  PollInterrupt();
  if (Strikes(Op::kOpen)) return kNoHandle;
  const int flags = forWriting ? O_RDWR | O_CREAT | O_TRUNC : O_RDONLY;
  const int fd = open(path, flags | O_CLOEXEC, 0666);
  if (fd < 0) return Failing(kNoHandle, errno);
  struct stat st {};  // a folder is refused for writing by open itself (EISDIR)
  if (!forWriting && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    close(fd);
    return Failing(kNoHandle, EISDIR);
  }
  // Kept spellings are of names as the file services resolve them; a host
  // path is not one, so all are looked up again.
  if (forWriting) Changed(path, Change::kFolders);
  return ToHandle(fd);
}

Handle DosCreateTemp(char* dirAndName, size_t capacity) {
  PollInterrupt();
  if (Strikes(Op::kOpen)) return kNoHandle;
  static uint32_t serial = 0;
  const std::string directory(dirAndName);
  // The folder is found once; the names in it are this call's own making.
  const std::string folder = directory.empty() ? directory : ResolveFolders(directory.c_str());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint32_t mix = static_cast<uint32_t>(getpid()) * 2654435761u ^
                   static_cast<uint32_t>(ts.tv_nsec) ^ (++serial * 40503u);
    char generated[9];
    snprintf(generated, sizeof generated, "%08X", mix);
    std::string full = directory + generated;
    if (full.size() + 1 > capacity) return Failing(kNoHandle, ENAMETOOLONG);
    const std::string path = folder + generated;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Failing(kNoHandle, errno);
    }
    Changed(path, Change::kMade);
    Handle h = ToHandle(fd);
    if (h == kNoHandle) {
      unlink(path.c_str());
      return kNoHandle;
    }
    std::copy(full.begin(), full.end(), dirAndName);
    dirAndName[full.size()] = '\0';
    return h;
  }
  return Failing(kNoHandle, EEXIST);
}

bool DosClose(Handle h) {
  bool ok = false;
  if (!Strikes(Op::kOther)) {
    if (off_t* at = PositionOf(h)) {  // the host lets the handle go even on a failure
      *at = -1;
      windows[h].bytes.reset();
    }
    ok = h >= 0 ? close(h) == 0 || Failing(false, errno) : Failing(false, EBADF);
  }
  PollInterrupt();
  return ok;
}

namespace {

// One read or write of the file services, whatever the width of its count:
// one file operation for the fault switch.
bool ReadCounted(Handle h, void* buffer, size_t count, size_t* transferred) {
  *transferred = 0;
  if (Strikes(Op::kRead) || (h < 0 && Failing(true, EBADF))) {
    PollInterrupt();
    return false;
  }
  auto* data = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  bool ok = true;
  off_t* at = PositionOf(h);
  if (at != nullptr && count > 0 && count < kSmallRead) {
    Window& w = windows[h];
    if (*at < w.start || *at + static_cast<off_t>(count) > w.start + static_cast<off_t>(w.length)) {
      ok = FillWindow(h, *at);
    }
    if (ok) {
      const off_t inWindow = *at - w.start;
      done = std::min<size_t>(count, w.length - static_cast<size_t>(inWindow));
      std::memcpy(data, w.bytes.get() + inWindow, done);
    }
    count = 0;  // served
  }
  while (done < count) {
    ssize_t n = at != nullptr ? pread(h, data + done, count - done, *at + static_cast<off_t>(done))
                              : read(h, data + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = done > 0 || Failing(false, errno);
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (at != nullptr) *at += static_cast<off_t>(done);
  *transferred = ok ? done : 0;
  PollInterrupt();
  return ok;
}

// count 0 writes nothing unless truncates: then it sets the file's length.
bool WriteCounted(Handle h, const void* buffer, size_t count, bool truncates, size_t* transferred) {
  *transferred = 0;
  bool strikes = Strikes(Op::kWrite);
  bool ok = false;
  if (h < 0) {
    ok = Failing(false, EBADF);
  } else if (strikes && !ShortWriteArmed()) {
    ok = false;
  } else if (count == 0 && truncates) {
    // DOS: a write of nothing sets the file's length to the position.
    const off_t* at = PositionOf(h);
    off_t position = at != nullptr ? *at : lseek(h, 0, SEEK_CUR);
    DropWindows(0, std::numeric_limits<off_t>::max());
    ok = strikes || (position >= 0 && ftruncate(h, position) == 0) || Failing(false, errno);
  } else if (count == 0) {
    ok = true;
  } else {
    size_t wanted = strikes ? count / 2 : count;  // a disk that fills up
    bool failed = false;
    long done = WriteSome(h, static_cast<const uint8_t*>(buffer), wanted, &failed);
    ok = !failed;
    if (ok) *transferred = static_cast<size_t>(done);
  }
  PollInterrupt();
  return ok;
}

}  // namespace

bool DosRead(Handle h, void* buffer, uint16_t count, uint16_t* transferred) {
  size_t moved = 0;
  const bool ok = ReadCounted(h, buffer, count, &moved);
  *transferred = static_cast<uint16_t>(moved);
  return ok;
}

bool DosWrite(Handle h, const void* buffer, uint16_t count, uint16_t* transferred) {
  size_t moved = 0;
  const bool ok = WriteCounted(h, buffer, count, true, &moved);
  *transferred = static_cast<uint16_t>(moved);
  return ok;
}

bool DosReadLarge(Handle h, void* buffer, uint32_t count, uint32_t* transferred) {
  size_t moved = 0;
  const bool ok = ReadCounted(h, buffer, count, &moved);
  *transferred = static_cast<uint32_t>(moved);
  return ok;
}

bool DosWriteLarge(Handle h, const void* buffer, uint32_t count, uint32_t* transferred) {
  size_t moved = 0;
  const bool ok = WriteCounted(h, buffer, count, false, &moved);
  *transferred = static_cast<uint32_t>(moved);
  return ok;
}

bool DosSeek(Handle h, int32_t offset, uint8_t mode, int32_t* newPosition) {
  bool ok = false;
  if (!Strikes(Op::kOther) && h >= 0 && mode <= 2) {
    int whence = mode == 0 ? SEEK_SET : mode == 1 ? SEEK_CUR : SEEK_END;
    off_t position = -1;
    if (off_t* at = PositionOf(h)) {
      // As the host's seek: from the end the file's size is asked for; a
      // position before the start is refused and leaves the position.
      struct stat st {};
      if (whence != SEEK_END || fstat(h, &st) == 0) {
        const off_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? *at : st.st_size;
        if (from + offset < 0)
          errno = EINVAL;
        else
          position = *at = from + offset;
      }
    } else {
      position = lseek(h, offset, whence);
    }
    if (position >= 0 && position <= INT32_MAX) {
      *newPosition = static_cast<int32_t>(position);
      ok = true;
    } else {
      lastError = position < 0 ? errno : EOVERFLOW;
    }
  } else if (h < 0 || mode > 2) {
    lastError = h < 0 ? EBADF : EINVAL;
  }
  PollInterrupt();
  return ok;
}

namespace {

// One file operation on one name: the fault switch, the name resolved, the
// host call on the host path.
// change: what the call does to the name when it succeeds.
template <typename HostCall>
bool OnName(const char* name, Change change, HostCall call) {
  bool ok = false;
  if (!Strikes(Op::kOther)) {
    std::string path = ResolveOrFail(name);
    ok = !path.empty() && (call(path.c_str()) || Failing(false, errno));
    if (ok) Changed(path, change);
  }
  PollInterrupt();
  return ok;
}

}  // namespace

bool DosDelete(const char* name) {
  return OnName(name, Change::kRemoved, [](const char* path) { return unlink(path) == 0; });
}

bool DosRename(const char* oldName, const char* newName) {
  bool ok = false;
  if (!Strikes(Op::kOther)) {
    std::string from = Resolve(oldName);
    std::string to = Resolve(newName);
    if (!from.empty() && !to.empty()) {
      if (from == to) {
        // The new name only respells the old one: take the new spelling.
        std::string written(newName);
        size_t cut = written.find_last_of("\\/");
        std::string last = cut == std::string::npos ? written : written.substr(cut + 1);
        size_t slash = from.find_last_of('/');
        std::string respelled =
            slash == std::string::npos ? last : from.substr(0, slash + 1) + last;
        ok = respelled == from || rename(from.c_str(), respelled.c_str()) == 0 ||
             Failing(false, errno);
      } else {
        // DOS refuses to rename onto an existing name.
        struct stat st {};
        if (lstat(to.c_str(), &st) == 0) {
          lastError = EEXIST;
        } else {
          ok = (errno == ENOENT && rename(from.c_str(), to.c_str()) == 0) || Failing(false, errno);
        }
      }
    } else {
      lastError = ENOENT;
    }
    Changed("", Change::kFolders);  // the name may be a folder's
  }
  PollInterrupt();
  return ok;
}

bool RenameOver(const char* from, const char* to) {
  const int replaced = open(to, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (replaced >= 0) StartWriteback(from);
  const bool ok = rename(from, to) == 0;
  const int saved = errno;
  if (replaced >= 0) close(replaced);
  errno = saved;
  return ok;
}

bool DosReplace(const char* oldName, const char* newName) {
  bool ok = false;
  if (!Strikes(Op::kOther)) {
    std::string from = ResolveOrFail(oldName);
    std::string to = from.empty() ? from : ResolveOrFail(newName);
    ok = !to.empty() && (RenameOver(from.c_str(), to.c_str()) || Failing(false, errno));
    Changed("", Change::kFolders);  // the name may be a folder's
  }
  PollInterrupt();
  return ok;
}

uint16_t DosLastError() {
  switch (lastError) {
    case 0:
      return kErrorNone;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return kErrorDiskFull;
    case EEXIST:
    case ENOTEMPTY:
      return kErrorFileExists;
    default:
      return kErrorGeneralFailure;
  }
}

const char* DosLastErrorText() { return lastError == 0 ? "" : strerror(lastError); }

int DosLastErrorNumber() { return lastError; }

bool DosMakeDir(const char* name) {
  return OnName(name, Change::kFolders, [](const char* path) { return mkdir(path, 0777) == 0; });
}

bool DosRemoveDir(const char* name) {
  return OnName(name, Change::kFolders, [](const char* path) { return rmdir(path) == 0; });
}

bool DosSameFile(const char* a, const char* b) {
  // Not a file operation of its own (nothing is opened), so the fault
  // switch does not count it.
  std::string first = Resolve(a);
  std::string second = Resolve(b);
  struct stat sa {
  }, sb{};
  bool same = !first.empty() && !second.empty() && stat(first.c_str(), &sa) == 0 &&
              stat(second.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  PollInterrupt();
  return same;
}

bool DosGetCurrentDir(char* out, size_t capacity) {
  std::vector<char> buffer(PATH_MAX + 1);
  bool ok = getcwd(buffer.data(), buffer.size()) != nullptr;
  if (ok) {
    std::string dir(buffer.data());
    std::replace(dir.begin(), dir.end(), '/', '\\');
    if (dir.size() > 1 && dir.back() == '\\') dir.pop_back();
    ok = dir.size() + 1 <= capacity;
    if (ok) {
      std::copy(dir.begin(), dir.end(), out);
      out[dir.size()] = '\0';
    }
  }
  PollInterrupt();
  return ok;
}

// ------------------------------------------------------------ directory scan

namespace {

std::vector<DirMatch> scanMatches;
size_t scanNext = 0;

// '*' any run, '?' any one character, a-z folded; "*.*" takes every name.
bool Matches(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*') {
    for (const char* n = name;; ++n) {
      if (Matches(pattern + 1, n)) return true;
      if (*n == '\0') return false;
    }
  }
  if (*name == '\0') return false;
  if (*pattern != '?' && Fold(*pattern) != Fold(*name)) return false;
  return Matches(pattern + 1, name + 1);
}

uint16_t PackedDate(const tm& t) {
  return static_cast<uint16_t>((t.tm_year + 1900 - 1980) * 512 + (t.tm_mon + 1) * 32 + t.tm_mday);
}

uint16_t PackedTime(const tm& t) {
  return static_cast<uint16_t>(t.tm_hour * 2048 + t.tm_min * 32 + t.tm_sec / 2);
}

}  // namespace

bool DosFindFirst(const char* spec, DirMatch* match) {
  scanMatches.clear();
  scanNext = 0;
  std::string full(spec);
  size_t cut = full.find_last_of("\\/");
  std::string directory = cut == std::string::npos ? "" : full.substr(0, cut + 1);
  std::string pattern = cut == std::string::npos ? full : full.substr(cut + 1);
  std::string hostDir = directory.empty() ? std::string(".") : Resolve(directory.c_str());
  if (DIR* d = opendir(hostDir.c_str())) {
    while (dirent* entry = readdir(d)) {
      size_t length = strlen(entry->d_name);
      if (length > 12) continue;
      if (pattern != "*.*" && !Matches(pattern.c_str(), entry->d_name)) continue;
      struct stat st {};
      if (stat(JoinHost(hostDir, entry->d_name).c_str(), &st) != 0) continue;
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
      DirMatch m{};
      std::copy(entry->d_name, entry->d_name + length, m.name);
      m.name[length] = '\0';
      m.attribute = static_cast<uint8_t>((S_ISDIR(st.st_mode) ? 0x10 : 0) |
                                         ((st.st_mode & S_IWUSR) ? 0 : 0x01));
      tm local{};
      localtime_r(&st.st_mtime, &local);
      m.date = PackedDate(local);
      m.time = PackedTime(local);
      m.size = static_cast<uint32_t>(st.st_size);
      scanMatches.push_back(m);
    }
    closedir(d);
  }
  std::sort(scanMatches.begin(), scanMatches.end(),
            [](const DirMatch& a, const DirMatch& b) { return strcmp(a.name, b.name) < 0; });
  return DosFindNext(match);
}

bool DosFindNext(DirMatch* match) {
  bool ok = scanNext < scanMatches.size();
  if (ok) *match = scanMatches[scanNext++];
  PollInterrupt();
  return ok;
}

bool DosDiskFree(uint32_t* freeBytes, uint16_t* clusterSize) {
  struct statvfs fs {};
  bool ok = statvfs(".", &fs) == 0;
  if (ok) {
    unsigned long long bytes =
        static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_frsize);
    *freeBytes = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
    *clusterSize = fs.f_frsize > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(fs.f_frsize);
  }
  PollInterrupt();
  return ok;
}

}  // namespace platform
