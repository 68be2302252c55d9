// vorconvert: converts TIFF files of any kind, many pages and many files
// at once, into picture files, with the project's own picture writer.
//
//   vorconvert [options] INPUT...
//
// --help lists the options; Batch.h gives the exit codes.

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Version.h"
#include "host/Process.h"
#include "tools/vorconvert/Batch.h"
#include "tools/vorconvert/MergeReports.h"
#include "tools/vorconvert/Shards.h"

namespace {

// "N" (0 to 255), "auto", "sauvola[:W,K]", "wolf[:W,K]" or "paper[:W,K]".
std::string TakeThreshold(const std::string& text, vorconvert::Options& options) {
  // An empty return means success. main turns any other text into a usage error, so whatever a
  // failed parse leaves in options.threshold never reaches a batch.
  std::string error;
  options.threshold = vorconvert::ParseThreshold(text, error);
  return error;
}

// "K/N" with 1 <= K <= N, or "auto" or "auto/N": the share the scheduler
// that started this run gives it.
std::string TakeShard(const std::string& text, vorconvert::Options& options) {
  vorconvert::Environment env;
  // Only variables that are set enter the map: getenv gives null for the others, and a string must
  // not be made from null. One set to nothing is still entered, with an empty value.
  for (size_t i = 0; i < vorconvert::kShardVariableCount; ++i) {
    const char* name = vorconvert::kShardVariables[i];
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  const vorconvert::ShardChoice choice = vorconvert::ChooseShard(text, env);
  options.shard = choice.k;
  options.shards = choice.n;
  return choice.error;
}

// Whether the last INPUT looks like the picture of the others: it ends in
// ".pic" (any case) and does not exist.
bool NamesAPicture(const std::vector<std::string>& inputs) {
  if (inputs.empty()) return false;
  const std::string& last = inputs.back();
  // Guards the subtraction below: for a name of 2 characters, 2 - 4 would wrap to a huge position
  // and substr would throw.
  if (last.size() < 4) return false;
  std::string end = last.substr(last.size() - 4);
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link named x.pic counts as existing.
  // With ec nothing is thrown, and a name whose status cannot be found out counts as not existing.
  return end == ".pic" && !std::filesystem::exists(std::filesystem::symlink_status(last, ec));
}

}  // namespace

int main(int argc, char** argv) {
  vorconvert::Options options;
  // Set before the options are parsed: the parser leaves a bound variable alone when its option is
  // not given, so this stays the default. The range check on -j applies to a given value only.
  options.jobs = host::Processors();
  // These two have a syntax of their own, so the parser only collects the text; it is taken apart
  // after app.parse, and empty stands for not given.
  std::string threshold;
  std::string shard;

  CLI::App app{
      "Converts TIFF files (any compression, byte order, strips or tiles, many pages), PDF "
      "files and PNG, JPEG, WebP, HEIF, BMP, PNM and GIF images into picture files, several at "
      "once.",
      "vorconvert"};
  app.set_version_flag("--version", std::string("vorconvert ") + TIFF2VOR_VERSION);
  app.footer(
      "Exit status: 0 every page converted or skipped, 1 a page refused or failed or the batch "
      "stopped by a full disk or an unwritable folder, 2 a usage error, 3 nothing could run "
      "(the setup cannot be loaded, the output or gallery folder cannot be made or written "
      "in, the report cannot be created), 130 after Ctrl-C (128 + the signal for the "
      "others).");
  app.add_option("INPUT", options.inputs,
                 "input files, or with -r folders of them; with --merge-reports, the reports")
      ->required();
  // Gathers the options that mean something to a batch alone. An option added later that merging
  // would ignore belongs here too, so that giving it with --merge-reports is a usage error instead
  // of having no effect.
  std::vector<CLI::Option*> batchOnly;
  batchOnly.push_back(
      app.add_option("-o,--output", options.outputFolder,
                     "folder for the pictures (made when missing); default: beside each input"));
  batchOnly.push_back(app.add_flag(
      "-r,--recursive", options.recursive,
      "search INPUT folders for the files of every format read (*.tif, *.tiff, *.pdf, *.png, "
      "*.jpg, *.jpeg, *.webp, *.heic, *.heif, *.bmp, *.pbm, *.pgm, *.ppm, *.pnm, *.gif, ...; any "
      "letter case), mirroring their folders below -o"));
  batchOnly.push_back(
      app.add_option("-j,--jobs", options.jobs, "conversions at once (default: the processors)")
          ->check(CLI::Range(1u, 4096u)));
  batchOnly.push_back(
      app.add_option("--threshold", threshold,
                     "binarize pages that are not bilevel: black below level N (0-255), auto "
                     "(Otsu's method per page), or below each pixel's neighbourhood's level: "
                     "paper[:W,K] (K times the paper's level around it, default 21,0.6) for "
                     "photos lit unevenly or shadowed, sauvola[:W,K] (default 51,0.45), "
                     "wolf[:W,K] (default 15,0.5) for faint print; W an odd window in pixels, "
                     "K 0 to 1"));
  batchOnly.push_back(
      app.add_option("--dpi", options.source.dpi,
                     "render PDF pages that are not one scanned image at N dots per inch "
                     "(default 300)")
          ->check(CLI::Range(1u, 100000u)));
  batchOnly.push_back(app.add_flag(
      "--keep-rows", options.keepRows,
      "convert the rows as stored; by default a page whose X resolution is a whole 2 or more "
      "times its Y resolution (a standard fax, 204 x 98 dpi) has each row repeated as often, "
      "and the converse each column"));
  batchOnly.push_back(app.add_flag("--skip-existing", options.skipExisting,
                                   "skip a page whose picture exists and is newer than its input"));
  batchOnly.push_back(
      app.add_option("--shard", shard,
                     "convert only share K of N of the pages (1 <= K <= N); auto: K and N from a "
                     "Slurm job array (SLURM_ARRAY_TASK_ID ...) or a Kubernetes indexed Job "
                     "(JOB_COMPLETION_INDEX, with auto/N or VORCONVERT_SHARDS for N)"));
  batchOnly.push_back(
      app.add_option("--zv", options.productFolder,
                     "the product folder (instead of the ZV variable), of any length"));
  CLI::Option* report = app.add_option(
      "--report", options.reportFile,
      "write a JSON Lines report, one line per page, to FILE (- for standard output); a FILE "
      "that exists must be a report");
  batchOnly.push_back(report);
  // Kept apart from options.reportFile until parsing is done, since the two options share that
  // field and differ only in reportAppend.
  std::string appended;
  batchOnly.push_back(app.add_option("--report-append", appended,
                                     "add the report's lines to the end of FILE, a report or a "
                                     "new file")
                          ->excludes(report));
  batchOnly.push_back(
      app.add_option("--gallery", options.galleryFolder,
                     "write a gallery of the batch into this folder when it ends (as picinspect "
                     "gallery does): its pictures, and its refused and failed pages"));
  batchOnly.push_back(app.add_flag(
      "-n,--dry-run", options.dryRun,
      "convert nothing: list each page with what would become of it and its picture's name, "
      "the pictures' estimated size and the space free where they would go"));
  std::string merged;
  CLI::Option* merge = app.add_option(
      "--merge-reports", merged,
      "instead of a batch: merge the reports INPUT... of a batch's shares into this one (- for "
      "standard output), in the order of the inputs and their pages, with one summary line");
  // Has to follow the last push_back, or later options would escape the rule. INPUT and --quiet
  // are not in the list and may stand beside --merge-reports.
  for (CLI::Option* o : batchOnly) merge->excludes(o);
  app.add_flag("-q,--quiet", options.quiet, "no progress line");

  try {
    app.parse(argc, argv);
    std::string problem;
    if (!threshold.empty()) problem = TakeThreshold(threshold, options);
    if (problem.empty() && !shard.empty()) problem = TakeShard(shard, options);
    // ValidationError is a kind of ParseError, so a bad threshold or share ends in the same catch
    // and exit code as a mistyped option. A bad threshold is told first, and then the share is not
    // looked at.
    if (!problem.empty()) throw CLI::ValidationError(problem);
  } catch (const CLI::ParseError& e) {
    // --help and --version also arrive as exceptions, with exit code 0. The parser's own codes for
    // real errors are replaced by 2, the usage error of the footer's list.
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version: standard output
    std::fprintf(stderr, "vorconvert: %s\nRun 'vorconvert --help' for more information.\n",
                 e.what());
    return 2;
  }
  // Merging is exempt because its inputs are reports. With in.tif out.pic and no out.pic on disk
  // the run stops here; if out.pic exists it goes on as an ordinary input.
  if (merged.empty() && NamesAPicture(options.inputs)) {
    // The converter's own habit, "TIFF2Vor in.tif out.pic", would make the
    // picture name a missing input.
    std::fprintf(stderr,
                 "vorconvert names pictures itself; -o takes a folder\n"
                 "Run 'vorconvert --help' for more information.\n");
    return 2;
  }
  if (!merged.empty()) return vorconvert::MergeReports(merged, options.inputs);
  // At most one of the two report options can be set here, as they exclude each other, so this
  // overwrites no --report name.
  if (!appended.empty()) {
    options.reportFile = appended;
    options.reportAppend = true;
  }
  return vorconvert::RunBatch(options);
}
