#include "tools/vorconvert/Batch.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>

#include "gallery/Gallery.h"
#include "host/Files.h"
#include "host/Names.h"
#include "host/Pool.h"
#include "host/Process.h"
#include "tools/vorconvert/DryRun.h"
#include "tools/vorconvert/Inputs.h"
#include "tools/vorconvert/Plan.h"
#include "tools/vorconvert/Report.h"
#include "tools/vorconvert/Setup.h"
#include "tools/vorconvert/Sources.h"
#include "tools/vorconvert/Worker.h"

namespace vorconvert {

namespace {

// The pages' working folders in the setup's temporary folder: named for
// the batch's process (host::MakeProcessFolder).
constexpr const char* kWorkingFolder = host::kBatchFolderPrefix;

void Tell(const std::string& line) { std::fprintf(stderr, "vorconvert: %s\n", line.c_str()); }

bool PictureNewer(const fs::path& picture, const fs::path& input) {
  std::error_code ec;
  if (!fs::is_regular_file(picture, ec)) return false;
  const fs::file_time_type p = fs::last_write_time(picture, ec);
  if (ec) return false;
  const fs::file_time_type i = fs::last_write_time(input, ec);
  return !ec && p > i;
}

// Tries writing in folder; false, told, when it cannot.
bool CanWriteIn(const std::string& folder) {
  if (const int error = host::TryWriting(folder); error != 0) {
    Tell("cannot write in " + host::ShownName(folder) + ": " + std::strerror(error));
    return false;
  }
  return true;
}

// Makes folder when it is missing and tries writing in it; false, told,
// when it cannot be made or written in.
bool MakeWritableFolder(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    Tell("cannot create " + host::ShownName(folder) + ": " +
         (ec ? ec : std::make_error_code(std::errc::not_a_directory)).message());
    return false;
  }
  return CanWriteIn(folder);
}

// Scans every input into scans (files[i] as scans[i]), then plans the
// batch's pages.
Plan ScanAndPlan(const Options& options, const std::vector<InputFile>& files,
                 std::vector<ScannedFile>& scans) {
  for (const InputFile& f : files) scans.push_back(ScanInput(f.path.string(), options.source));
  const PlanSettings settings{options.threshold.has_value(), options.shard, options.shards,
                              options.skipExisting};
  return MakePlan(files, scans, settings, PictureNewer);
}

// The folders the pictures go to, checked before any page is converted:
// the output folder, made when missing, or else the inputs' own folders.
bool OutputFoldersWritable(const Options& options, const std::vector<InputFile>& files) {
  if (!options.outputFolder.empty()) return MakeWritableFolder(options.outputFolder);
  std::set<fs::path> tried;
  for (const InputFile& f : files) {
    std::error_code ec;
    if (!tried.insert(f.pictures).second || !fs::is_directory(f.pictures, ec)) continue;
    if (!CanWriteIn(f.pictures.string())) return false;
  }
  return true;
}

// The host's reason as words of a sentence: "no space left on device".
std::string Words(int error) {
  std::string words = std::strerror(error);
  if (!words.empty()) {
    words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  }
  return words;
}

// What a user does about an output failure before running again.
const char* Remedy(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return "free space";
    case EFBIG:
      return "raise the file size limit";
    default:
      return "make it writable";
  }
}

// The pages' ends: reported as they come, and kept for the gallery.
class Ends {
 public:
  Ends(const std::vector<InputFile>& files, const Plan& plan, Report& report, bool keep)
      : files_(files), plan_(plan), report_(report), keep_(keep) {}
  void Add(size_t k, Status status, const std::string& message, uint64_t ms, bool tell = true) {
    const PlannedPage& p = plan_.pages[k];
    PageEnd e;
    e.input = files_[p.file].name;
    e.page = p.page;
    e.output = p.picture.string();
    e.status = status;
    e.message = message;
    e.width = p.info.width;
    e.length = p.info.length;
    e.xres = p.info.xres;
    e.yres = p.info.yres;
    e.ms = ms;
    report_.End(e, tell);
    if (keep_) kept_.emplace_back(k, std::move(e));
  }
  // In the batch's order, not the order in which they ended.
  std::vector<PageEnd> InBatchOrder() {
    std::stable_sort(kept_.begin(), kept_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PageEnd> ends;
    for (auto& [k, e] : kept_) ends.push_back(std::move(e));
    return ends;
  }

 private:
  const std::vector<InputFile>& files_;
  const Plan& plan_;
  Report& report_;
  bool keep_;
  std::vector<std::pair<size_t, PageEnd>> kept_;
};

// The conversions of the plan, an item of the pool each, in a working
// folder of its own under the setup's temporary folder.
class Conversions : public host::PoolWork {
 public:
  Conversions(const std::vector<InputFile>& files, const Plan& plan, const Options& options,
              const fs::path& temp, Ends& ends, Report& report)
      : files_(files),
        plan_(plan),
        options_(options),
        temp_(temp),
        ends_(ends),
        report_(report),
        folders_(plan.convert.size()),
        refusedBy_(plan.convert.size()) {}

  bool Prepare(size_t item, std::string& why) override {
    const fs::path pictures = Page(item).picture.parent_path();
    if (madeFolders_.insert(pictures).second) {
      std::error_code ec;
      fs::create_directories(pictures, ec);
      // Any other reason is the page's, told when its picture cannot go there.
      if (ec && IsOutputError(ec.value())) {
        refusedBy_[item] = OutputFailure{ec.value(), pictures};
        return false;
      }
    }
    folders_[item] = host::MakeProcessFolder(temp_, kWorkingFolder);
    if (folders_[item].empty()) {
      if (IsOutputError(errno)) {
        refusedBy_[item] = OutputFailure{errno, temp_};
        return false;
      }
      why = "cannot create a working folder in " + host::ShownName(temp_.string()) + ": " +
            std::strerror(errno);
      return false;
    }
    return true;
  }

  int Run(size_t item, std::string& bytes) override {
    const PlannedPage& p = Page(item);
    const WorkOrder order{Source(p),       files_[p.file].path.string(), p.info,
                          options_.source, options_.threshold,           options_.keepRows,
                          p.picture};
    return ConvertPage(order, folders_[item], bytes);
  }

  void End(const host::PoolEnding& e) override {
    const size_t k = plan_.convert[e.item];
    std::error_code ec;
    const std::optional<OutputFailure> output = e.started ? OutputFailureOf(e) : refusedBy_[e.item];
    if (output) {
      // The first stops the batch; it and every other page stopped so is
      // told once, at the end (OutputStop), not a line each.
      if (!stop_) stop_ = output;
      ends_.Add(k, Status::kFailed, Words(output->error) + " in " + output->folder.string(), e.ms,
                false);
      if (e.started) RemoveTemporaries(Page(e.item).picture, e.process);
    } else if (!e.started) {
      const bool prepared = !folders_[e.item].empty();
      ends_.Add(k, Status::kFailed, prepared ? "cannot start a worker: " + e.why : e.why, 0);
      ++ownFailures_;
    } else if (e.Clean()) {
      ends_.Add(k, Status::kConverted, "", e.ms);
      ++converted_;
    } else if (host::StopScope::Signal() != 0) {
      ends_.Add(k, Status::kFailed, "interrupted", e.ms);
      RemoveTemporaries(Page(e.item).picture, e.process);
    } else {
      ends_.Add(k, Status::kFailed, WorkerMessage(folders_[e.item], e), e.ms);
      RemoveTemporaries(Page(e.item).picture, e.process);
      ++ownFailures_;
    }
    if (!folders_[e.item].empty()) fs::remove_all(folders_[e.item], ec);
  }

  void Tick() override { report_.Tick(); }

  bool Halted() const override { return stop_.has_value(); }

  // The failure of an output folder that stopped the batch, if one did.
  const std::optional<OutputFailure>& Stop() const { return stop_; }

  // The pages to convert that were not converted and did not fail on their
  // own: those that a run with --skip-existing converts.
  size_t NotConverted() const { return plan_.convert.size() - converted_ - ownFailures_; }

  // The source each file was scanned by.
  std::vector<const PageSource*> sources;

 private:
  const PlannedPage& Page(size_t item) const { return plan_.pages[plan_.convert[item]]; }
  const PageSource* Source(const PlannedPage& p) const { return sources[p.file]; }

  const std::vector<InputFile>& files_;
  const Plan& plan_;
  const Options& options_;
  fs::path temp_;
  Ends& ends_;
  Report& report_;
  std::vector<fs::path> folders_;
  std::vector<std::optional<OutputFailure>> refusedBy_;  // Prepare's, for End
  std::set<fs::path> madeFolders_;
  std::optional<OutputFailure> stop_;
  size_t converted_ = 0;
  size_t ownFailures_ = 0;
};

// The one line of a batch stopped by its output folder.
std::string OutputStop(const OutputFailure& failure, size_t notConverted) {
  return "stopped: " + Words(failure.error) + " in " + host::ShownName(failure.folder.string()) +
         "; " + std::to_string(notConverted) + (notConverted == 1 ? " page" : " pages") +
         " not converted; " + Remedy(failure.error) + " and run again with --skip-existing";
}

// The gallery of the batch, its pages in the batch's order: the pictures
// of converted and skipped pages, the refused and failed pages listed.
// False when it cannot be written, a picture in it cannot be read, or it
// was stopped.
bool WriteGallery(const Options& options, const std::vector<PageEnd>& ends, bool progress) {
  Gallery::Request request;
  request.outDir = options.galleryFolder;
  request.workers = options.jobs;
  for (const PageEnd& e : ends) Gallery::AddPage(request, e);
  const Gallery::Outcome made =
      Gallery::Make(request, progress ? Gallery::Progress::kOnTerminal : Gallery::Progress::kNone);
  if (!made.error.empty()) {
    Tell(made.error);
    return false;
  }
  if (made.stopSignal != 0) return false;  // stopped: no site from this run
  Tell(made.summary);
  return made.unreadable == 0;
}

// Whether path, an existing regular file, reads as a report: empty, or its
// first line that is not blank a page's end.
bool IsReport(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    BatchReport::PageEnd end;
    std::string error;
    return BatchReport::ParseLine(line, end, error);
  }
  return !in.bad();
}

// Why the report may not be written where options name it: a file of the
// user's that is not a report is never replaced or added to. "" when it
// may be.
std::string ReportRefusal(const Options& options, const std::vector<InputFile>& files) {
  const std::string& path = options.reportFile;
  if (path.empty() || path == "-") return {};
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return {};  // a new file
  const std::string named =
      std::string(options.reportAppend ? "--report-append " : "--report ") + host::ShownName(path);
  for (const InputFile& f : files) {
    if (fs::equivalent(path, f.path, ec)) {
      return named + " is one of the inputs; a report needs a name of its own";
    }
  }
  if (fs::is_directory(status)) return named + " is a folder";
  // A device or a pipe (/dev/null, a named pipe) is written as it is.
  if (!fs::is_regular_file(status)) return {};
  const std::string format = FormatOf(path);
  if (format == "picture") return named + " is a picture file, not a report; it is left as it is";
  if (!format.empty()) {
    return named + " is a " + format + " file, not a report; it is left as it is";
  }
  if (!IsReport(path)) return named + " exists and is not a report; it is left as it is";
  return {};
}

}  // namespace

int RunBatch(const Options& options) {
  host::StopScope stops;  // a stop at any point is seen, up to the gallery's end
  // A file size limit is told as a full disk is, by the page that meets it.
  host::FileSizeLimitFailsWrites();
  std::vector<InputFile> files;
  std::string error;
  if (!CollectInputs(options.inputs, options.recursive, options.outputFolder, SourceExtensions(),
                     files, error)) {
    Tell(error);
    return 2;
  }
  if (const std::string why = ReportRefusal(options, files); !why.empty()) {
    Tell(why);
    return 2;
  }
  if (!options.galleryFolder.empty()) {
    if (const std::string why = Gallery::FolderRefusal(options.galleryFolder); !why.empty()) {
      Tell("--gallery " + why);
      return 2;
    }
  }
  if (options.dryRun) {
    std::vector<ScannedFile> scans;
    return DryRun(files, ScanAndPlan(options, files, scans), options.keepRows);
  }
  // A batch that cannot convert stops before it reads any input.
  ProductFolder product;  // for as long as the batch runs
  const std::string unset = product.Prepare(options.productFolder);
  const std::string tempFolder = unset.empty() ? FindTempDirectory(error) : "";
  if (tempFolder.empty()) {
    Tell(unset.empty() ? product.Problem(error) : unset);
    return kNothingRan;
  }
  // The working folders of a batch that was killed outright are nobody's.
  host::RemoveOrphanFolders(tempFolder, kWorkingFolder);
  if (!OutputFoldersWritable(options, files)) return kNothingRan;
  // Made now so that it is known to take files; gone again if the batch
  // ends without its gallery and nothing else was put there.
  const bool galleryMade = !options.galleryFolder.empty() && !fs::exists(options.galleryFolder);
  if (!options.galleryFolder.empty() && !MakeWritableFolder(options.galleryFolder)) {
    return kNothingRan;
  }

  std::vector<ScannedFile> scans;
  const Plan plan = ScanAndPlan(options, files, scans);

  Report report(plan.share.size(), !options.quiet);
  if (!options.reportFile.empty() && !report.OpenFile(options.reportFile, options.reportAppend)) {
    Tell("cannot create " + host::ShownName(options.reportFile) + ": " + std::strerror(errno));
    return kNothingRan;
  }
  Ends ends(files, plan, report, !options.galleryFolder.empty());
  for (size_t k : plan.share) {
    const PlannedPage& p = plan.pages[k];
    if (p.settled) ends.Add(k, p.status, p.message, 0);
  }
  Conversions conversions(files, plan, options, tempFolder, ends, report);
  for (const ScannedFile& s : scans) conversions.sources.push_back(s.source);
  host::RunPool(plan.convert.size(), conversions,
                {.jobs = options.jobs, .childStopsBlocked = true});

  const int signal = host::StopScope::Signal();
  const std::optional<OutputFailure>& stop = conversions.Stop();
  report.Summary(signal != 0);
  if (stop && signal == 0) Tell(OutputStop(*stop, conversions.NotConverted()));
  bool clean = report.Count(Status::kRefused) == 0 && report.Count(Status::kFailed) == 0 &&
               report.FileWhole();
  if (!options.galleryFolder.empty()) {
    if (signal == 0 && !stop) {
      clean = WriteGallery(options, ends.InBatchOrder(), report.ProgressOn()) && clean;
    } else if (galleryMade) {
      std::error_code ec;
      fs::remove(options.galleryFolder, ec);  // only when still empty
    }
  }
  // As a shell tells a program its signal ended: 130 after Ctrl-C.
  if (const int late = host::StopScope::Signal(); late != 0) return 128 + late;
  return clean && !stop ? 0 : 1;
}

}  // namespace vorconvert
