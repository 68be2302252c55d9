// A batch: plan, pool, finish. The inputs are found (Inputs.h) and scanned
// by their sources (Sources.h), the plan names, checks and shares out their
// pages (Plan.h), the pages to convert are converted by up to jobs workers
// at once (host/Pool.h, Worker.h), each page reported as it ends
// (Report.h), and the gallery, when asked for, is made at the end. Ctrl-C,
// SIGTERM or SIGHUP at any point stop the handing out of pages and are
// passed on to the workers, which stop at their next step and clean up; a
// stopped batch starts no gallery.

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
};

// Runs the batch; returns the exit code: 0 when every page was converted
// or skipped (and its gallery, when asked for, shows every picture), 1 when
// any was refused or failed or a picture of the gallery cannot be read, 2
// for a usage error found once the inputs are seen (a folder without -r, a
// report that would replace a file of the user's), kNothingRan when the
// batch could not start, and 128 + the signal when it was stopped (130
// after Ctrl-C).
int RunBatch(const Options& options);

// The exit code of a batch that could not start: the setup cannot be
// loaded, the output folder or the report cannot be created.
constexpr int kNothingRan = 3;

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_BATCH_H_
