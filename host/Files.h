// Module Files: what the companion programs do with host files beyond the
// standard library: a file put over another as the platform puts one
// (platform::RenameOver: written out before, the old blocks freed after the
// rename), across file systems by a copy beside the target under a
// temporary name first; new files that must not exist yet; private
// folders; the host path of an open descriptor; and standard output and
// error sent to a file for a while.
//
// Failures: false (or -1, or an empty path) with errno set, so that the
// caller names the file and gives strerror's reason.

#ifndef TIFF2VOR_HOST_FILES_H_
#define TIFF2VOR_HOST_FILES_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace host {

namespace fs = std::filesystem;

// Names the n-th temporary tried beside target (n = 0, 1, ...); false when
// no name can be made (errno set, e.g. ENAMETOOLONG).
using TemporaryNamer = std::function<bool(uint32_t n, fs::path& temporary)>;

// Puts from in the place of to, replacing a file there: a rename; when from
// and to lie on different file systems, a copy into a new temporary beside
// to (the first name of namer that does not exist, of 1000) renamed over
// to, and from left as it is. The temporary is gone again on failure.
bool MoveOver(const fs::path& from, const fs::path& to, const TemporaryNamer& namer);

// Creates path for writing only when nothing of that name exists: the
// descriptor, or -1. CloseFile closes it.
int CreateNew(const fs::path& path);
bool CloseFile(int fd);

// A file of the companions' own, named as Linux names it ('\\' is a
// character like any other), opened for the file layer's handle services
// (FIO::ReadBlock, FIO::WriteBlock, CheckedIO, FIO::Close): for reading, or
// created or emptied for writing. -1 on failure, its reason kept for
// FIO::LastErrorText.
int16_t OpenForReading(const fs::path& path);
int16_t CreateForWriting(const fs::path& path);

// Makes a new private folder parent/PREFIXXXXXXX (six random characters
// for the Xs); its path, or empty.
fs::path MakePrivateFolder(const fs::path& parent, const std::string& prefix);

// The prefix of vorconvert's working folders in the setup's temporary
// folder, which vorsetup check also clears of a killed batch's.
constexpr char kBatchFolderPrefix[] = "vorconvert.";

// Makes a new private folder parent/PREFIX<pid>.XXXXXX named for this
// process, so that once the process is gone without removing it (killed
// outright) a later run can tell it is nobody's (RemoveOrphanFolders).
fs::path MakeProcessFolder(const fs::path& parent, const std::string& prefix);

// Removes parent's folders made by MakeProcessFolder with prefix whose
// process is gone: only folders themselves (not links to them) owned by
// this user and named exactly PREFIX<pid>.XXXXXX; a process that exists,
// even another user's, keeps its folders. Returns how many were removed.
size_t RemoveOrphanFolders(const fs::path& parent, const std::string& prefix);

// A short name of this process's own for target: the link
// parent/PREFIX<pid>.XXXXXX/name to it, in a new folder of mode 0700 (as
// MakeProcessFolder names them, so that RemoveOrphanFolders clears one a
// killed process left), whose Xs are capitals and digits only. A name
// looked up without regard to case, as the file layer looks, is found as
// written before any other spelling: so an upper-case form of the link's
// path reaches this link, never a folder another user made in a world-
// writable parent under another letter case. The link's path, or empty
// with errno set. Removing the folder removes the link, not its target.
fs::path MakeProcessLink(const fs::path& parent, const std::string& prefix, const std::string& name,
                         const fs::path& target);

// Standard output, as a descriptor for WriteWhole.
constexpr int kStandardOutput = 1;

// A file of lines (a JSON Lines report) that must stay whole however the
// program ends: opened for adding at its end only (O_APPEND), created or
// emptied, or kept when append. A kept file whose last line was cut (no
// '\n' at its end: the disk filled up) loses that part line first, so that
// the lines added start a line of their own. The descriptor, or -1.
int OpenLines(const fs::path& path, bool append);

// Writes bytes in one write (more only when the file takes less at once:
// a pipe, a full disk), so that a line written whole with its '\n' is never
// cut by a process killed outright. False with errno set when not all went.
bool WriteWhole(int fd, std::string_view bytes);

// Adds line to the end of the file of lines fd (OpenLines) as WriteWhole
// writes it; when not all of it goes and fd is a regular file, the file is
// cut back to its size before, so that no part of the line is left. False
// with errno set (the write's reason) when the line was not written.
bool AddWholeLine(int fd, std::string_view line);

// The host path of what descriptor fd is open on; empty when unknown.
fs::path PathOfDescriptor(int fd);

// Whether a file can be written in folder: makes a new file of its own
// there (of no name where the file system allows), writes a byte to it and
// removes it. 0 when it can, else the
// host's reason (errno: EROFS, EACCES, ENOSPC, ...).
int TryWriting(const fs::path& folder);

// The file system that holds path (which must exist): an id of it, the
// same for every path on it, and the bytes free there for this user.
struct Space {
  uint64_t device = 0;
  uint64_t free = 0;
};
// False with errno set when path cannot be looked at.
bool SpaceOf(const fs::path& path, Space& space);

// Sends standard output and standard error to a file (created or emptied)
// until Restore or the end of the object; both are flushed first.
class OutputToFile {
 public:
  OutputToFile() = default;
  ~OutputToFile();
  OutputToFile(const OutputToFile&) = delete;
  OutputToFile& operator=(const OutputToFile&) = delete;
  // errorToo: standard error as well. False when the file cannot be made
  // (nothing is sent anywhere then).
  bool Begin(const fs::path& file, bool errorToo);
  void Restore();

 private:
  int savedOut_ = -1;
  int savedErr_ = -1;
};

}  // namespace host

#endif  // TIFF2VOR_HOST_FILES_H_
