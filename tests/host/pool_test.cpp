// The process pool with real forks and real signals: what each item's
// process sends back and how it ends, the bound on processes at once, a
// stop forwarded to the running items and the caller's handlers and mask
// given back, and the in-process mode.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "host/Pool.h"
#include "tests/common/TestFiles.h"

namespace {

using testfiles::fs::path;

// A pool work made of callables; the ends are kept by item.
struct Work : host::PoolWork {
  std::function<int(size_t, std::string&)> run;
  std::function<bool(size_t, std::string&)> prepare;
  std::function<void()> tick;
  std::map<size_t, host::PoolEnding> ends;
  std::vector<size_t> order;  // items in the order their End came

  bool Prepare(size_t item, std::string& why) override {
    return prepare ? prepare(item, why) : true;
  }
  int Run(size_t item, std::string& bytes) override { return run(item, bytes); }
  void End(const host::PoolEnding& e) override {
    EXPECT_EQ(ends.count(e.item), 0u) << "item " << e.item << " ended twice";
    ends[e.item] = e;
    order.push_back(e.item);
  }
  void Tick() override {
    if (tick) tick();
  }
};

int sawSignal = 0;
void Remember(int s) { sawSignal = s; }

// The caller's own handler for the stop signals, to be given back.
class OwnHandlers {
 public:
  OwnHandlers() {
    struct sigaction a = {};
    a.sa_handler = Remember;
    sigemptyset(&a.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &a, &saved_[Index(s)]);
  }
  ~OwnHandlers() {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &saved_[Index(s)], nullptr);
  }
  static bool Installed() {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction now = {};
      sigaction(s, nullptr, &now);
      if (now.sa_handler != Remember) return false;
    }
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    return !sigismember(&mask, SIGINT) && !sigismember(&mask, SIGTERM) &&
           !sigismember(&mask, SIGHUP);
  }

 private:
  static size_t Index(int s) { return s == SIGINT ? 0 : s == SIGTERM ? 1 : 2; }
  struct sigaction saved_[3] = {};
};

TEST(Pool, EachItemInItsOwnProcessSendsItsBytesAndExitCode) {
  Work work;
  const auto parent = static_cast<long>(getpid());
  work.run = [](size_t item, std::string& bytes) {
    bytes = "item " + std::to_string(item) + " in " + std::to_string(getpid());
    if (item == 7) bytes.append(200000, 'x');  // more than a pipe holds at once
    if (item == 5) raise(SIGKILL);
    return static_cast<int>(item % 3);
  };
  const host::PoolOutcome outcome = host::RunPool(12, work, {.jobs = 4});
  EXPECT_EQ(outcome.started, 12u);
  EXPECT_EQ(outcome.ended, 12u);
  EXPECT_EQ(outcome.stopSignal, 0);
  ASSERT_EQ(work.ends.size(), 12u);
  std::set<std::string> processes;
  for (const auto& [item, e] : work.ends) {
    EXPECT_TRUE(e.started);
    if (item == 5) {
      EXPECT_FALSE(e.Clean());
      EXPECT_EQ(e.HowItEnded(), "ended by signal 9 (Killed)");
      EXPECT_EQ(e.bytes, "");
      continue;
    }
    const std::string prefix = "item " + std::to_string(item) + " in ";
    ASSERT_EQ(e.bytes.compare(0, prefix.size(), prefix), 0) << e.bytes.substr(0, 40);
    const std::string pid = e.bytes.substr(prefix.size(), e.bytes.find('x') - prefix.size());
    EXPECT_NE(pid, std::to_string(parent));
    processes.insert(pid);
    EXPECT_EQ(pid, std::to_string(e.process));
    if (item == 7) {
      EXPECT_EQ(e.bytes.size(), prefix.size() + pid.size() + 200000);
    }
    EXPECT_EQ(e.Clean(), item % 3 == 0);
    if (item % 3 != 0) {
      EXPECT_EQ(e.HowItEnded(), "ended with exit code " + std::to_string(item % 3));
    }
  }
  EXPECT_EQ(processes.size(), 11u) << "each item has a process of its own";
}

TEST(Pool, NeverMoreProcessesThanJobsAndAsManyAtOnce) {
  // Each item marks its run in a folder while it lasts and tells how many
  // marks it saw; the first `jobs` items wait for each other, which only
  // ends when they run at once.
  for (unsigned jobs : {1u, 3u, 6u}) {
    testfiles::TempDir dir;
    Work work;
    work.run = [&](size_t item, std::string& bytes) {
      const path mark = dir / std::to_string(item);
      testfiles::WriteText(mark, "");
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      size_t seen = testfiles::List(dir.path()).size();
      while (item < jobs && seen < jobs && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        seen = std::max(seen, testfiles::List(dir.path()).size());
      }
      for (int i = 0; i < 5; ++i) {
        seen = std::max(seen, testfiles::List(dir.path()).size());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      bytes = std::to_string(seen);
      std::filesystem::remove(mark);
      return 0;
    };
    host::RunPool(4 * jobs, work, {.jobs = jobs});
    ASSERT_EQ(work.ends.size(), 4 * jobs);
    for (const auto& [item, e] : work.ends) {
      EXPECT_LE(std::stoul(e.bytes), jobs) << "item " << item << " with jobs " << jobs;
      if (item < jobs) {
        EXPECT_EQ(std::stoul(e.bytes), jobs) << "item " << item;
      }
    }
  }
}

TEST(Pool, PrepareRefusalEndsTheItemWithoutAProcess) {
  Work work;
  work.prepare = [](size_t item, std::string& why) {
    if (item != 1) return true;
    why = "no folder for it";
    return false;
  };
  testfiles::TempDir dir;
  work.run = [&](size_t item, std::string&) {
    testfiles::WriteText(dir / std::to_string(item), "ran");
    return 0;
  };
  const host::PoolOutcome outcome = host::RunPool(3, work, {.jobs = 2});
  EXPECT_EQ(outcome.started, 2u);
  EXPECT_EQ(outcome.ended, 3u);
  EXPECT_FALSE(work.ends[1].started);
  EXPECT_FALSE(work.ends[1].Clean());
  EXPECT_EQ(work.ends[1].why, "no folder for it");
  EXPECT_EQ(testfiles::List(dir.path()), (std::vector<std::string>{"0", "2"}));
}

// Items that wait for a stop; the caller gets signal s while they run.
void StopWhileRunning(int s, bool childStopsBlocked) {
  OwnHandlers own;
  sawSignal = 0;
  Work work;
  testfiles::TempDir dir;
  work.run = [&](size_t item, std::string& bytes) {
    // What the item's process finds: the caller's disposition, the mask.
    struct sigaction now = {};
    sigaction(s, nullptr, &now);
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    bytes = std::string(now.sa_handler == Remember ? "own" : "other") +
            (sigismember(&mask, s) ? " blocked" : " open");
    testfiles::WriteText(dir / std::to_string(item), "");
    if (childStopsBlocked) host::UnblockStops();
    for (int i = 0; i < 2000 && sawSignal == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bytes += sawSignal == s ? " stopped" : " not stopped";
    return 0;
  };
  bool sent = false;
  work.tick = [&] {
    // Once both running items are under way: a real signal to this process
    // only, not to its group.
    if (!sent && testfiles::List(dir.path()).size() == 2) {
      sent = true;
      kill(getpid(), s);
    }
  };
  const host::PoolOutcome outcome =
      host::RunPool(6, work, {.jobs = 2, .childStopsBlocked = childStopsBlocked});
  EXPECT_TRUE(sent);
  EXPECT_EQ(outcome.stopSignal, s);
  EXPECT_EQ(outcome.started, 2u) << "no item starts after the stop";
  EXPECT_EQ(outcome.ended, 2u);
  for (const auto& [item, e] : work.ends) {
    EXPECT_TRUE(e.Clean()) << item << " " << e.HowItEnded();
    EXPECT_EQ(e.bytes, std::string("own ") + (childStopsBlocked ? "blocked" : "open") + " stopped")
        << "item " << item;
  }
  EXPECT_EQ(sawSignal, 0) << "the pool took the signal, not the caller's handler";
  EXPECT_TRUE(OwnHandlers::Installed()) << "the caller's handlers and mask are back";
  EXPECT_EQ(host::StopScope::Signal(), 0);
}

TEST(Pool, StopIsForwardedToRunningItemsAndHandlersRestored) {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(s));
    StopWhileRunning(s, false);
  }
}

TEST(Pool, ItemsStartedWithStopsBlockedUnblockThemThemselves) {
  StopWhileRunning(SIGINT, true);
}

TEST(Pool, ItemWithDefaultDispositionEndsByTheForwardedSignal) {
  Work work;
  work.run = [](size_t, std::string&) {
    pause();
    return 0;
  };
  bool sent = false;
  work.tick = [&] {
    if (!sent) kill(getpid(), SIGTERM);
    sent = true;
  };
  const host::PoolOutcome outcome = host::RunPool(3, work, {.jobs = 3});
  EXPECT_EQ(outcome.stopSignal, SIGTERM);
  ASSERT_EQ(work.ends.size(), 3u);
  for (const auto& [item, e] : work.ends) {
    EXPECT_EQ(e.HowItEnded(), "ended by signal 15 (Terminated)") << item;
  }
}

TEST(Pool, InProcessRunsHereInTurnAndStopsHandingOut) {
  OwnHandlers own;
  Work work;
  std::vector<size_t> ran;
  work.run = [&](size_t item, std::string& bytes) {
    ran.push_back(item);
    bytes = std::to_string(getpid());
    if (item == 1) kill(getpid(), SIGHUP);
    return item == 0 ? 0 : 4;
  };
  const host::PoolOutcome outcome = host::RunPool(5, work, {.jobs = 8, .inProcess = true});
  EXPECT_EQ(ran, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(outcome.stopSignal, SIGHUP);
  EXPECT_EQ(outcome.ended, 2u);
  EXPECT_EQ(work.ends[0].bytes, std::to_string(getpid()));
  EXPECT_TRUE(work.ends[0].Clean());
  EXPECT_EQ(work.ends[1].HowItEnded(), "ended with exit code 4");
  EXPECT_TRUE(OwnHandlers::Installed());
}

void Other(int) {}

TEST(Pool, HandlersInstalledInsideAScopeCanBeKeptFromStaying) {
  OwnHandlers own;
  host::StopScope scope;
  {
    const host::KeepStopHandlers kept;
    signal(SIGTERM, Other);  // as a run of the system's program entry does
  }
  kill(getpid(), SIGTERM);
  EXPECT_EQ(host::StopScope::Signal(), SIGTERM) << "the scope records again";
}

TEST(Pool, OuterScopeSeesAStopAfterThePool) {
  OwnHandlers own;
  sawSignal = 0;
  {
    host::StopScope scope;
    Work work;
    work.run = [](size_t, std::string&) { return 0; };
    host::RunPool(2, work, {.jobs = 2});
    EXPECT_EQ(host::StopScope::Signal(), 0);
    kill(getpid(), SIGINT);  // between the pool and what comes after it
    EXPECT_EQ(host::StopScope::Signal(), SIGINT);
    EXPECT_EQ(host::StopScope::Count(), 1u);
    // A pool inside the scope after the stop starts nothing.
    const host::PoolOutcome outcome = host::RunPool(2, work, {.jobs = 2});
    EXPECT_EQ(outcome.started, 0u);
    EXPECT_EQ(outcome.stopSignal, SIGINT);
  }
  EXPECT_EQ(sawSignal, 0);
  EXPECT_TRUE(OwnHandlers::Installed());
}

}  // namespace
