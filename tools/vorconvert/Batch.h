// A batch: the pages of every input, named, checked and shared out, then
// converted by up to jobs workers at once (Worker.h), each page reported as
// it ends (Report.h).
//
// Order of work: the inputs are read (which pages, what they are), every
// page gets its picture name, pages whose names clash are refused, the
// batch's share is taken, pages whose picture is newer than their input
// are skipped when asked, and the rest are converted. Ctrl-C, SIGTERM or
// SIGHUP stop the handing out of pages and are passed on to the workers,
// which stop at their next step and clean up.

#ifndef TIFF2VOR_TOOLS_VORCONVERT_BATCH_H_
#define TIFF2VOR_TOOLS_VORCONVERT_BATCH_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/vorconvert/TiffPages.h"

namespace vorconvert {

struct Options {
  std::vector<std::string> inputs;
  std::string outputFolder;  // empty: beside each input
  bool recursive = false;
  unsigned jobs = 1;
  std::optional<Threshold> threshold;
  bool skipExisting = false;
  uint32_t shard = 1;  // share shard of shards
  uint32_t shards = 1;
  std::string reportFile;
  std::string galleryFolder;  // the batch's gallery (picinspect gallery), made when it ends
  bool quiet = false;
};

// Runs the batch; returns the exit code: 0 when every page was converted
// or skipped (and its gallery, when asked for, shows every picture), 1 when
// any was refused or failed, a picture of the gallery cannot be read, or
// the batch was stopped (which writes no gallery),
// 2 for an input that makes the command line wrong (a folder without -r).
int RunBatch(const Options& options);

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_BATCH_H_
