// Module HostReason: the system's own words for a failure that the file
// layer only reports as a failed open or create, for the messages of the
// companion programs ("cannot open x.pic: No such file or directory").
// The file layer keeps no error number, so the reason is asked of the host
// again, right after the failure, without changing anything on disk.

#ifndef TIFF2VOR_TOOLS_PICINSPECT_HOSTREASON_H_
#define TIFF2VOR_TOOLS_PICINSPECT_HOSTREASON_H_

#include <string>

namespace HostReason {

// Why name cannot be opened for reading (a folder: "Is a directory").
std::string ForReading(const std::string& name);
// Why name cannot be created or replaced: a missing or unwritable folder,
// a folder of that name. A file the call would make is removed again.
std::string ForCreating(const std::string& name);
// name as a message shows it: '\' separates components, as '/' does.
std::string Shown(const std::string& name);

}  // namespace HostReason

#endif  // TIFF2VOR_TOOLS_PICINSPECT_HOSTREASON_H_
