#include "tools/vorconvert/Worker.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "database/Install.h"
#include "database/Install2.h"
#include "host/Files.h"
#include "host/Names.h"
#include "host/Process.h"
#include "picture/CreatePICfile.h"
#include "system/FIO.h"
#include "system/System.h"
#include "tools/vorconvert/Binarize.h"

namespace vorconvert {

namespace {

constexpr char kRows[] = "ROWS";
constexpr char kPicture[] = "PICTURE";
constexpr char kScreen[] = "SCREEN";
constexpr char kFoundTemp[] = "TEMPDIR";
// Where the setup is loaded, under the system's temporary folder.
constexpr char kSetupFolder[] = "vorconvert-setup.";
// The averaging step's temporary file: in the working folder.
constexpr char kHere[] = ".\\";

constexpr int kOutputErrors[] = {ENOSPC, EDQUOT, EFBIG, EROFS, EACCES, EPERM};

// In a worker: its order, its working folder, its own reason when it does
// not convert or the failure of the folder it writes in, and whether the
// picture writer is at work (in the working folder).
const WorkOrder* order = nullptr;
fs::path working;
std::string reason;
std::optional<OutputFailure> outputFailure;
bool writingPicture = false;

[[noreturn]] void Give(const std::string& why) {
  reason = why;
  System::Terminate(1);
}

// The file layer's reason for its last failure when it is an output error,
// else 0.
int FileLayerOutputError() {
  const int e = FIO::LastErrorNumber();
  return IsOutputError(e) ? e : 0;
}

// A failure of the file layer in the working folder: the folder's when its
// reason is, else why.
[[noreturn]] void GiveWorking(const std::string& why) {
  if (const int e = FileLayerOutputError(); e != 0) {
    outputFailure = OutputFailure{e, working.parent_path()};
  }
  Give(why);
}

std::span<const char> Name(const std::string& s) { return {s.c_str(), s.size() + 1}; }

std::string Reason(const char* what, const fs::path& path) {
  return std::string(what) + " " + host::ShownName(path.string()) + ": " + std::strerror(errno);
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
      GiveWorking("cannot write the decoded rows in the working folder (disk full?)");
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
bool TemporaryBeside(const fs::path& picture, uint32_t pid, uint32_t n, fs::path& temporary) {
  const std::string last = picture.filename().string();
  char name[FIO::kNameCapacity + 1];
  if (!CreatePICfile::TemporaryName(Name(last), pid, n, name)) {
    errno = ENAMETOOLONG;
    return false;
  }
  temporary = picture.parent_path() / name;
  return true;
}

// The finished picture into its place: renamed, which replaces an existing
// picture in one step; across file systems copied beside it under a
// temporary name first.
void MoveIntoPlace(const fs::path& picture) {
  const uint32_t pid = host::ProcessId();
  const host::TemporaryNamer beside = [&](uint32_t n, fs::path& temporary) {
    return TemporaryBeside(picture, pid, n, temporary);
  };
  if (!host::MoveOver(kPicture, picture, beside)) {
    if (IsOutputError(errno)) outputFailure = OutputFailure{errno, picture.parent_path()};
    Give(Reason("cannot create", picture));
  }
}

void Convert() {
  host::UnblockStops();
  // The batch has loaded the setup once (FindTempDirectory); of all it
  // holds a conversion uses only the temporary folder, which is here.
  std::span<char> temp = Install::TempDirectory();
  std::memcpy(temp.data(), kHere, sizeof kHere);

  const FIO::Handle h = FIO::Create(kRows);
  if (h < 0) GiveWorking("cannot create the decoded rows in the working folder");
  RowFile rows(h);
  std::string error;
  const std::optional<PageTexts> texts = DecodePage(
      *order->source, order->input, order->page, order->options, order->threshold, order->keepRows,
      [&rows](const uint8_t* row, size_t bytes) { rows.Put(row, bytes); }, error);
  if (!texts) Give(error);
  rows.Flush();
  FIO::Close(h);

  const uint16_t rowBytes = static_cast<uint16_t>((texts->width + 7) / 8);
  // The writer stops the run itself when a write fails; what the file
  // layer says then tells whether the folder was at fault.
  writingPicture = true;
  CreatePICfile::WritePICfile(kRows, kPicture, texts->halftoned, Name(texts->description),
                              Name(texts->make), Name(texts->model), texts->photometric, rowBytes,
                              static_cast<uint16_t>(texts->width),
                              static_cast<uint16_t>(texts->length), 0);
  writingPicture = false;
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
  const fs::path host = host::PathOfDescriptor(h);
  FIO::Close(h);
  FIO::Delete(name);
  if (host.empty()) Give("cannot find the setup's temporary folder");
  FILE* out = std::fopen(kFoundTemp, "w");
  if (out == nullptr) Give(Reason("cannot write", kFoundTemp));
  std::fputs(host.parent_path().c_str(), out);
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

}  // namespace

bool IsOutputError(int error) {
  for (int e : kOutputErrors) {
    if (error == e) return true;
  }
  return false;
}

std::optional<OutputFailure> OutputFailureOf(const host::PoolEnding& ending) {
  if (ending.ExitCode() != kOutputFailed) return std::nullopt;
  const size_t end = ending.bytes.find('\n');
  if (end == std::string::npos) return std::nullopt;
  OutputFailure failure;
  failure.error = std::atoi(ending.bytes.substr(0, end).c_str());
  failure.folder = ending.bytes.substr(end + 1);
  if (!IsOutputError(failure.error)) return std::nullopt;
  return failure;
}

int ConvertPage(const WorkOrder& work, const fs::path& folder, std::string& why) {
  std::error_code ec;
  fs::current_path(folder, ec);
  if (ec) return 3;
  // What the program shows goes to SCREEN in the working folder.
  host::OutputToFile screen;
  screen.Begin(kScreen, true);
  order = &work;
  working = folder;
  reason.clear();
  outputFailure.reset();
  writingPicture = false;
  const char* const argv[] = {"vorconvert", nullptr};
  const int code = System::Run(1, argv, Convert);
  if (code != 0 && writingPicture && !outputFailure) {
    if (const int e = FileLayerOutputError(); e != 0) {
      outputFailure = OutputFailure{e, folder.parent_path()};
    }
  }
  if (outputFailure) {
    why = std::to_string(outputFailure->error) + "\n" + outputFailure->folder.string();
    return kOutputFailed;
  }
  why = reason;
  return code;
}

std::string WorkerMessage(const fs::path& folder, const host::PoolEnding& ending) {
  std::string message = OneLine(ending.bytes);
  if (!message.empty()) return message;
  message = OneLine(ReadWhole(folder / kScreen));
  if (!message.empty()) return message;
  return "worker " + ending.HowItEnded();
}

void RemoveTemporaries(const fs::path& picture, uint32_t process) {
  std::error_code ec;
  const std::string name = picture.filename().string();
  for (fs::directory_iterator it(picture.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (CreatePICfile::IsTemporaryName(entry, name, process)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

std::string FindTempDirectory(std::string& message) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  // A run killed outright leaves its folder: removed by the next one.
  host::RemoveOrphanFolders(parent, kSetupFolder);
  const fs::path folder = host::MakeProcessFolder(parent, kSetupFolder);
  if (folder.empty()) {
    message = Reason("cannot create a working folder in", parent);
    return {};
  }
  // The setup is loaded here, in this process, once: inside the folder, so
  // that its SWAPFILE stays there, with the screen caught in SCREEN.
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  int code = 1;
  if (!ec && (fs::current_path(folder, ec), !ec)) {
    host::OutputToFile screen;
    screen.Begin(kScreen, true);
    const char* const argv[] = {"vorconvert", nullptr};
    reason.clear();
    const host::KeepStopHandlers kept;  // the batch's stop handlers, not the run's
    code = System::Run(1, argv, FindTemp);
    screen.Restore();
    fs::current_path(here, ec);
    if (ec) code = 1;
  }
  std::string found;
  if (code == 0) {
    found = ReadWhole(folder / kFoundTemp);
  } else if (!reason.empty()) {
    message = reason;
  } else {
    message = OneLine(ReadWhole(folder / kScreen));
  }
  fs::remove_all(folder, ec);
  if (found.empty() && message.empty()) message = "cannot find the setup's temporary folder";
  return found;
}

}  // namespace vorconvert
