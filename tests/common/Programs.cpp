/*
 * Runs code under test and gathers its exit code, ending signal and output, in a child process or
 * within the test itself. Program forks a child whose streams are files in capture_, so its output
 * can be read while it runs and again after Wait. RunProgram and RunWithReadOnly build on Program,
 * the latter after taking away write access to some paths. RunInProcess calls System::Run directly
 * and catches the output with Redirect.
 */
#include "tests/common/Programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/Platform.h"
#include "system/System.h"

extern char** environ;

namespace testfiles {
namespace {

std::string Text(const fs::path& p) {
  const Bytes b = ReadFile(p);
  return std::string(b.begin(), b.end());
}

// The environment of the child: this process's, less the names unset and
// those set anew, then the ones set.
std::vector<std::string> ChildEnvironment(const RunOptions& options) {
  // The '=' must follow the name directly, so that dropping "PATH" leaves an entry such as
  // "PATH_INFO=x" alone.
  auto named = [](const std::string& entry, const std::string& name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
  };
  std::vector<std::string> names = options.unsetEnv;
  // The part before '=' is the name; an inherited entry of that name is dropped so the child
  // doesn't see two.
  for (const std::string& s : options.setEnv) names.push_back(s.substr(0, s.find('=')));
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool dropped = false;
    for (const std::string& n : names) dropped = dropped || named(entry, n);
    if (!dropped) env.push_back(entry);
  }
  env.insert(env.end(), options.setEnv.begin(), options.setEnv.end());
  return env;
}

// The pointers lead into the strings themselves, so the vector must outlive them unchanged. The
// closing nullptr is the end mark execve needs.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

Program::Program(const std::string& program, const std::vector<std::string>& args,
                 const RunOptions& options) {
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = ChildEnvironment(options);
  std::vector<char*> argv = Pointers(argStrings);
  std::vector<char*> envp = Pointers(envStrings);

  if (options.input)
    WriteFile(capture_ / "in", Bytes(options.input->begin(), options.input->end()));
  // Without input the child reads /dev/null and meets end of file at once instead of waiting on
  // the test's own input.
  const std::string in = options.input ? (capture_ / "in").string() : "/dev/null";
  const std::string out = (capture_ / "out").string();
  const std::string err = (capture_ / "err").string();
  const std::string cwd = options.cwd.string();
  const rlim_t limit = options.fileSizeLimit;
  group_ = options.ownGroup;

  // Everything the child needs is ready before the fork; after it, only
  // calls that are safe in a forked child.
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    const int inFd = open(in.c_str(), O_RDONLY);
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Status 126 marks a failed preparation and 127 a failed execve. _exit is used because exit
    // would also flush stdio buffers copied from the parent.
    if (inFd < 0 || outFd < 0 || errFd < 0) _exit(126);
    if (group_ && setpgid(0, 0) != 0) _exit(126);
    if (dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(126);
    // The capture files are open by now, so the change of directory can't affect their paths. A
    // relative program path, however, is resolved from the new directory.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (limit != 0) {
      // An ignored signal stays ignored across execve, so a write beyond the limit fails with an
      // error the program can handle instead of killing it.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit r{limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(126);
    }
    // The test process may block or ignore signals; the program starts
    // with the defaults, as from a shell.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    // The signal mask also survives execve, so it is emptied explicitly.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Also here, so that the group exists before the first Signal whichever
  // process runs first.
  if (group_) setpgid(pid_, pid_);
}

// A child not yet waited for is killed and reaped, so none outlives its Program object.
Program::~Program() {
  if (!outcome_) {
    Signal(SIGKILL);
    Wait();
  }
}

void Program::Signal(int signal) const {
  // Once Wait has reaped the child its number may be given to another process, so nothing is sent
  // after that. A negative number addresses the whole group, including the child's own children.
  if (!outcome_) kill(group_ ? -pid_ : pid_, signal);
}

std::string Program::OutSoFar() const { return Text(capture_ / "out"); }

bool Program::WaitForOut(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (OutSoFar().find(text) != std::string::npos) return true;
    // With WNOHANG, waitid also returns 0 while the child still runs; the zeroed si_pid tells the
    // two cases apart. WNOWAIT leaves the child to be reaped by Wait.
    siginfo_t ended{};
    if (outcome_ ||
        (waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         ended.si_pid == pid_)) {
      // The text may have arrived between the search above and the child's end, so the output is
      // searched once more.
      return OutSoFar().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

Outcome Program::Wait() {
  // A process can be reaped only once, so later calls get the stored outcome.
  if (outcome_) return *outcome_;
  Outcome o;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) {
    if (WIFEXITED(status)) o.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  }
  o.out = Text(capture_ / "out");
  o.err = Text(capture_ / "err");
  outcome_ = o;
  return o;
}

Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const RunOptions& options) {
  Program p(program, args, options);
  return p.Wait();
}

// Tries permission bits first and read-only mounts second, and returns nullopt when neither can be
// had. The error text returned with the outcome is the one that belongs to the method used.
std::optional<ReadOnlyOutcome> RunWithReadOnly(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const std::vector<fs::path>& readOnly,
                                               const RunOptions& options) {
  // The permissions as they were, given back however the run ends.
  struct Saved {
    std::vector<std::pair<fs::path, fs::perms>> paths;
    void GiveBack() {
      for (const auto& [path, perms] : paths) fs::permissions(path, perms);
      paths.clear();
    }
    ~Saved() { GiveBack(); }
  } saved;
  bool bitsHold = true;
  for (const fs::path& path : readOnly) {
    // Saved before the change, so the destructor can undo it even if a later path throws. Absolute
    // paths are needed because the mounts are made after the child has changed to options.cwd.
    saved.paths.emplace_back(fs::absolute(path), fs::status(path).permissions());
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // A privileged user may write despite the bits, so access is asked whether they really refuse
    // it; one path still writable rules this method out.
    bitsHold = bitsHold && access(path.c_str(), W_OK) != 0;
  }
  if (bitsHold) return ReadOnlyOutcome{RunProgram(program, args, options), std::strerror(EACCES)};
  std::vector<fs::path> paths;
  // GiveBack empties the saved list, so the paths are copied out first.
  for (const auto& [path, perms] : saved.paths) paths.push_back(path);
  saved.GiveBack();

  // sh -c SCRIPT sh N PATH... PROGRAM ARG...: the N paths mounted read-only
  // over themselves, then the program in the shell's place.
  const std::string script =
      "n=$1; shift; while [ \"$n\" -gt 0 ]; do mount --bind \"$1\" \"$1\" && "
      "mount -o remount,bind,ro \"$1\" || exit 125; shift; n=$((n - 1)); done; exec \"$@\"";
  // -r maps the user to root in a new user namespace and -m gives a private mount namespace, so
  // the mounts vanish with the process. The second "sh" becomes $0, which makes the count $1;
  // after the loop's shifts only the program and its arguments remain for exec.
  std::vector<std::string> mounted = {"-rm",  "sh", "-c",
                                      script, "sh", std::to_string(paths.size())};
  for (const fs::path& path : paths) mounted.push_back(path.string());
  // Run by its path, so that a missing one exits with 127; a first run with
  // "true" for the program finds whether the mounts can be made at all.
  const std::string unshare = "/usr/bin/unshare";
  std::vector<std::string> probe = mounted;
  probe.push_back("true");
  if (RunProgram(unshare, probe).code != 0) return std::nullopt;
  mounted.push_back(program);
  mounted.insert(mounted.end(), args.begin(), args.end());
  return ReadOnlyOutcome{RunProgram(unshare, mounted, options), std::strerror(EROFS)};
}

// ------------------------------------------------------------ in process
namespace {

// Standard output or standard error sent to a file of no name while it
// lives.
class Redirect {
 public:
  explicit Redirect(int fd) : fd_(fd), file_(std::tmpfile()) {
    // Text still buffered belongs to the old target and must go there before the descriptor is
    // switched.
    std::fflush(nullptr);
    saved_ = dup(fd);
    if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), fd) < 0) {
      throw std::runtime_error("cannot catch output");
    }
  }
  ~Redirect() {
    Restore();
    if (file_ != nullptr) std::fclose(file_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;
  std::string Take() {
    // Restoring first flushes the stdio buffers into the file, so the text read below is complete.
    Restore();
    std::string text;
    // The redirected descriptor shares its file position with file_, which therefore stands after
    // the last byte written.
    std::rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  void Restore() {
    // A saved_ of -1 means already restored, so the destructor can follow Take without harm.
    if (saved_ < 0) return;
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  int fd_;
  FILE* file_;
  int saved_ = -1;
};

}  // namespace

// The working directory, environment block and both streams are switched for the run and put back
// afterwards. The streams have their own scope, so they are restored before the rest.
Outcome RunInProcess(const std::vector<std::string>& args, const std::function<void()>& body,
                     const InProcess& where) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::vector<const char*> block;
  if (where.env) {
    for (const std::string& e : *where.env) block.push_back(e.c_str());
    block.push_back(nullptr);
  }

  const fs::path before = fs::current_path();
  if (!where.cwd.empty()) fs::current_path(where.cwd);
  if (where.env) platform::SetEnvironmentBlock(block.data());
  Outcome o;
  {
    Redirect out(STDOUT_FILENO);
    Redirect err(STDERR_FILENO);
    o.code = System::Run(static_cast<int>(args.size()), argv.data(), body);
    o.out = out.Take();
    o.err = err.Take();
  }
  if (where.env) platform::SetEnvironmentBlock(nullptr);
  fs::current_path(before);
  return o;
}

bool MakeProductDir(const fs::path& dir) {
  // Success is judged by exit code 0 alone.
  return RunProgram(VORSETUP_EXE, {"create", dir.string()}).code == 0;
}

// Must match what System::Run writes for a stop: "===> " and a separate blank, hence two spaces
// before the text.
std::string StatusLine(const std::string& text) { return "\r\n===>  " + text + "\r\n"; }

}  // namespace testfiles
