/*
 * Wraps the host's file calls so that new data replaces old only when complete, and helpers clean
 * up after themselves. MoveOver tries a rename and falls back to a copy beside the target;
 * OpenLines, WriteWhole and AddWholeLine together keep a file of lines whole. Folders named after
 * a process id are what RemoveOrphanFolders later recognises and clears. Errors travel in errno,
 * which is why cleanup steps save it and put it back.
 */
#include "host/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace host {

namespace {

// Copies from into a new temporary that namer names; its name in to.
bool CopyToNew(const fs::path& from, const TemporaryNamer& namer, fs::path& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = -1;
  // O_EXCL makes a name that is taken fail with EEXIST, and only that failure leads on to the next
  // name, so an existing file is never written into.
  for (uint32_t n = 0; out < 0 && n < 1000; ++n) {
    if (!namer(n, to)) break;
    out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    const int saved = errno;
    close(in);
    // An empty name tells MoveOver that nothing was created, so it does not unlink a file that
    // belongs to someone else.
    to.clear();
    errno = saved;
    return false;
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (!WriteWhole(out, {buffer.data(), static_cast<size_t>(n)})) {
      ok = false;
      break;
    }
  }
  const int saved = errno;
  close(in);
  if (close(out) != 0 && ok) ok = false;
  errno = ok ? 0 : saved;
  return ok;
}

// Cuts fd, open for writing only on path, back to the end of its last whole
// line when it is a regular file; read through a descriptor of its own,
// so that a named pipe is still opened as a writer only.
bool DropPartLine(int fd, const fs::path& path) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  // Pipes and devices have no length to cut back, and an empty file has no part line.
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return true;
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat seen {};
  // The path is opened a second time and may by then name another file; device and inode must
  // agree before its content decides where fd is cut.
  bool ok = fstat(in, &seen) == 0 && seen.st_dev == st.st_dev && seen.st_ino == st.st_ino;
  char block[4096];
  constexpr off_t kBlock = sizeof block;
  off_t keep = 0;  // the length of the whole lines
  bool found = false;
  // Searches backwards in blocks for the last '\n'. With 5000 bytes and the last '\n' at offset
  // 4500, the first block starts at 904, k stops at 3596 and keep becomes 4501. Without any '\n'
  // keep stays 0 and the file is emptied.
  for (off_t end = st.st_size; ok && !found && end > 0;) {
    const off_t start = end > kBlock ? end - kBlock : 0;
    ok = pread(in, block, static_cast<size_t>(end - start), start) == end - start;
    for (off_t k = end - start; ok && !found && k-- > 0;) {
      if (block[k] == '\n') {
        keep = start + k + 1;
        found = true;
      }
    }
    end = start;
  }
  const int saved = errno;
  close(in);
  errno = saved;
  if (!ok) return false;
  return keep == st.st_size || ftruncate(fd, keep) == 0;
}

}  // namespace

int OpenLines(const fs::path& path, bool append) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (append ? 0 : O_TRUNC), 0666);
  if (fd < 0 || !append || DropPartLine(fd, path)) return fd;
  const int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

bool WriteWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing sets no errno, so a reason is supplied for the caller.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool AddWholeLine(int fd, std::string_view line) {
  // The size is taken before the write, since it is the length to return to if only part of the
  // line goes out.
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (WriteWhole(fd, line)) return true;
  const int saved = errno;
  if (regular) {
    while (ftruncate(fd, st.st_size) != 0 && errno == EINTR) {
    }
  }
  errno = saved;
  return false;
}

bool MoveOver(const fs::path& from, const fs::path& to, const TemporaryNamer& namer) {
  if (platform::RenameOver(from.c_str(), to.c_str())) return true;
  // Only a move between file systems is worth a copy; any other failure would not be cured by one.
  if (errno != EXDEV) return false;
  fs::path temporary;
  bool ok =
      CopyToNew(from, namer, temporary) && platform::RenameOver(temporary.c_str(), to.c_str());
  if (!ok) {
    const int saved = errno;
    if (!temporary.empty()) unlink(temporary.c_str());
    errno = saved;
  }
  return ok;
}

int CreateNew(const fs::path& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

bool CloseFile(int fd) { return close(fd) == 0; }

fs::path MakePrivateFolder(const fs::path& parent, const std::string& prefix) {
  std::string name = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the Xs within name itself and creates the folder with mode 0700, so name
  // holds the real path afterwards.
  if (mkdtemp(name.data()) == nullptr) return {};
  return name;
}

fs::path MakeProcessFolder(const fs::path& parent, const std::string& prefix) {
  return MakePrivateFolder(parent, prefix + std::to_string(getpid()) + ".");
}

fs::path MakeProcessLink(const fs::path& parent, const std::string& prefix, const std::string& name,
                         const fs::path& target) {
  static constexpr char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string stem = prefix + std::to_string(getpid()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t random[6];
    if (getentropy(random, sizeof random) != 0) return {};
    std::string last = stem;
    // The size less one leaves out the closing null, giving 36 characters: a random byte of 200
    // picks index 20, 'U'.
    for (uint8_t r : random) last += kCharacters[r % (sizeof kCharacters - 1)];
    const fs::path folder = parent / last;
    // mkdir makes only a name that is not there, of any kind.
    if (mkdir(folder.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return {};
    }
    const fs::path link = folder / name;
    if (symlink(target.c_str(), link.c_str()) != 0) {
      const int saved = errno;
      // The folder is of no use without its link, so it goes again, and errno keeps the reason
      // symlink gave.
      rmdir(folder.c_str());
      errno = saved;
      return {};
    }
    return link;
  }
  errno = EEXIST;
  return {};
}

namespace {

// The pid of name when it is PREFIX<pid>.XXXXXX, else 0.
pid_t PidOfFolderName(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
  size_t i = prefix.size();
  uint64_t pid = 0;
  const size_t digits = i;
  // The bound on pid ends the loop before the number can overflow, however many digits the name
  // has.
  while (i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < (1u << 31)) {
    pid = pid * 10 + static_cast<uint64_t>(name[i++] - '0');
  }
  if (i == digits || pid == 0 || pid >= (1u << 31)) return 0;
  // For "vorconvert.4321.AbC123" and the prefix "vorconvert.", i is 15 here and the size 22, which
  // is 15 plus the dot and six characters.
  if (name.size() != i + 7 || name[i] != '.') return 0;  // ".XXXXXX"
  return static_cast<pid_t>(pid);
}

}  // namespace

size_t RemoveOrphanFolders(const fs::path& parent, const std::string& prefix) {
  // A shared parent such as /tmp may hold many thousands of names: each is
  // looked at as readdir gives it, and only one of the prefix goes further.
  DIR* d = opendir(parent.c_str());
  if (d == nullptr) return 0;
  // Names are collected first and removed after closedir, so the folder does not change while
  // readdir walks through it.
  std::vector<std::string> gone;
  while (const dirent* entry = readdir(d)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const std::string name = entry->d_name;
    const pid_t pid = PidOfFolderName(name, prefix);
    if (pid == 0 || pid == getpid()) continue;
    struct stat st;
    // The entry itself is examined, not what a link points to, so a link with a fitting name is
    // passed over.
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid()) {
      continue;
    }
    // Gone: no such process. A process of another user (EPERM) is alive.
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    gone.push_back(name);
  }
  closedir(d);
  size_t removed = 0;
  for (const std::string& name : gone) {
    std::error_code ignored;
    if (fs::remove_all(parent / name, ignored) > 0 && !ignored) ++removed;
  }
  return removed;
}

fs::path PathOfDescriptor(int fd) {
  char host[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink adds no closing null, so one byte of the buffer is kept back for it.
  const ssize_t n = readlink(link.c_str(), host, sizeof host - 1);
  if (n <= 0) return {};
  host[n] = '\0';
  return host;
}

OutputToFile::~OutputToFile() { Restore(); }

bool OutputToFile::Begin(const fs::path& file, bool errorToo) {
  // Ends an earlier redirection first; otherwise the earlier file would be saved as the output to
  // return to.
  Restore();
  // Text still buffered belongs to the old destination and must leave before the descriptors
  // change.
  std::fflush(nullptr);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  savedOut_ = dup(STDOUT_FILENO);
  if (errorToo) savedErr_ = dup(STDERR_FILENO);
  // The copy made by dup2 does not carry O_CLOEXEC, so programs started meanwhile write to the
  // file too.
  dup2(fd, STDOUT_FILENO);
  if (errorToo) dup2(fd, STDERR_FILENO);
  close(fd);
  return true;
}

void OutputToFile::Restore() {
  // What was printed during the redirection has to reach the file before the old descriptors
  // return.
  std::fflush(nullptr);
  if (savedOut_ >= 0) {
    dup2(savedOut_, STDOUT_FILENO);
    close(savedOut_);
    savedOut_ = -1;
  }
  if (savedErr_ >= 0) {
    dup2(savedErr_, STDERR_FILENO);
    close(savedErr_);
    savedErr_ = -1;
  }
}

int16_t OpenForReading(const fs::path& path) { return platform::HostOpen(path.c_str(), false); }

int16_t CreateForWriting(const fs::path& path) { return platform::HostOpen(path.c_str(), true); }

int TryWriting(const fs::path& folder) {
  // A file of no name where the file system makes one, so that nothing
  // shows in the folder even for a moment; else a named one.
  fs::path probe;
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  // These errors can mean that O_TMPFILE is not supported here; others, such as EACCES or EROFS,
  // are already the answer.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    probe = folder / (".vorconvert-probe." + std::to_string(getpid()));
    fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (fd < 0) return errno;
  // A byte, not only a name: a full disk still takes a new empty file.
  const char byte = 0;
  int error = WriteWhole(fd, {&byte, 1}) ? 0 : errno;
  // Some file systems report a failed write only at close; an earlier error takes precedence.
  if (close(fd) != 0 && error == 0) error = errno;
  if (!probe.empty()) unlink(probe.c_str());
  return error;
}

bool SpaceOf(const fs::path& path, Space& space) {
  struct stat st;
  struct statvfs vfs;
  if (stat(path.c_str(), &st) != 0 || statvfs(path.c_str(), &vfs) != 0) return false;
  space.device = static_cast<uint64_t>(st.st_dev);
  // f_bavail leaves out blocks reserved for the superuser, and it counts in units of f_frsize.
  space.free = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
  return true;
}

}  // namespace host
