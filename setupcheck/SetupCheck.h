// Module SetupCheck: a product folder as the converter will meet it with ZV
// set to it, examined through the same calls as the setup loader
// (Install2::LoadSetup) and the picture writer's temporary file, each
// problem named with what to do about it. vorsetup check lists every
// problem; vorconvert stops at the first before it converts.
//
// The setup keeps names in 40-character fields (39 characters and the
// end): the loader makes each of them ZV + "\" + the stored name, the
// first of them "Install.DB". So ZV, as the loader takes it (the value
// itself, without a folder's separator at its end), holds at most
//   39 - 1 - 10 = 28 characters
// of printable ASCII (the setup's texts are one byte a character and 0FFh
// starts a two-byte code). The loader takes ZV in upper case and the file
// layer finds names without regard to case.
//
// A folder that ZV cannot hold can still be the product folder through a
// short link to it; the fixes say how (CreateAdvice).

#ifndef TIFF2VOR_SETUPCHECK_SETUPCHECK_H_
#define TIFF2VOR_SETUPCHECK_SETUPCHECK_H_

#include <cstddef>
#include <string>
#include <vector>

namespace SetupCheck {

constexpr char kDatabaseName[] = "Install.DB";
// A name field's characters, without its end.
constexpr size_t kFieldText = 39;
constexpr size_t kMaxProductDir = kFieldText - (sizeof kDatabaseName - 1) - 1;
static_assert(kMaxProductDir == 28);

struct Request {
  std::string zv;     // ZV's value as the loader will take it; empty: not set
  std::string named;  // the product folder as the user named it, for the messages; empty: zv
  // The fix after "ZV is not set; ": how the program asking is told a
  // product folder.
  std::string unsetFix;
};

struct Outcome {
  std::vector<std::string> problems;  // one line each, with its fix, in the order found
  // The temporary folder (a host path through zv) when it takes files;
  // empty otherwise.
  std::string temporaryFolder;
};

// Runs the check as a program of this system (System::Run) in this
// process, its standard output set aside while it runs (an engine stop on
// a damaged file would write the run time's status line there); the stop
// signals' dispositions are the caller's again afterwards. Nothing of the
// setup is changed. No problems: the converter will load the setup and
// make its temporary file.
Outcome Check(const Request& request);

// ZV's value as the loader finds it (the variable's name in any letter
// case), spelled as the user wrote it; empty when it is not set or empty.
std::string ZvOfEnvironment();

// The absolute, lexically normal form of dir without a separator at its
// end: the value ZV takes for it.
std::string ZvForm(const std::string& dir);

// Whether ZV can hold zv: at most kMaxProductDir characters, all of them
// printable ASCII.
bool ZvCanHold(const std::string& zv);

// Why ZV cannot hold zv (too long, or beyond printable ASCII), with the
// fix; empty when it can.
std::string ProductDirProblem(const std::string& zv);

// Whether the setup's texts can keep name: printable ASCII only.
bool SetupCanHold(const std::string& name);

// The upper-case form in which the loader takes ZV.
std::string AsLoaded(const std::string& zv);

// Makes and removes a file with a unique name in directory (which ends with
// its separator), through the file layer as the picture writer makes its
// temporary file; its folder's host path, or empty when it cannot
// (FIO::LastError then tells why).
std::string TemporaryFileFolder(const std::string& directory);

// How to make a product folder at dir: "vorsetup create DIR", or, when ZV
// cannot hold dir, the folder reached through a short link of the user's
// own, named in capitals and the user's id under /tmp (a name another user
// cannot make first in another letter case and have the loader find it):
//   mkdir -p DIR && ln -sT DIR /tmp/ZV-1000 && vorsetup create /tmp/ZV-1000
std::string CreateAdvice(const std::string& dir);

}  // namespace SetupCheck

#endif  // TIFF2VOR_SETUPCHECK_SETUPCHECK_H_
