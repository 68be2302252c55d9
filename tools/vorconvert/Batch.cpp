#include "tools/vorconvert/Batch.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "gallery/Gallery.h"
#include "tools/vorconvert/Inputs.h"
#include "tools/vorconvert/Report.h"
#include "tools/vorconvert/Worker.h"

namespace vorconvert {

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t stops = 0;       // stop signals received
volatile sig_atomic_t lastSignal = 0;  // the last of them

void OnStop(int signal) {
  lastSignal = signal;
  stops = stops + 1;
}
void OnAlarm(int) {}

// The stop signals and the progress timer interrupt the wait for a worker.
void InstallHandlers(bool timer) {
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnStop;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
  if (!timer) return;
  action.sa_handler = OnAlarm;
  sigaction(SIGALRM, &action, nullptr);
  itimerval every = {};
  every.it_interval.tv_usec = 250000;
  every.it_value.tv_usec = 250000;
  setitimer(ITIMER_REAL, &every, nullptr);
}

void StopTimer() {
  itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
}

// One page of the batch, or a file that has none.
struct Unit {
  size_t file;
  uint32_t page;  // from 1; 0 for a file without pages
  PageInfo info;
  fs::path picture;
  bool settled = false;  // refused or failed before any conversion
  Status status = Status::kConverted;
  std::string message;
};

struct Running {
  pid_t pid;
  size_t unit;
  fs::path folder;
  Clock::time_point start;
};

bool Newer(const struct stat& a, const struct stat& b) {
  if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
  return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

std::string PageName(const std::vector<InputFile>& files, const Unit& u) {
  return files[u.file].name + (u.page > 0 ? " page " + std::to_string(u.page) : "");
}

// The gallery of the batch, its pages in the batch's order (not the order
// in which they ended): the pictures of converted and skipped pages, the
// refused and failed pages listed. False when it cannot be written or a
// picture in it cannot be read.
bool WriteGallery(const std::string& folder, std::vector<std::pair<size_t, PageEnd>> ends,
                  bool progress) {
  std::stable_sort(ends.begin(), ends.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Gallery::Request request;
  request.outDir = folder;
  for (const auto& [unit, e] : ends) {
    Gallery::AddPage(request, e);
  }
  const Gallery::Outcome made =
      Gallery::Make(request, progress ? Gallery::Progress::kOnTerminal : Gallery::Progress::kNone);
  if (!made.error.empty()) {
    std::fprintf(stderr, "vorconvert: %s\n", made.error.c_str());
    return false;
  }
  if (made.stopSignal != 0) return false;  // stopped: no site from this run
  std::fprintf(stderr, "vorconvert: %s\n", made.summary.c_str());
  return made.unreadable == 0;
}

}  // namespace

int RunBatch(const Options& options) {
  std::vector<InputFile> files;
  std::string error;
  if (!CollectInputs(options.inputs, options.recursive, options.outputFolder, files, error)) {
    std::fprintf(stderr, "vorconvert: %s\n", error.c_str());
    return 2;
  }

  // A batch that cannot convert stops before it reads any input.
  const std::string tempFolder = FindTempDirectory(error);
  if (tempFolder.empty()) {
    std::fprintf(stderr, "vorconvert: %s\n", error.c_str());
    return 1;
  }
  if (!options.outputFolder.empty()) {
    std::error_code ec;
    fs::create_directories(options.outputFolder, ec);
    if (ec || !fs::is_directory(options.outputFolder)) {
      std::fprintf(stderr, "vorconvert: cannot create %s: %s\n", options.outputFolder.c_str(),
                   (ec ? ec : std::make_error_code(std::errc::not_a_directory)).message().c_str());
      return 1;
    }
  }

  // Every page of every file, named.
  std::vector<Unit> units;
  std::set<fs::path> inputPaths;
  for (size_t i = 0; i < files.size(); ++i) {
    inputPaths.insert(files[i].path);
    FileScan scan = ScanFile(files[i].path.string());
    if (scan.pages.empty()) {
      Unit u{i, 0, {}, {}, true, scan.notTiff ? Status::kRefused : Status::kFailed, scan.error};
      units.push_back(std::move(u));
      continue;
    }
    const auto count = static_cast<uint32_t>(scan.pages.size());
    for (uint32_t p = 0; p < count; ++p) {
      Unit u{
          i, p + 1, scan.pages[p], PictureName(files[i], p + 1, count), false, Status::kConverted,
          ""};
      const PageInfo& info = u.info;
      if (!info.refusal.empty()) {
        u.settled = true;
        u.status = Status::kRefused;
        u.message = info.refusal;
      } else if (!info.bilevel && !options.threshold) {
        u.settled = true;
        u.status = Status::kRefused;
        u.message =
            "is " + info.kind + ", not bilevel; --threshold N or --threshold auto converts it";
      }
      units.push_back(std::move(u));
    }
  }

  // Two pages that would write one picture, or a picture that would be an
  // input, are refused before anything is converted.
  std::map<fs::path, size_t> byPicture;
  for (size_t k = 0; k < units.size(); ++k) {
    Unit& u = units[k];
    if (u.page == 0) continue;
    if (inputPaths.count(u.picture) > 0) {
      u.settled = true;
      u.status = Status::kRefused;
      u.message = "its picture " + u.picture.string() + " would replace an input file";
      continue;
    }
    const auto [it, fresh] = byPicture.emplace(u.picture, k);
    if (fresh) continue;
    Unit& first = units[it->second];
    const std::string same = "would write the same picture " + u.picture.string() + " as ";
    if (!first.settled) {
      first.settled = true;
      first.status = Status::kRefused;
      first.message = same + PageName(files, u);
    }
    u.settled = true;
    u.status = Status::kRefused;
    u.message = same + PageName(files, first);
  }

  std::vector<size_t> share;
  for (size_t k = 0; k < units.size(); ++k) {
    if (InShard(k, options.shard, options.shards)) share.push_back(k);
  }

  Report report(share.size(), !options.quiet);
  const bool progress = report.ProgressOn();
  if (!options.reportFile.empty() && !report.OpenFile(options.reportFile)) {
    std::fprintf(stderr, "vorconvert: cannot create %s: %s\n", options.reportFile.c_str(),
                 std::strerror(errno));
    return 1;
  }

  std::vector<std::pair<size_t, PageEnd>> ends;  // for the gallery: unit, end
  auto end = [&](const Unit& u, Status status, const std::string& message, uint64_t ms) {
    PageEnd e;
    e.input = files[u.file].name;
    e.page = u.page;
    e.output = u.page > 0 ? u.picture.string() : "";
    e.status = status;
    e.message = message;
    e.width = u.info.width;
    e.length = u.info.length;
    e.ms = ms;
    report.End(e);
    if (!options.galleryFolder.empty()) ends.emplace_back(&u - units.data(), e);
  };

  std::vector<size_t> todo;
  for (size_t k : share) {
    const Unit& u = units[k];
    if (u.settled) {
      end(u, u.status, u.message, 0);
      continue;
    }
    if (options.skipExisting) {
      struct stat picture, input;
      if (stat(u.picture.c_str(), &picture) == 0 && stat(files[u.file].path.c_str(), &input) == 0 &&
          S_ISREG(picture.st_mode) && Newer(picture, input)) {
        end(u, Status::kSkipped, "picture newer than its input", 0);
        continue;
      }
    }
    todo.push_back(k);
  }

  InstallHandlers(progress);
  std::set<fs::path> madeFolders;
  std::map<pid_t, Running> running;
  std::vector<WorkOrder> orders(units.size());
  size_t next = 0;
  sig_atomic_t forwarded = 0;
  const unsigned jobs = options.jobs == 0 ? 1 : options.jobs;
  for (;;) {
    if (stops != forwarded) {
      forwarded = stops;
      for (const auto& [pid, r] : running) kill(pid, lastSignal);
    }
    while (stops == 0 && running.size() < jobs && next < todo.size()) {
      const size_t k = todo[next++];
      const Unit& u = units[k];
      const fs::path pictures = u.picture.parent_path();
      if (madeFolders.insert(pictures).second) {
        std::error_code ec;
        fs::create_directories(pictures, ec);
      }
      WorkOrder& order = orders[k];
      order = WorkOrder{files[u.file].path.string(), u.info.offset, options.threshold, u.picture};
      fs::path folder;
      const Clock::time_point start = Clock::now();
      const pid_t pid = StartWorker(order, tempFolder, folder);
      if (pid < 0) {
        const std::string why = folder.empty() ? "cannot create a working folder in " + tempFolder
                                               : std::string("cannot start a worker");
        end(u, Status::kFailed, why + ": " + std::strerror(errno), 0);
        std::error_code ec;
        if (!folder.empty()) fs::remove_all(folder, ec);
        continue;
      }
      running.emplace(pid, Running{pid, k, folder, start});
    }
    if (running.empty()) break;
    int status = 0;
    rusage usage = {};
    const pid_t pid = wait4(-1, &status, 0, &usage);
    if (pid < 0) {
      if (errno == EINTR) {
        report.Tick();
        continue;
      }
      break;
    }
    const auto it = running.find(pid);
    if (it == running.end()) continue;
    const Running r = it->second;
    running.erase(it);
    const Unit& u = units[r.unit];
    const auto ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - r.start).count());
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (clean) {
      end(u, Status::kConverted, "", ms);
    } else {
      const std::string message = stops != 0 ? "interrupted" : WorkerMessage(r.folder, status);
      end(u, Status::kFailed, message, ms);
      RemoveTemporaries(u.picture, pid);
    }
    std::error_code ec;
    fs::remove_all(r.folder, ec);
  }
  StopTimer();
  const bool interrupted = stops != 0;
  report.Summary(interrupted);
  bool clean = report.Count(Status::kRefused) == 0 && report.Count(Status::kFailed) == 0;
  if (!options.galleryFolder.empty() && !interrupted) {
    clean = WriteGallery(options.galleryFolder, std::move(ends), progress) && clean;
  }
  return clean && !interrupted ? 0 : 1;
}

}  // namespace vorconvert
