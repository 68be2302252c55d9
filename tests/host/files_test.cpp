// Host files: a file put over another on one file system and across two,
// failures leaving the target as it was; new files, private folders, the
// path of a descriptor, output sent to a file, and a temporary removed by
// a stop.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "host/Files.h"
#include "host/Process.h"
#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testfiles::ReadText;
using testfiles::WriteText;

host::TemporaryNamer Beside(const fs::path& target) {
  return [target](uint32_t n, fs::path& temporary) {
    temporary = target.parent_path() / ("." + target.filename().string() + "." + std::to_string(n));
    return true;
  };
}

TEST(Files, MoveOverReplacesOnOneFileSystem) {
  testfiles::TempDir dir;
  WriteText(dir / "new", "new picture");
  WriteText(dir / "old", "old picture");
  ASSERT_TRUE(host::MoveOver(dir / "new", dir / "old", Beside(dir / "old")));
  EXPECT_EQ(ReadText(dir / "old"), "new picture");
  EXPECT_EQ(testfiles::List(dir.path()), std::vector<std::string>{"old"});

  errno = 0;
  EXPECT_FALSE(host::MoveOver(dir / "missing", dir / "old", Beside(dir / "old")));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(ReadText(dir / "old"), "new picture");
}

// Two folders on different file systems: the system's temporary folder and
// shared memory, when they differ.
bool OtherFileSystem(const fs::path& a, fs::path& b) {
  struct stat sa = {}, sb = {};
  b = "/dev/shm";
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev != sb.st_dev &&
         access(b.c_str(), W_OK) == 0;
}

TEST(Files, MoveOverCopiesAcrossFileSystemsUnderATemporaryName) {
  testfiles::TempDir dir;
  fs::path shm;
  if (!OtherFileSystem(dir.path(), shm)) GTEST_SKIP() << "no second file system (/dev/shm)";
  const fs::path from = shm / ("host-files-test." + std::to_string(getpid()));
  const std::string bytes(300000, 'p');  // more than one transfer
  WriteText(from, bytes);
  WriteText(dir / "old", "old");
  std::vector<fs::path> named;
  const host::TemporaryNamer namer = [&](uint32_t n, fs::path& t) {
    t = dir / ("tmp" + std::to_string(n));
    named.push_back(t);
    return true;
  };
  WriteText(dir / "tmp0", "someone else's");  // taken: the next name is used
  ASSERT_TRUE(host::MoveOver(from, dir / "old", namer));
  EXPECT_EQ(ReadText(dir / "old"), bytes);
  EXPECT_EQ(ReadText(dir / "tmp0"), "someone else's");
  EXPECT_EQ(named.size(), 2u);
  EXPECT_EQ(testfiles::List(dir.path()), (std::vector<std::string>{"old", "tmp0"}));
  EXPECT_TRUE(fs::exists(from)) << "a copy leaves its source";

  // No name for a temporary: the target stays, nothing is left behind.
  WriteText(dir / "old", "old");
  const host::TemporaryNamer none = [](uint32_t, fs::path&) {
    errno = ENAMETOOLONG;
    return false;
  };
  errno = 0;
  EXPECT_FALSE(host::MoveOver(from, dir / "old", none));
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(ReadText(dir / "old"), "old");
  EXPECT_EQ(testfiles::List(dir.path()), (std::vector<std::string>{"old", "tmp0"}));
  fs::remove(from);
}

TEST(Files, NewFilesFoldersAndDescriptors) {
  testfiles::TempDir dir;
  const int fd = host::CreateNew(dir / "a");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(host::PathOfDescriptor(fd), fs::canonical(dir / "a"));
  EXPECT_TRUE(host::CloseFile(fd));
  errno = 0;
  EXPECT_EQ(host::CreateNew(dir / "a"), -1);
  EXPECT_EQ(errno, EEXIST);

  const fs::path one = host::MakePrivateFolder(dir.path(), "work.");
  const fs::path two = host::MakePrivateFolder(dir.path(), "work.");
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(two.empty());
  EXPECT_NE(one, two);
  EXPECT_TRUE(fs::is_directory(one));
  EXPECT_EQ(one.filename().string().size(), 11u);
  EXPECT_TRUE(host::MakePrivateFolder(dir / "missing", "work.").empty());
}

// A file of lines is added to at its end and kept whole: a last line cut
// short (a full disk) is dropped before new lines go on, wherever the cut
// falls, even past the first block read back.
TEST(Files, LinesAreAddedWholeAfterACutLastLine) {
  testfiles::TempDir dir;
  const std::string longLine = std::string(5000, 'x') + "\n";
  const struct {
    const char* what;
    std::string before;
    bool append;
    std::string after;  // once "new\n" is written
  } cases[] = {
      {"new file", "", true, "new\n"},
      {"whole lines kept", "a\nb\n", true, "a\nb\nnew\n"},
      {"cut line dropped", "a\nb\n{\"in", true, "a\nb\nnew\n"},
      {"only a cut line", "{\"in", true, "new\n"},
      {"cut line past a block", "a\n" + std::string(5000, 'y'), true, "a\nnew\n"},
      {"long whole line", longLine + "cut", true, longLine + "new\n"},
      {"started again", "a\nb\n", false, "new\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir / "r.jsonl";
    fs::remove(file);
    if (!c.before.empty()) WriteText(file, c.before);
    const int fd = host::OpenLines(file, c.append);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(host::WriteWhole(fd, "new\n"));
    EXPECT_TRUE(host::CloseFile(fd));
    EXPECT_EQ(ReadText(file), c.after);
  }
  errno = 0;
  EXPECT_EQ(host::OpenLines(dir / "missing" / "r.jsonl", true), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(Files, OutputToFileAndBack) {
  testfiles::TempDir dir;
  std::fputs("before ", stdout);  // buffered: must not land in the file
  {
    host::OutputToFile screen;
    ASSERT_TRUE(screen.Begin(dir / "SCREEN", true));
    std::fputs("to out ", stdout);
    std::fflush(stdout);
    std::fputs("to err", stderr);
  }
  EXPECT_EQ(ReadText(dir / "SCREEN"), "to out to err");
  host::OutputToFile none;
  EXPECT_FALSE(none.Begin(dir / "missing" / "SCREEN", false));
}

TEST(Files, TemporaryRemovedByAStopThatThenEndsTheProgram) {
  testfiles::TempDir dir;
  const std::string temporary = (dir / "out.tmp").string();
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      WriteText(temporary, "half a page");
      host::RemoveOnStop(temporary.c_str());
      kill(getpid(), s);
      _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s) << status;
    EXPECT_FALSE(fs::exists(temporary));
  }
}

}  // namespace
