// Module Process: what the companion programs ask of their own process:
// the processors it may run on, its id and its user's, and a temporary file that a stop
// signal removes before the program ends by it.

#ifndef TIFF2VOR_HOST_PROCESS_H_
#define TIFF2VOR_HOST_PROCESS_H_

#include <cstdint>
#include <string>

namespace host {

// The processors this process may run on (its affinity), at least 1.
unsigned Processors();

uint32_t ProcessId();

// The user this process runs as (its effective user id).
uint32_t UserId();

// From now on SIGINT, SIGTERM and SIGHUP remove the file at path (which
// must not change while the handlers stand) and then end the program by
// that signal; path empty removes nothing. SIGXFSZ is ignored, so that a
// file size limit shows as a failed write.
void RemoveOnStop(const char* path);

// From now on SIGXFSZ is ignored, in this process and the ones it starts:
// a write beyond the file size limit fails with EFBIG instead of ending
// the process, so that the limit is told like a full disk.
void FileSizeLimitFailsWrites();

}  // namespace host

#endif  // TIFF2VOR_HOST_PROCESS_H_
