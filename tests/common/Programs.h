// Programs for tests: a program of the tree run as a real process with its
// arguments passed as they are (no shell, no quoting), its environment and
// folder chosen, and its standard output, standard error, exit code and
// ending signal caught, also with files made read-only for it; a program
// body run in this process through System::Run with the same things caught;
// and a product folder made by the setup tool.

#ifndef TIFF2VOR_TESTS_COMMON_PROGRAMS_H_
#define TIFF2VOR_TESTS_COMMON_PROGRAMS_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/TestFiles.h"

namespace testfiles {

// How a program ended and what it wrote.
struct Outcome {
  int code = -1;   // exit code; -1 when a signal ended it or it did not start
  int signal = 0;  // the signal that ended it; 0 when it exited
  std::string out;
  std::string err;
};

struct RunOptions {
  fs::path cwd{};                       // empty: this process's current folder
  std::vector<std::string> setEnv{};    // "NAME=value", over this process's environment
  std::vector<std::string> unsetEnv{};  // names taken out of it
  std::optional<std::string> input{};   // standard input; none: /dev/null
  // Files may grow to this many bytes; a write beyond comes back short, as
  // on a full disk (the host's signal for it is ignored). 0: no limit.
  uint64_t fileSizeLimit = 0;
  // In a process group of its own, as a shell starts a foreground job;
  // Program::Signal then reaches the program and every process it started.
  bool ownGroup = false;
};

// A program started in the background. Its output goes to files of its own,
// so what it wrote so far can be read while it runs. A program still running
// when the object goes is killed.
class Program {
 public:
  // args are the arguments after the program's name. Throws
  // std::runtime_error when the process cannot be made; a program that
  // cannot be executed exits with 127.
  Program(const std::string& program, const std::vector<std::string>& args,
          const RunOptions& options = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  // To the program, or to its whole group when it has one of its own.
  void Signal(int signal) const;
  std::string OutSoFar() const;
  // Waits until standard output holds text; false when the program ended
  // or the time ran out first.
  bool WaitForOut(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Waits for the end; the first call reaps the process, later ones give
  // the same outcome.
  Outcome Wait();

 private:
  TempDir capture_;
  pid_t pid_ = -1;
  bool group_ = false;
  std::optional<Outcome> outcome_;
};

// Runs the program to its end.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const RunOptions& options = {});

// Runs the program as RunProgram does with each of readOnly (files or
// folders, named as from this process) unwritable for it: by taking away
// their write permission where that binds this user, else (the superuser)
// by read-only bind mounts in a user and mount namespace of the program's
// own (unshare -rm). The permissions are given back afterwards. reason is
// the system's text for a write refused there: "Permission denied" or
// "Read-only file system". nullopt when neither way can be made here.
struct ReadOnlyOutcome {
  Outcome outcome;
  std::string reason;
};
std::optional<ReadOnlyOutcome> RunWithReadOnly(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const std::vector<fs::path>& readOnly,
                                               const RunOptions& options = {});

// Runs body as a program of this system in this process, through
// System::Run, with args as its arguments (args[0] is its name), in folder
// cwd (empty: this one) and with the environment block env ("NAME=value"
// strings; none: the process environment). Standard output and standard
// error are caught. The current folder and the environment are given back
// afterwards.
struct InProcess {
  fs::path cwd{};
  std::optional<std::vector<std::string>> env{};
};
Outcome RunInProcess(const std::vector<std::string>& args, const std::function<void()>& body,
                     const InProcess& where = {});

// vorsetup create dir: Install.DB and TEMP. True when it succeeded.
bool MakeProductDir(const fs::path& dir);

// The run time's status line for a stop with the given text.
std::string StatusLine(const std::string& text);

}  // namespace testfiles

#endif  // TIFF2VOR_TESTS_COMMON_PROGRAMS_H_
