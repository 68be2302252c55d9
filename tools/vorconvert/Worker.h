// One conversion in a process of its own. The worker runs in a working
// folder of its own (its SWAPFILE, the averaging step's temporary file, the
// decoded rows and the picture while it is written all stay there), inside
// System::Run, so that a stop ends that page only. It decodes the page into
// a file of uncompressed rows, has the picture writer make the picture from
// them, and moves the finished picture into place: by renaming it, or,
// when the output folder is on another file system, by copying it beside
// the picture under the picture writer's temporary name
// (CreatePICfile::TemporaryName) and renaming that. The caller removes the working
// folder, and after a worker that did not end cleanly that worker's
// temporaries of its picture (RemoveTemporaries).
//
// Files in the working folder:
//   SCREEN   what the worker showed: the teletype and the status lines
//   MESSAGE  the worker's own one-line reason when it did not convert

#ifndef TIFF2VOR_TOOLS_VORCONVERT_WORKER_H_
#define TIFF2VOR_TOOLS_VORCONVERT_WORKER_H_

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tools/vorconvert/TiffPages.h"

namespace vorconvert {

namespace fs = std::filesystem;

struct WorkOrder {
  std::string input;  // the TIFF file
  uint64_t offset;    // of the page's directory
  std::optional<Threshold> threshold;
  fs::path picture;  // where the finished picture goes
};

// Makes a working folder tempFolder/vorconvert.XXXXXX (its name in folder)
// and starts the worker in it; -1 with errno set when either fails (folder
// then names what to remove, when it is not empty).
pid_t StartWorker(const WorkOrder& order, const fs::path& tempFolder, fs::path& folder);

// The reason a worker that ended with status (from waitpid) did not
// convert: its own message, else what it showed, else how it ended.
std::string WorkerMessage(const fs::path& folder, int status);

// Removes the temporaries that worker pid may have left beside picture.
void RemoveTemporaries(const fs::path& picture, pid_t pid);

// Loads the setup (LoadSetup, in this process, inside a folder of its own
// under the system's temporary folder) and gives the setup's temporary
// folder as a host path. Empty with message set (the setup loader's own,
// as "ZV string not found in DOS environment") when the setup cannot be
// loaded or the folder takes no file.
std::string FindTempDirectory(std::string& message);

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_WORKER_H_
