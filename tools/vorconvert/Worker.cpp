#include "tools/vorconvert/Worker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "database/Install.h"
#include "database/Install2.h"
#include "picture/CreatePICfile.h"
#include "system/FIO.h"
#include "system/System.h"

namespace vorconvert {

namespace {

constexpr char kRows[] = "ROWS";
constexpr char kPicture[] = "PICTURE";
constexpr char kScreen[] = "SCREEN";
constexpr char kMessage[] = "MESSAGE";
constexpr char kFoundTemp[] = "TEMPDIR";
// The averaging step's temporary file: in the working folder.
constexpr char kHere[] = ".\\";

// In a worker: its order, and its own reason when it does not convert.
const WorkOrder* order = nullptr;
std::string reason;

[[noreturn]] void Give(const std::string& why) {
  reason = why;
  System::Terminate(1);
}

std::span<const char> Name(const std::string& s) { return {s.c_str(), s.size() + 1}; }

std::string Reason(const char* what, const fs::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// The decoded rows, gathered into large writes through the file layer
// (each of which is where a Ctrl-C takes effect).
class RowFile {
 public:
  explicit RowFile(FIO::Handle h) : h_(h), buffer_(kSize) {}
  void Put(const uint8_t* row, size_t bytes) {
    if (fill_ + bytes > kSize) Flush();
    std::memcpy(buffer_.data() + fill_, row, bytes);
    fill_ += bytes;
  }
  void Flush() {
    if (fill_ == 0) return;
    FIO::WriteBlock(h_, buffer_.data(), static_cast<uint16_t>(fill_));
    if (FIO::FileResult != 0 || FIO::LastCount != fill_) {
      Give("cannot write the decoded rows in the working folder (disk full?)");
    }
    fill_ = 0;
  }

 private:
  static constexpr size_t kSize = 32768;  // more than the longest row, 8192 bytes
  FIO::Handle h_;
  std::vector<uint8_t> buffer_;
  size_t fill_ = 0;
};

// The picture writer's temporary for picture, in picture's folder; false
// (errno ENAMETOOLONG) when its name would not fit the writer's names.
bool TemporaryBeside(const fs::path& picture, pid_t pid, uint32_t n, fs::path& temporary) {
  const std::string last = picture.filename().string();
  char name[FIO::kNameCapacity + 1];
  if (!CreatePICfile::TemporaryName(Name(last), static_cast<uint32_t>(pid), n, name)) {
    errno = ENAMETOOLONG;
    return false;
  }
  temporary = picture.parent_path() / name;
  return true;
}

// Copies from into a new temporary beside picture, whose name it gives.
bool CopyBeside(const fs::path& from, const fs::path& picture, fs::path& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = -1;
  for (uint32_t n = 0; out < 0 && n < 1000; ++n) {
    if (!TemporaryBeside(picture, getpid(), n, to)) break;
    out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    const int saved = errno;
    close(in);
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
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = ENOSPC;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  const int saved = errno;
  close(in);
  if (close(out) != 0 && ok) ok = false;
  errno = ok ? 0 : saved;
  return ok;
}

// A rename over an existing picture holds the output folder locked against
// every other worker's rename there while the host writes out the new
// file's pending blocks and frees the old one's. So the writing is started
// before, and the old picture is held open across the rename and let go
// after it, outside the lock.
bool RenameOver(const char* from, const fs::path& to) {
  const int replaced = open(to.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (replaced >= 0) {
    const int fd = open(from, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      close(fd);
    }
  }
  const bool ok = rename(from, to.c_str()) == 0;
  const int saved = errno;
  if (replaced >= 0) close(replaced);
  errno = saved;
  return ok;
}

// The finished picture into its place: renamed, which replaces an existing
// picture in one step; across file systems copied beside it under a
// temporary name first.
void MoveIntoPlace(const fs::path& picture) {
  if (RenameOver(kPicture, picture)) return;
  if (errno != EXDEV) Give(Reason("cannot create", picture));
  fs::path temporary;
  if (!CopyBeside(kPicture, picture, temporary)) {
    const std::string why = Reason("cannot create", picture);
    if (!temporary.empty()) unlink(temporary.c_str());
    Give(why);
  }
  if (!RenameOver(temporary.c_str(), picture)) {
    const std::string why = Reason("cannot create", picture);
    unlink(temporary.c_str());
    Give(why);
  }
}

// The signals that stop a conversion.
sigset_t Stops() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void UnblockStops() {
  const sigset_t set = Stops();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void Convert() {
  UnblockStops();
  // The batch has loaded the setup once (FindTempDirectory); of all it
  // holds a conversion uses only the temporary folder, which is here.
  std::span<char> temp = Install::TempDirectory();
  std::memcpy(temp.data(), kHere, sizeof kHere);

  const FIO::Handle h = FIO::Create(kRows);
  if (h < 0) Give("cannot create the decoded rows in the working folder");
  RowFile rows(h);
  std::string error;
  const std::optional<PageTexts> texts = DecodePage(
      order->input, order->offset, order->threshold,
      [&rows](const uint8_t* row, size_t bytes) { rows.Put(row, bytes); }, error);
  if (!texts) Give(error);
  rows.Flush();
  FIO::Close(h);

  const uint16_t rowBytes = static_cast<uint16_t>((texts->width + 7) / 8);
  CreatePICfile::WritePICfile(kRows, kPicture, texts->halftoned, Name(texts->description),
                              Name(texts->make), Name(texts->model), texts->photometric, rowBytes,
                              static_cast<uint16_t>(texts->width),
                              static_cast<uint16_t>(texts->length), 0);
  // Gone here, while other workers run, rather than in the batch's one
  // process after the worker ends.
  FIO::Delete(kRows);
  MoveIntoPlace(order->picture);
}

void FindTemp() {
  Install2::LoadSetup();
  char name[128] = {};
  const FIO::Handle h = FIO::CreateTemp(Install::TempDirectory(), name);
  if (h < 0) {
    Give("cannot create a file in the setup's temporary folder " +
         std::string(Install::TempDirectory().data(),
                     strnlen(Install::TempDirectory().data(), Install::kNameFieldSize)));
  }
  // A file handle is the host's descriptor: its name there is the folder's.
  char host[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(h);
  const ssize_t n = readlink(link.c_str(), host, sizeof host - 1);
  FIO::Close(h);
  FIO::Delete(name);
  if (n <= 0) Give("cannot find the setup's temporary folder");
  host[n] = '\0';
  FILE* out = std::fopen(kFoundTemp, "w");
  if (out == nullptr) Give(Reason("cannot write", kFoundTemp));
  std::fputs(fs::path(host).parent_path().c_str(), out);
  std::fclose(out);
}

std::string ReadWhole(const fs::path& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < 65536) {
    text.append(buffer, n);
  }
  std::fclose(f);
  return text;
}

// The screen as one line: line ends and the status line's arrow dropped,
// blanks run together.
std::string OneLine(const std::string& screen) {
  std::string line;
  bool blank = false;
  for (size_t i = 0; i < screen.size(); ++i) {
    if (screen.compare(i, 4, "===>") == 0) {
      i += 3;
      blank = true;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(screen[i]);
    if (c <= ' ') {
      blank = true;
      continue;
    }
    if (blank && !line.empty()) line += ' ';
    blank = false;
    line += static_cast<char>(c);
  }
  return line;
}

// What the program shows goes to SCREEN in the working folder.
void CatchScreen() {
  const int screen = open(kScreen, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (screen >= 0) {
    dup2(screen, STDOUT_FILENO);
    dup2(screen, STDERR_FILENO);
    close(screen);
  }
}

// Runs body in a new process inside folder under System::Run; the
// process's own reason goes to MESSAGE.
pid_t StartIn(const fs::path& folder, void (*body)()) {
  // Stops reach the child only once its own handlers are in place.
  const sigset_t stops = Stops();
  sigset_t saved;
  sigprocmask(SIG_BLOCK, &stops, &saved);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) {
    const int saved_errno = errno;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    errno = saved_errno;
    return pid;
  }
  signal(SIGALRM, SIG_IGN);
  if (chdir(folder.c_str()) != 0) _exit(3);
  CatchScreen();
  const char* const argv[] = {"vorconvert", nullptr};
  const int code = System::Run(1, argv, body);
  if (!reason.empty()) {
    const int fd = open(kMessage, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      const ssize_t ignored = write(fd, reason.data(), reason.size());
      (void)ignored;
      close(fd);
    }
  }
  _exit(code);
}

}  // namespace

pid_t StartWorker(const WorkOrder& work, const fs::path& tempFolder, fs::path& folder) {
  std::string name = (tempFolder / "vorconvert.XXXXXX").string();
  if (mkdtemp(name.data()) == nullptr) return -1;
  folder = name;
  order = &work;
  return StartIn(folder, Convert);
}

std::string WorkerMessage(const fs::path& folder, int status) {
  std::string message = OneLine(ReadWhole(folder / kMessage));
  if (!message.empty()) return message;
  message = OneLine(ReadWhole(folder / kScreen));
  if (!message.empty()) return message;
  if (WIFSIGNALED(status)) {
    return "worker ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  }
  if (WIFEXITED(status))
    return "worker ended with exit code " + std::to_string(WEXITSTATUS(status));
  return "worker ended";
}

void RemoveTemporaries(const fs::path& picture, pid_t pid) {
  std::error_code ec;
  const std::string name = picture.filename().string();
  for (fs::directory_iterator it(picture.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (CreatePICfile::IsTemporaryName(entry, name, static_cast<uint32_t>(pid))) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

std::string FindTempDirectory(std::string& message) {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vorconvert-setup.XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    message = Reason("cannot create a working folder in", fs::path(folder).parent_path());
    return {};
  }
  // The setup is loaded here, in this process, once: inside the folder, so
  // that its SWAPFILE stays there, with the screen caught in SCREEN.
  const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int savedOut = dup(STDOUT_FILENO);
  const int savedErr = dup(STDERR_FILENO);
  int code = 1;
  if (here >= 0 && savedOut >= 0 && savedErr >= 0 && chdir(folder.c_str()) == 0) {
    std::fflush(nullptr);
    CatchScreen();
    const char* const argv[] = {"vorconvert", nullptr};
    reason.clear();
    code = System::Run(1, argv, FindTemp);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    if (fchdir(here) != 0) code = 1;
  }
  for (int fd : {here, savedOut, savedErr}) {
    if (fd >= 0) close(fd);
  }
  std::string found;
  if (code == 0) {
    found = ReadWhole(fs::path(folder) / kFoundTemp);
  } else if (!reason.empty()) {
    message = reason;
  } else {
    message = OneLine(ReadWhole(fs::path(folder) / kScreen));
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (found.empty() && message.empty()) message = "cannot find the setup's temporary folder";
  return found;
}

}  // namespace vorconvert
