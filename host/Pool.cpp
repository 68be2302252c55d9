#include "host/Pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace host {

namespace {

constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP};
constexpr auto kTick = std::chrono::milliseconds(250);

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t firstStop = 0;
volatile sig_atomic_t lastStop = 0;
volatile sig_atomic_t stopCount = 0;

int depth = 0;                   // open scopes
struct sigaction found[3] = {};  // what the outermost scope replaced

extern "C" void OnStop(int s) {
  if (firstStop == 0) firstStop = s;
  lastStop = s;
  stopCount = stopCount + 1;
}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStops) sigaddset(&set, s);
  return set;
}

// In a new item process: the dispositions from before the outermost scope,
// and nothing recorded.
void ForgetScope() {
  if (depth > 0) {
    for (size_t i = 0; i < 3; ++i) sigaction(kStops[i], &found[i], nullptr);
  }
  depth = 0;
  firstStop = 0;
  lastStop = 0;
  stopCount = 0;
}

uint64_t Millis(Clock::time_point since) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

void WriteAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// A running item: its process, the pipe it sends its bytes through (-1
// once at its end), and a descriptor that turns readable when the process
// has ended (-1 where the host has none: the pipe's end stands for it).
struct Child {
  pid_t pid;
  int fd;
  int ended;
  size_t item;
  Clock::time_point start;
  std::string bytes;
};

// Reads what the pipe holds now; false at its end (the pipe then closed).
bool ReadSome(Child& c) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(c.fd, buffer, sizeof buffer);
    if (n > 0) {
      c.bytes.append(buffer, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof buffer) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    close(c.fd);
    c.fd = -1;
    return false;
  }
}

PoolOutcome RunHere(size_t count, PoolWork& work) {
  PoolOutcome outcome;
  for (size_t item = 0; item < count && StopScope::Signal() == 0 && !work.Halted(); ++item) {
    PoolEnding ending;
    ending.item = item;
    if (!work.Prepare(item, ending.why)) {
      work.End(ending);
      ++outcome.ended;
      continue;
    }
    ending.started = true;
    ending.process = static_cast<uint32_t>(getpid());
    ++outcome.started;
    const Clock::time_point start = Clock::now();
    const int code = work.Run(item, ending.bytes);
    ending.status = W_EXITCODE(code & 0xff, 0);
    ending.ms = Millis(start);
    work.End(ending);
    ++outcome.ended;
  }
  outcome.stopSignal = StopScope::Signal();
  return outcome;
}

// Starts item's process; false with errno set when it cannot be started.
bool Start(size_t item, PoolWork& work, const PoolOptions& options, const sigset_t& callerMask,
           std::vector<Child>& running) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  std::fflush(nullptr);
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    const int saved = errno;
    close(ends[0]);
    close(ends[1]);
    errno = saved;
    return false;
  }
  if (pid == 0) {
    close(ends[0]);
    for (const Child& c : running) {
      if (c.fd >= 0) close(c.fd);
      if (c.ended >= 0) close(c.ended);
    }
    ForgetScope();
    if (!options.childStopsBlocked) sigprocmask(SIG_SETMASK, &callerMask, nullptr);
    std::string bytes;
    int code = 2;
    try {
      code = work.Run(item, bytes);
    } catch (...) {
      code = 2;
    }
    WriteAll(ends[1], bytes);
    _exit(code & 0xff);
  }
  close(ends[1]);
  // Not waiting on the pipe, so that a process that has ended is seen
  // whatever became of its pipe's other end.
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  // Through syscall: the C library's header gives pidfd_open no C linkage.
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (ended >= 0) fcntl(ended, F_SETFD, FD_CLOEXEC);
  running.push_back(Child{pid, ends[0], ended, item, start, {}});
  return true;
}

}  // namespace

StopScope::StopScope() {
  if (depth++ > 0) return;
  firstStop = 0;
  lastStop = 0;
  stopCount = 0;
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnStop;
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < 3; ++i) sigaction(kStops[i], &action, &found[i]);
}

StopScope::~StopScope() {
  if (--depth > 0) return;
  for (size_t i = 0; i < 3; ++i) sigaction(kStops[i], &found[i], nullptr);
}

int StopScope::Signal() { return depth > 0 ? firstStop : 0; }
uint32_t StopScope::Count() { return depth > 0 ? static_cast<uint32_t>(stopCount) : 0; }

struct KeepStopHandlers::Saved {
  struct sigaction actions[3];
};

KeepStopHandlers::KeepStopHandlers() : saved_(new Saved) {
  for (size_t i = 0; i < 3; ++i) sigaction(kStops[i], nullptr, &saved_->actions[i]);
}

KeepStopHandlers::~KeepStopHandlers() {
  for (size_t i = 0; i < 3; ++i) sigaction(kStops[i], &saved_->actions[i], nullptr);
  delete saved_;
}

void UnblockStops() {
  const sigset_t set = StopSet();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool PoolEnding::Clean() const { return ExitCode() == 0; }

int PoolEnding::ExitCode() const {
  return started && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string PoolEnding::HowItEnded() const {
  if (WIFSIGNALED(status)) {
    return "ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  }
  if (WIFEXITED(status)) return "ended with exit code " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

bool PoolWork::Prepare(size_t, std::string&) { return true; }

PoolOutcome RunPool(size_t count, PoolWork& work, const PoolOptions& options) {
  StopScope scope;
  if (options.inProcess) return RunHere(count, work);

  // The stops wait while items start and end; they are taken in ppoll.
  const sigset_t stops = StopSet();
  sigset_t callerMask;
  sigprocmask(SIG_BLOCK, &stops, &callerMask);
  sigset_t waitMask = callerMask;
  for (int s : kStops) sigdelset(&waitMask, s);

  PoolOutcome outcome;
  const unsigned jobs = options.jobs == 0 ? 1 : options.jobs;
  std::vector<Child> running;
  size_t next = 0;
  uint32_t forwarded = 0;
  Clock::time_point lastTick = Clock::now();
  for (;;) {
    if (StopScope::Count() != forwarded) {
      forwarded = StopScope::Count();
      for (const Child& c : running) kill(c.pid, lastStop);
    }
    while (StopScope::Signal() == 0 && !work.Halted() && running.size() < jobs && next < count) {
      const size_t item = next++;
      PoolEnding refused;
      refused.item = item;
      if (!work.Prepare(item, refused.why)) {
        work.End(refused);
        ++outcome.ended;
        continue;
      }
      if (!Start(item, work, options, callerMask, running)) {
        refused.why = std::strerror(errno);
        work.End(refused);
        ++outcome.ended;
        continue;
      }
      ++outcome.started;
    }
    if (running.empty()) break;

    // Each child's pipe while it is open, and its end; where the host
    // gives no end descriptor, the pipe's end is the process's.
    std::vector<pollfd> fds;
    std::vector<size_t> owner;
    fds.reserve(2 * running.size());
    for (size_t i = 0; i < running.size(); ++i) {
      if (running[i].fd >= 0) {
        fds.push_back({running[i].fd, POLLIN, 0});
        owner.push_back(i);
      }
      if (running[i].ended >= 0) {
        fds.push_back({running[i].ended, POLLIN, 0});
        owner.push_back(i);
      }
    }
    const timespec wait = {0, std::chrono::nanoseconds(kTick).count()};
    const int ready = ppoll(fds.data(), fds.size(), &wait, &waitMask);
    if (Clock::now() - lastTick >= kTick) {
      lastTick = Clock::now();
      work.Tick();
    }
    if (ready <= 0) continue;  // a stop (forwarded above) or the tick
    std::vector<bool> over(running.size(), false);
    for (size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      Child& c = running[owner[k]];
      if (fds[k].fd == c.ended) {
        over[owner[k]] = true;
      } else if (c.fd >= 0 && !ReadSome(c) && c.ended < 0) {
        over[owner[k]] = true;
      }
    }
    std::vector<Child> still;
    still.reserve(running.size());
    for (size_t i = 0; i < running.size(); ++i) {
      Child& c = running[i];
      if (!over[i]) {
        still.push_back(std::move(c));
        continue;
      }
      // Ended: what it sent is all in the pipe by now.
      if (c.fd >= 0) ReadSome(c);
      if (c.fd >= 0) close(c.fd);
      if (c.ended >= 0) close(c.ended);
      PoolEnding ending;
      ending.item = c.item;
      ending.started = true;
      ending.process = static_cast<uint32_t>(c.pid);
      while (waitpid(c.pid, &ending.status, 0) < 0 && errno == EINTR) {
      }
      ending.ms = Millis(c.start);
      ending.bytes = std::move(c.bytes);
      work.End(ending);
      ++outcome.ended;
    }
    running = std::move(still);
  }
  outcome.stopSignal = StopScope::Signal();
  sigprocmask(SIG_SETMASK, &callerMask, nullptr);
  return outcome;
}

}  // namespace host
