// Module Pool: the companion programs' one way to do many items at once, a
// process per item, and their one way to meet a stop signal.
//
//   item 0 1 2 3 4 ...   handed out in index order, at most jobs at a time
//        |               PoolWork::Prepare(item)   in this process
//        fork            PoolWork::Run(item, bytes) in the item's process,
//        |                 its bytes sent back through a pipe, its return
//        |                 value the process's exit code
//        end             PoolWork::End(ending)     in this process, as each
//                          item's process ends (not in item order: the
//                          ending names its item)
//
// A process per item, because the file layer and the picture writer keep
// their state in one place per process: a fault or a stop inside one item
// ends that item only.
//
// Stops (SIGINT, SIGTERM, SIGHUP). While a StopScope lives, a stop signal
// is only recorded (StopScope::Signal). A pool run opens a scope of its own
// when none is open; the stop signals are blocked while it hands out items
// and taken only while it waits, so none is lost between a fork and the
// bookkeeping of the new process. When a stop arrives, no further item is
// started, the signal is sent on to every item's process still running,
// and the run ends when they have ended (each still gets its End). In an
// item's process the stop signals have their dispositions from before the
// outermost scope again; with PoolOptions::childStopsBlocked they are still
// blocked when Run begins and Run unblocks them (UnblockStops) once it has
// its own handlers, otherwise the signal mask is the caller's again.
//
// In process (PoolOptions::inProcess): every item runs in the calling
// process, one after another, with no fork (Prepare, Run and End in turn);
// a stop recorded by the scope ends the handing out before the next item.
// Run then sees the scope's handlers; it may poll StopScope::Signal().
//
// Not thread-safe: one pool runs at a time in a process.

#ifndef TIFF2VOR_HOST_POOL_H_
#define TIFF2VOR_HOST_POOL_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// Records the stop signals for as long as it lives. Nested scopes share the
// outermost one; the outermost restores the dispositions it found.
class StopScope {
 public:
  StopScope();
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

  // The first stop signal recorded since the outermost scope opened; 0 for
  // none (also when no scope is open).
  static int Signal();
  // How many stop signals were recorded.
  static uint32_t Count();
};

// Keeps the dispositions of the stop signals it found and puts them back
// at its end: around code that installs handlers of its own and leaves
// them (System::Run does), so that an open StopScope goes on recording.
class KeepStopHandlers {
 public:
  KeepStopHandlers();
  ~KeepStopHandlers();
  KeepStopHandlers(const KeepStopHandlers&) = delete;
  KeepStopHandlers& operator=(const KeepStopHandlers&) = delete;

 private:
  struct Saved;
  Saved* saved_;
};

// Unblocks the stop signals in the calling process (for an item's Run that
// was started with them blocked).
void UnblockStops();

// How an item ended.
struct PoolEnding {
  size_t item = 0;
  // false: the item's process was not started and Run was not called; why
  // is Prepare's reason, or the host's (strerror's text) when the process
  // could not be made.
  bool started = false;
  std::string why;
  uint32_t process = 0;  // the item's process id (in process: the caller's)
  int status = 0;     // as waitpid gives it; in process: as an exit with Run's value
  std::string bytes;  // what Run gave back (all that reached the pipe)
  uint64_t ms = 0;    // from the start of the item's process to its end

  // Exited with code 0.
  bool Clean() const;
  // The code it exited with; -1 when it did not start or a signal ended it.
  int ExitCode() const;
  // "ended with exit code 3", "ended by signal 9 (Killed)".
  std::string HowItEnded() const;
};

class PoolWork {
 public:
  virtual ~PoolWork() = default;
  // In the calling process, just before the item starts; false with why
  // set keeps it from starting (its End comes at once, started false).
  virtual bool Prepare(size_t item, std::string& why);
  // In the item's process: does the item; what it leaves in bytes goes back
  // to the caller; the value returned is the exit code (0 to 255). The
  // process ends with _exit after it: nothing buffered in stdio is written
  // twice (the pool flushes before each fork) and no termination procedure
  // of the caller's runs.
  virtual int Run(size_t item, std::string& bytes) = 0;
  // In the calling process, as each item ends.
  virtual void End(const PoolEnding& ending) = 0;
  // In the calling process, about four times a second while the pool waits
  // (for a progress line); never during Run in process.
  virtual void Tick() {}
  // In the calling process, before each item is handed out: true stops the
  // handing out for good, as a stop signal does, while the items running
  // go on to their end (no signal is sent to them).
  virtual bool Halted() const { return false; }
};

struct PoolOptions {
  unsigned jobs = 1;               // items at once; 0 counts as 1
  bool inProcess = false;          // no processes: every item here, in turn
  bool childStopsBlocked = false;  // see above
};

struct PoolOutcome {
  size_t started = 0;   // items whose Run began
  size_t ended = 0;     // items that got their End
  int stopSignal = 0;   // the first stop signal recorded during the run, or 0
};

// Does items 0 .. count - 1 as above. Items not handed out because of a
// stop or a halt get no End.
PoolOutcome RunPool(size_t count, PoolWork& work, const PoolOptions& options);

// The exit code of a program stopped by stop signal s: 128 + s.
constexpr int StopExitCode(int s) { return 128 + s; }

}  // namespace host

#endif  // TIFF2VOR_HOST_POOL_H_
