// The shared program runner against real processes: arguments arrive as
// passed, the environment and folder are the ones asked for, every way of
// ending is told apart, and files made read-only for a program stay as they
// were.

#include "tests/common/Programs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "system/DOS.h"
#include "system/System.h"

namespace testfiles {
namespace {

const std::string kShell = "/bin/sh";

TEST(RunProgram, ArgumentsArriveUnchangedAndOutputIsCaught) {
  const std::vector<std::string> args = {"", "two words", "it's", "\"q\"", "$HOME", "a\\b"};
  // The shell takes the first word after the -c script as $0, so "sh" fills that place and args
  // start at $1. "$@" then gives each argument as one word, and the brackets make even the empty
  // one visible, as "[]".
  std::vector<std::string> line = {"-c",
                                   "for a in \"$@\"; do printf '[%s]' \"$a\"; done; "
                                   "printf err >&2; exit 3",
                                   "sh"};
  line.insert(line.end(), args.begin(), args.end());
  const Outcome o = RunProgram(kShell, line);
  EXPECT_EQ(o.code, 3);
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.out, "[][two words][it's][\"q\"][$HOME][a\\b]");
  EXPECT_EQ(o.err, "err");
}

TEST(RunProgram, FolderEnvironmentAndInputAreTheOnesAsked) {
  TempDir dir;
  // Both are set in this process first: T2V_KEPT shows that the environment is inherited, and
  // T2V_GONE must exist here for its removal to prove anything.
  setenv("T2V_KEPT", "kept", 1);
  setenv("T2V_GONE", "gone", 1);
  // ${T2V_GONE-unset} prints "unset" only when the variable is absent, not when it is merely
  // empty. The value a=b checks that just the first '=' splits name from value, and cat copies the
  // input until it ends.
  const Outcome o = RunProgram(
      kShell, {"-c", "pwd; echo \"$T2V_KEPT ${T2V_GONE-unset} $T2V_NEW\"; cat"},
      {.cwd = dir.path(), .setEnv = {"T2V_NEW=a=b"}, .unsetEnv = {"T2V_GONE"}, .input = "typed"});
  unsetenv("T2V_KEPT");
  unsetenv("T2V_GONE");
  EXPECT_EQ(o.code, 0) << o.err;
  // The temporary path may pass through a symbolic link, so it is resolved before it is compared
  // with the folder the shell reports.
  EXPECT_EQ(o.out, fs::canonical(dir.path()).string() + "\nkept unset a=b\ntyped");
}

TEST(RunProgram, SignalsMissingProgramsAndFileLimitsAreReported) {
  // The loop has no end of its own, so only the signal can stop the shell. Waiting for "ready"
  // makes sure that the script is running before the signal is sent.
  Program waiting(kShell, {"-c", "echo ready; while :; do sleep 0.01; done"});
  ASSERT_TRUE(waiting.WaitForOut("ready"));
  waiting.Signal(SIGTERM);
  const Outcome killed = waiting.Wait();
  EXPECT_EQ(killed.code, -1);
  EXPECT_EQ(killed.signal, SIGTERM);
  EXPECT_EQ(killed.out, "ready\n");

  EXPECT_EQ(RunProgram("/nonexistent/program", {}).code, 127);

  // A group of its own: the signal reaches the program's own children too.
  TempDir marks;
  // The inner shell sets its trap before it prints "ready", so the signal cannot come too early
  // for it. The outer shell has no trap and dies of SIGTERM in wait, while the inner one writes
  // child-ended into the current folder, marks.
  Program leader(kShell,
                 {"-c",
                  "sh -c 'trap \"echo >child-ended; exit\" TERM; echo ready; "
                  "while :; do sleep 0.01; done' & wait"},
                 {.cwd = marks.path(), .ownGroup = true});
  ASSERT_TRUE(leader.WaitForOut("ready"));
  // A process that leads its own group has a group number equal to its process number.
  EXPECT_EQ(getpgid(leader.pid()), leader.pid());
  leader.Signal(SIGTERM);
  EXPECT_EQ(leader.Wait().signal, SIGTERM);
  // Wait reaps the leader alone. The inner shell is not a child of this process, so its end shows
  // only through its file, looked for up to 500 times at 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && !fs::exists(marks / "child-ended"); ++i) usleep(10000);
  EXPECT_TRUE(fs::exists(marks / "child-ended"));

  TempDir dir;
  // Of the 10000 bytes only 4096 fit. head then fails by itself, and the shell turns that into
  // exit code 9; had the signal ended head, the shell would also reach exit 9, so the size and the
  // code are checked together with the shell's own end.
  const Outcome limited = RunProgram(kShell, {"-c", "head -c 10000 /dev/zero >big || exit 9"},
                                     {.cwd = dir.path(), .fileSizeLimit = 4096});
  EXPECT_EQ(limited.signal, 0) << "the file-size signal is ignored";
  EXPECT_EQ(limited.code, 9);
  EXPECT_EQ(fs::file_size(dir / "big"), 4096u);
}

// The program cannot write the file or into the folder, and both take
// writes again afterwards; the arguments and folder still arrive.
TEST(RunWithReadOnly, FilesAndFoldersRefuseWritesForTheProgramOnly) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  const Bytes kept = {'k', 'e', 'p', 't'};
  WriteFile(dir / "file", kept);
  // The script names the file relative to cwd, while the read-only list has full paths because it
  // is read from this process. The last command writes to "other", which is not in the list, so
  // exit code 0 also shows that the rest of the folder stays writable.
  const std::optional<ReadOnlyOutcome> r = RunWithReadOnly(
      kShell,
      {"-c",
       "pwd; echo x > \"$1\" || echo no file; touch folder/new || echo no folder; echo x > other",
       "sh", "file"},
      {dir / "file", dir / "folder"}, {.cwd = dir.path()});
  if (!r) GTEST_SKIP() << "this user writes through permissions, and no mount namespace is made";
  EXPECT_EQ(r->outcome.code, 0) << r->outcome.err;
  EXPECT_EQ(r->outcome.out, fs::canonical(dir.path()).string() + "\nno file\nno folder\n");
  EXPECT_NE(r->outcome.err.find(r->reason), std::string::npos) << r->outcome.err;
  EXPECT_EQ(ReadFile(dir / "file"), kept);
  EXPECT_TRUE(List(dir / "folder").empty());
  EXPECT_EQ(ReadFile(dir / "other"), Bytes({'x', '\n'}));
  // Asked from this process after the run: the write permissions must be back.
  EXPECT_EQ(access((dir / "file").c_str(), W_OK), 0);
  EXPECT_EQ(access((dir / "folder").c_str(), W_OK), 0);
}

TEST(RunInProcess, BodyRunsWithItsArgumentsFolderAndEnvironment) {
  TempDir dir;
  std::string seen;
  char zv[128] = "";
  char arg[128] = "";
  // The body runs in this process, so it can leave what it saw in the captured variables. HALT
  // ends it with code 1, and its status line follows the "x" written before it.
  const Outcome o =
      RunInProcess({"body", "arg"},
                   [&] {
                     seen = fs::current_path().string();
                     DOS::GetEnv("ZV", zv);
                     DOS::NextArg(arg);
                     const char bell = 'x';
                     platform::StandardOutputWrite(&bell, 1);
                     HALT();
                   },
                   {.cwd = dir.path(), .env = std::vector<std::string>{"ZV=/nowhere"}});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, std::string("x").append(StatusLine("HALT called")));
  EXPECT_EQ(seen, fs::canonical(dir.path()).string());
  // The environment holds /nowhere; DOS::GetEnv is expected to give the value in upper case.
  EXPECT_STREQ(zv, "/NOWHERE");
  EXPECT_STREQ(arg, "arg");
  EXPECT_NE(fs::current_path(), fs::canonical(dir.path())) << "the folder is given back";
}

TEST(MakeProductDir, TheSetupToolMakesTheSetupAndItsTemporaryFolder) {
  TempDir dir;
  ASSERT_TRUE(MakeProductDir(dir.path()));
  EXPECT_EQ(List(dir.path()), (std::vector<std::string>{"Install.DB", "TEMP"}));
  // With /tmp as the temporary folder the path has 15 + 1 + 29 = 45 characters, over the 39 that a
  // name field of the setup holds.
  EXPECT_FALSE(MakeProductDir(dir / "a-folder-name-too-long-for-zv")) << "more than ZV holds";
}

}  // namespace
}  // namespace testfiles
