// A batch: plan, pool, finish. The inputs are found (Inputs.h) and scanned
// by their sources (Sources.h), the plan names, checks and shares out their
// pages (Plan.h), the pages to convert are converted by up to jobs workers
// at once (host/Pool.h, Worker.h), each page reported as it ends
// (Report.h), and the gallery, when asked for, is made at the end. Ctrl-C,
// SIGTERM or SIGHUP at any point stop the handing out of pages and are
// passed on to the workers, which stop at their next step and clean up; a
// stopped batch starts no gallery.
//
// The folders written to are checked before the inputs are read: the
// output folder (or without one the inputs' folders) and the gallery's
// must take a file, and the gallery's must be missing, empty or a
// gallery's. While pages are converted, the first page that cannot be
// written because of its folder or that folder's device (Worker.h:
// OutputFailure) halts the batch as a stop does, except that the pages
// running go on to their end: the others that fail so say nothing, and the
// batch ends with the one line "stopped: REASON in FOLDER; N pages not
// converted; REMEDY and run again with --skip-existing".

#ifndef TIFF2VOR_TOOLS_VORCONVERT_BATCH_H_
#define TIFF2VOR_TOOLS_VORCONVERT_BATCH_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/vorconvert/Adaptive.h"
#include "tools/vorconvert/PageSource.h"

namespace vorconvert {

struct Options {
  std::vector<std::string> inputs;
  std::string productFolder;  // --zv DIR; empty: the folder ZV names
  std::string outputFolder;  // empty: beside each input
  bool recursive = false;
  unsigned jobs = 1;
  std::optional<ThresholdSpec> threshold;
  bool keepRows = false;  // convert rows as stored, without making pixels square
  SourceOptions source;
  bool skipExisting = false;
  uint32_t shard = 1;  // share shard of shards
  uint32_t shards = 1;
  std::string reportFile;     // "-": standard output
  bool reportAppend = false;  // add to reportFile rather than start it again
  std::string galleryFolder;  // the batch's gallery (picinspect gallery), made when it ends
  bool quiet = false;
  bool dryRun = false;  // list what would be done (DryRun.h) instead
};

// Runs the batch; returns the exit code: 0 when every page was converted
// or skipped (and its gallery, when asked for, shows every picture), 1 when
// any was refused or failed, a picture of the gallery cannot be read, or an
// output folder halted the batch, 2 for a usage error found once the inputs
// are seen (a folder without -r, a report that would replace a file of the
// user's, a gallery folder holding files no gallery made), kNothingRan when
// the batch could not start, and 128 + the signal when it was stopped (130
// after Ctrl-C). A dry run gives 0 unless it meets a usage error.
int RunBatch(const Options& options);

// The exit code of a batch that could not start: the setup cannot be
// loaded, an output or gallery folder cannot be made or written in, the
// report cannot be created.
constexpr int kNothingRan = 3;

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_BATCH_H_
