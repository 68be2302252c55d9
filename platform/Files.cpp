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
#include <string>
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

// The spelling on disk of component inside dir, or "" when none agrees, by
// a listing of the folder.
std::string ListFolded(const std::string& dir, const std::string& component) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return "";
  std::string best;
  while (dirent* entry = readdir(d)) {
    if (FoldEqual(component, entry->d_name)) {
      if (best.empty() || best.compare(entry->d_name) > 0) best = entry->d_name;
    }
  }
  closedir(d);
  return best;
}

// Listing a folder costs as much as looking up some of its names one by one
// (an indexed folder of 250 entries, 12 KB, as much as 200 look-ups), and
// grows with its size. So when a component has few enough spellings for
// the folder's size (one for each 256 bytes of it, at least 16), they are
// looked up in byte order, capitals before small letters, letter by letter
// from the first: the first that exists is the one a listing would take.
// Nothing is remembered from one look-up to the next.
std::string FindFolded(const std::string& dir, const std::string& component) {
  std::vector<size_t> letters;
  for (size_t i = 0; i < component.size(); ++i)
    if (IsLetter(component[i])) letters.push_back(i);
  struct stat folder {};
  if (letters.size() >= 16 || lstat(dir.empty() ? "." : dir.c_str(), &folder) != 0)
    return ListFolded(dir, component);
  const uint32_t spellings = 1u << letters.size();
  const uint64_t budget = std::max<uint64_t>(16, static_cast<uint64_t>(folder.st_size) / 256);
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
    if (lstat(JoinHost(dir, spelling).c_str(), &st) == 0) return spelling;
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

std::string Resolve(const char* name) {
  // A name that exists as written needs no look-up of its components.
  {
    std::string written =
        JoinComponents(name, [](const std::string&, const std::string& c) { return c; });
    struct stat st {};
    if (!written.empty() && lstat(written.c_str(), &st) == 0) return written;
  }
  // Once a component is missing, it and everything after it are used as
  // written.
  bool searching = true;
  return JoinComponents(name, [&](const std::string& dir, const std::string& component) {
    if (!searching || component == "." || component == "..") return component;
    struct stat st {};
    if (lstat(JoinHost(dir, component).c_str(), &st) == 0) return component;
    if (errno != ENOENT) {
      searching = false;
      return component;
    }
    std::string found = FindFolded(dir, component);
    if (found.empty()) {
      searching = false;
      return component;
    }
    return found;
  });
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

Handle ToHandle(int fd) {
  if (fd < 0) return Failing(kNoHandle, errno);
  if (fd > INT16_MAX) {
    close(fd);
    return Failing(kNoHandle, EMFILE);
  }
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
  while (done < count) {
    ssize_t n = write(fd, data + done, count - done);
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
  return static_cast<long>(done);
}

}  // namespace

// ------------------------------------------------------- DOS handle files

namespace {

// A create of name, behind the fault switch; how is O_TRUNC or O_EXCL.
Handle CreateAs(const char* name, int how) {
  PollInterrupt();
  if (Strikes(Op::kOpen)) return kNoHandle;
  std::string path = ResolveOrFail(name);
  if (path.empty()) return kNoHandle;
  return ToHandle(open(path.c_str(), O_RDWR | O_CREAT | how | O_CLOEXEC, 0666));
}

}  // namespace

Handle DosCreate(const char* name) { return CreateAs(name, O_TRUNC); }

Handle DosCreateNew(const char* name) { return CreateAs(name, O_EXCL); }

Handle DosCreateUnique(const char* name) {
  PollInterrupt();
  if (Strikes(Op::kOpen)) return kNoHandle;
  const std::string path = ResolveFolders(name);
  return ToHandle(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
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
  std::string path = ResolveOrFail(name);
  if (path.empty()) return kNoHandle;
  int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return Failing(kNoHandle, errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // DOS opens no directory
    close(fd);
    return Failing(kNoHandle, EISDIR);
  }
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
  bool ok = !Strikes(Op::kOther) &&
            (h >= 0 ? close(h) == 0 || Failing(false, errno) : Failing(false, EBADF));
  PollInterrupt();
  return ok;
}

bool DosRead(Handle h, void* buffer, uint16_t count, uint16_t* transferred) {
  *transferred = 0;
  if (Strikes(Op::kRead) || (h < 0 && Failing(true, EBADF))) {
    PollInterrupt();
    return false;
  }
  auto* data = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  bool ok = true;
  while (done < count) {
    ssize_t n = read(h, data + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = done > 0 || Failing(false, errno);
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *transferred = ok ? static_cast<uint16_t>(done) : 0;
  PollInterrupt();
  return ok;
}

bool DosWrite(Handle h, const void* buffer, uint16_t count, uint16_t* transferred) {
  *transferred = 0;
  bool strikes = Strikes(Op::kWrite);
  bool ok = false;
  if (h < 0) {
    ok = Failing(false, EBADF);
  } else if (strikes && !ShortWriteArmed()) {
    ok = false;
  } else if (count == 0) {
    // DOS: a write of nothing sets the file's length to the position.
    off_t position = lseek(h, 0, SEEK_CUR);
    ok = strikes || (position >= 0 && ftruncate(h, position) == 0) || Failing(false, errno);
  } else {
    size_t wanted = strikes ? count / 2 : count;  // a disk that fills up
    bool failed = false;
    long done = WriteSome(h, static_cast<const uint8_t*>(buffer), wanted, &failed);
    ok = !failed;
    if (ok) *transferred = static_cast<uint16_t>(done);
  }
  PollInterrupt();
  return ok;
}

bool DosSeek(Handle h, int32_t offset, uint8_t mode, int32_t* newPosition) {
  bool ok = false;
  if (!Strikes(Op::kOther) && h >= 0 && mode <= 2) {
    int whence = mode == 0 ? SEEK_SET : mode == 1 ? SEEK_CUR : SEEK_END;
    off_t position = lseek(h, offset, whence);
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
template <typename HostCall>
bool OnName(const char* name, HostCall call) {
  bool ok = false;
  if (!Strikes(Op::kOther)) {
    std::string path = ResolveOrFail(name);
    ok = !path.empty() && (call(path.c_str()) || Failing(false, errno));
  }
  PollInterrupt();
  return ok;
}

}  // namespace

bool DosDelete(const char* name) {
  return OnName(name, [](const char* path) { return unlink(path) == 0; });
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

bool DosMakeDir(const char* name) {
  return OnName(name, [](const char* path) { return mkdir(path, 0777) == 0; });
}

bool DosRemoveDir(const char* name) {
  return OnName(name, [](const char* path) { return rmdir(path) == 0; });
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
