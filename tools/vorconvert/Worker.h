// One conversion in a process of its own (an item of the batch's pool,
// host/Pool.h). The worker runs in a working folder of its own (its
// SWAPFILE, the averaging step's temporary file, the decoded rows and the
// picture while it is written all stay there), inside System::Run, so that
// a stop ends that page only. It decodes the page through its source and
// the binarizing stage (Binarize.h) into a file of uncompressed rows, has
// the picture writer make the picture from them, and moves the finished
// picture into place (host::MoveOver): by renaming it, or, when the output
// folder is on another file system, by copying it beside the picture under
// the picture writer's temporary name (CreatePICfile::TemporaryName) and
// renaming that. The caller removes the working folder, and after a worker
// that did not end cleanly that worker's temporaries of its picture
// (RemoveTemporaries).
//
// In the working folder:
//   SCREEN   what the worker showed: the teletype and the status lines
// The worker's own one-line reason when it did not convert goes back
// through the pool as the item's bytes. A worker stopped by the folder it
// writes in rather than by its page (a full disk, a quota, a read-only or
// unwritable folder, the file size limit: OutputFailure) exits with
// kOutputFailed instead, its bytes "ERRNO\nFOLDER".

#ifndef TIFF2VOR_TOOLS_VORCONVERT_WORKER_H_
#define TIFF2VOR_TOOLS_VORCONVERT_WORKER_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "host/Pool.h"
#include "tools/vorconvert/Adaptive.h"
#include "tools/vorconvert/PageSource.h"

namespace vorconvert {

namespace fs = std::filesystem;

struct WorkOrder {
  const PageSource* source = nullptr;
  std::string input;  // the file
  PageInfo page;      // as the source's Scan gave it
  SourceOptions options;
  std::optional<ThresholdSpec> threshold;
  bool keepRows = false;  // no stretch to square pixels (Binarize.h)
  fs::path picture;       // where the finished picture goes
};

// What keeps a worker from writing its files whatever the page: the
// host's reason and the folder where the write failed (the picture's, or
// the setup's temporary folder that holds the working folders).
struct OutputFailure {
  int error = 0;  // ENOSPC, EDQUOT, EFBIG, EROFS, EACCES or EPERM
  fs::path folder;
};

constexpr int kOutputFailed = 74;

// Whether a write failing with error (errno) is the folder's or its
// device's, so that every other page written there would fail as well.
bool IsOutputError(int error);

// The output failure a worker that ended as ending tells; nothing when it
// ended in any other way.
std::optional<OutputFailure> OutputFailureOf(const host::PoolEnding& ending);

// In the item's process, started with the stop signals blocked: converts
// order inside folder; returns the exit code, with reason set to the
// worker's own reason when it did not convert (kOutputFailed: the
// failure as OutputFailureOf reads it).
int ConvertPage(const WorkOrder& order, const fs::path& folder, std::string& reason);

// The reason a worker that ended as ending says did not convert: its own
// reason, else what it showed, else how it ended.
std::string WorkerMessage(const fs::path& folder, const host::PoolEnding& ending);

// Removes the temporaries that worker process may have left beside picture.
void RemoveTemporaries(const fs::path& picture, uint32_t process);

// Loads the setup (LoadSetup, in this process, inside a folder of its own
// under the system's temporary folder) and gives the setup's temporary
// folder as a host path. Empty with message set (the setup loader's own,
// as "ZV string not found in DOS environment") when the setup cannot be
// loaded or the folder takes no file.
std::string FindTempDirectory(std::string& message);

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_WORKER_H_
