// The file layer on real files in a fresh temporary directory.

#include "system/FIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/common/Programs.h"
#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using platform::faults::Kind;
using testfiles::ReadText;
using testfiles::TempDir;
using testfiles::WriteText;

// The characters pass through unsigned char because toupper is undefined for negative values other
// than EOF, which bytes above 127 would be where char is signed.
std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// Cuts the string to what was really read, so a short read gives a shorter string and a failed one
// an empty string. LastCount is shared by all handles and must be taken before the next transfer.
std::string ReadThrough(FIO::Handle h, uint16_t count) {
  std::string buffer(count, '\0');
  FIO::ReadBlock(h, buffer.data(), count);
  buffer.resize(FIO::LastCount);
  return buffer;
}

class FileLayer : public testing::Test {
 protected:
  // An armed fault holds for the whole process. Disarming here also covers a test that an ASSERT
  // ended early, which would otherwise leave its fault to strike the next one.
  void TearDown() override { platform::faults::Disarm(); }
  TempDir dir;
};

// Each component is searched for on its own, from the root down, so a path such as
// /TMP/T/OPT/ZV\Install.DB leads to opt/zv/install.db although no part of it is spelled as on the
// disk.
TEST_F(FileLayer, ExistingComponentsAreFoundWithoutRegardToCase) {
  fs::create_directories(dir.path() / "opt" / "zv");
  WriteText(dir.path() / "opt" / "zv" / "install.db", "setup");
  // As the setup loader builds it: ZV read back in upper case, then
  // "\Install.DB"; the whole path, the temporary directory too, is upper case.
  std::string name = Upper(dir.path().string() + "/opt/zv") + "\\Install.DB";
  EXPECT_TRUE(FIO::Exists(name));
  FIO::Handle h = FIO::Open(name, FIO::kRead);
  ASSERT_GE(h, 0);
  EXPECT_EQ(FIO::FileResult, 0);
  EXPECT_EQ(ReadThrough(h, 100), "setup");
  FIO::Close(h);
}

// data.txt matches both files but neither exactly. DATA.TXT is taken because its second byte, A
// (0x41), sorts before the a (0x61) of Data.txt, so the choice does not hang on the order in which
// the host lists a directory.
TEST_F(FileLayer, ExactSpellingWinsThenTheFirstInByteOrder) {
  WriteText(dir.path() / "Data.txt", "mixed");
  WriteText(dir.path() / "DATA.TXT", "upper");
  struct Case {
    const char* written;
    const char* content;
  };
  for (Case c : {Case{"Data.txt", "mixed"}, Case{"DATA.TXT", "upper"}, Case{"data.txt", "upper"}}) {
    SCOPED_TRACE(c.written);
    FIO::Handle h = FIO::Open(dir.File(c.written), FIO::kRead);
    ASSERT_GE(h, 0);
    EXPECT_EQ(ReadThrough(h, 10), c.content);
    FIO::Close(h);
  }
}

// SUB is there as sub and is used under that name, while NewFile.Txt matches nothing and so is
// created just as it was written.
TEST_F(FileLayer, BothSeparatorsAndMissingComponentsAsWritten) {
  fs::create_directory(dir.path() / "sub");
  std::string name = dir.path().string() + "\\SUB\\NewFile.Txt";
  FIO::Handle h = FIO::Create(name);
  ASSERT_GE(h, 0);
  FIO::Close(h);
  EXPECT_TRUE(fs::exists(dir.path() / "sub" / "NewFile.Txt"));
  // A missing directory is not made on the way.
  EXPECT_LT(FIO::Create(dir.File("nodir/x.dat")), 0);
  EXPECT_EQ(FIO::FileResult, -1);
}

// The failure is told only by the result and FileResult, and the program goes on; CopyFile, in
// contrast, ends the program with a message.
TEST_F(FileLayer, MissingFileFailsQuietly) {
  EXPECT_EQ(FIO::Open(dir.File("missing.dat"), FIO::kRead), -1);
  EXPECT_EQ(FIO::FileResult, -1);
  FIO::Delete(dir.File("missing.dat"));
  EXPECT_EQ(FIO::FileResult, -1);
  EXPECT_FALSE(FIO::Exists(dir.File("missing.dat")));
}

// The host itself refuses to open a directory for writing but would open one for reading, so the
// read mode depends on a check by the file layer. A caller sees no difference between the two.
TEST_F(FileLayer, ADirectoryOpensInNoMode) {
  fs::create_directory(dir.path() / "d");
  // Refused alike whether the check or the host's open refuses it.
  for (const FIO::Access mode : {FIO::kRead, FIO::kWrite, FIO::kUpdate}) {
    SCOPED_TRACE(static_cast<int>(mode));
    EXPECT_EQ(FIO::Open(dir.File("d"), mode), -1);
    EXPECT_EQ(FIO::FileResult, -1);
    EXPECT_EQ(FIO::LastError(), FIO::Reason::kAccessDenied);
    EXPECT_TRUE(fs::is_directory(dir.path() / "d"));
  }
}

TEST_F(FileLayer, ExistsIsFalseForADirectory) {
  fs::create_directory(dir.path() / "d");
  WriteText(dir.path() / "f", "x");
  EXPECT_FALSE(FIO::Exists(dir.File("d")));
  // The name is first resolved to d, and the kind of what was found decides, so another spelling
  // does not get round the rule.
  EXPECT_FALSE(FIO::Exists(dir.File("D")));
  EXPECT_TRUE(FIO::Exists(dir.File("F")));
}

TEST_F(FileLayer, ReadCountsAndTheEndOfTheFile) {
  WriteText(dir.path() / "five", "12345");
  FIO::Handle h = FIO::Open(dir.File("five"), FIO::kRead);
  ASSERT_GE(h, 0);
  char buffer[8];
  FIO::ReadBlock(h, buffer, 8);
  // Reaching the end is no failure: five of the eight bytes arrive, then none, both with
  // FileResult 0. A reading loop has to look at LastCount to know when to stop.
  EXPECT_EQ(FIO::LastCount, 5);
  EXPECT_EQ(FIO::FileResult, 0);
  FIO::ReadBlock(h, buffer, 8);
  EXPECT_EQ(FIO::LastCount, 0);
  EXPECT_EQ(FIO::FileResult, 0);
  FIO::Close(h);
  EXPECT_EQ(FIO::FileResult, 0);
  // The handle is closed now.
  FIO::LastCount = 99;
  FIO::ReadBlock(h, buffer, 8);
  EXPECT_EQ(FIO::LastCount, 0);
  EXPECT_EQ(FIO::FileResult, -1);
  FIO::Close(h);
  EXPECT_EQ(FIO::FileResult, -1);
  // The value a failed Open returns; using it unchecked gives an ordinary failure.
  FIO::ReadBlock(-1, buffer, 8);
  EXPECT_EQ(FIO::FileResult, -1);
}

TEST_F(FileLayer, AccessModes) {
  WriteText(dir.path() / "f", "abc");
  char c;
  FIO::Handle w = FIO::Open(dir.File("f"), FIO::kWrite);
  ASSERT_GE(w, 0);
  FIO::ReadBlock(w, &c, 1);  // write only
  EXPECT_EQ(FIO::FileResult, -1);
  // The refused read has not moved the position, so X replaces the a at the start. Opening for
  // writing keeps the old content, which is why the file ends as Xbc.
  FIO::WriteBlock(w, "X", 1);
  EXPECT_EQ(FIO::LastCount, 1);
  FIO::Close(w);
  FIO::Handle r = FIO::Open(dir.File("f"), FIO::kRead);
  ASSERT_GE(r, 0);
  FIO::WriteBlock(r, "Y", 1);  // read only
  EXPECT_EQ(FIO::FileResult, -1);
  EXPECT_EQ(FIO::LastCount, 0);
  FIO::Close(r);
  // A number that is none of the three modes is refused before it can have any effect on the file.
  EXPECT_EQ(FIO::Open(dir.File("f"), 3), -1);
  EXPECT_EQ(ReadText(dir.path() / "f"), "Xbc");
}

TEST_F(FileLayer, WriteOfNothingSetsTheLengthAndSeekPastTheEndExtends) {
  FIO::Handle h = FIO::Create(dir.File("f"));
  ASSERT_GE(h, 0);
  FIO::WriteBlock(h, "0123456789", 10);
  EXPECT_EQ(FIO::LastCount, 10);
  // A write of zero bytes cuts the file at the current position: ten bytes were written, the
  // position is 4, so four remain. Code that may come to write an empty block must reckon with
  // this.
  FIO::Seek(h, 4, FIO::kFromStart);
  FIO::WriteBlock(h, nullptr, 0);
  EXPECT_EQ(FIO::FileResult, 0);
  EXPECT_EQ(FIO::LastCount, 0);
  EXPECT_EQ(fs::file_size(dir.path() / "f"), 4u);

  // Seeking beyond the end changes only the position, 4 + 2 = 6. The file grows with the write
  // that follows: Z lands at offset 6, the length becomes 7 and the gap at 4 and 5 reads as zeros.
  FIO::Seek(h, 2, FIO::kFromEnd);  // two bytes past the end
  EXPECT_EQ(FIO::FileResult, 0);
  int32_t position = 0;
  FIO::GetPos(h, position);
  EXPECT_EQ(position, 6);
  FIO::WriteBlock(h, "Z", 1);
  // The position was 7 after the write, so one back is 6. The later seek would lead to 6 - 100 =
  // -94 and is refused.
  FIO::Seek(h, -1, FIO::kFromCurrent);
  FIO::GetPos(h, position);
  EXPECT_EQ(position, 6);
  FIO::Seek(h, -100, FIO::kFromCurrent);  // before the start
  EXPECT_EQ(FIO::FileResult, -1);
  FIO::Seek(h, 0, 7);
  EXPECT_EQ(FIO::FileResult, -1);
  FIO::Close(h);
  // The length 7 is given because a string made from the bare literal would end at the first of
  // the two NULs.
  EXPECT_EQ(ReadText(dir.path() / "f"), std::string("0123\0\0Z", 7));

  // Create empties an existing file.
  h = FIO::Create(dir.File("F"));
  FIO::Close(h);
  EXPECT_EQ(fs::file_size(dir.path() / "f"), 0u);
}

// Two handles on one file: each keeps its own position, and a short read
// through one shows what the other has just written, appended or cut.
TEST_F(FileLayer, HandlesKeepTheirPositionsAndReadsSeeTheOtherHandlesWrites) {
  WriteText(dir.path() / "f", "abcdefgh");
  FIO::Handle r = FIO::Open(dir.File("f"), FIO::kRead);
  FIO::Handle w = FIO::Open(dir.File("f"), FIO::kWrite);
  ASSERT_GE(r, 0);
  ASSERT_GE(w, 0);
  EXPECT_EQ(ReadThrough(r, 2), "ab");
  FIO::Seek(w, 2, FIO::kFromStart);
  FIO::WriteBlock(w, "XY", 2);
  // The file is now abXYefgh and this handle stands at 2. Had the layer served bytes kept from its
  // first read, cd would come back instead of XY.
  EXPECT_EQ(ReadThrough(r, 4), "XYef");
  FIO::Seek(w, 0, FIO::kFromEnd);
  FIO::WriteBlock(w, "Z", 1);
  // Eight bytes are asked for from position 6, and the appended Z is the ninth byte of the file,
  // so three arrive and the position becomes 9.
  EXPECT_EQ(ReadThrough(r, 8), "ghZ");
  int32_t position = 0;
  FIO::Seek(r, -100, FIO::kFromCurrent);  // refused, the position stays
  EXPECT_EQ(FIO::FileResult, -1);
  FIO::GetPos(r, position);
  EXPECT_EQ(position, 9);
  FIO::Seek(w, 4, FIO::kFromStart);
  FIO::WriteBlock(w, nullptr, 0);  // cut at 4
  // The reader stood at 9, beyond the new length of 4, so it has to go back before it can see what
  // the cut left.
  FIO::Seek(r, 0, FIO::kFromStart);
  EXPECT_EQ(ReadThrough(r, 8), "abXY");
  FIO::GetPos(w, position);
  EXPECT_EQ(position, 4);
  FIO::Close(r);
  FIO::Close(w);
  EXPECT_EQ(ReadText(dir.path() / "f"), "abXY");
}

// The first array has no NUL, so its size alone ends the text after three characters. In the
// second the NUL ends it after two; neither the NUL nor the letters behind it reach the file.
TEST_F(FileLayer, WriteTextStopsAtTheNulOrTheArrayEnd) {
  FIO::Handle h = FIO::Create(dir.File("t"));
  const char noNul[3] = {'a', 'b', 'c'};
  FIO::WriteText(h, noNul);
  EXPECT_EQ(FIO::LastCount, 3);
  const char withNul[6] = {'d', 'e', '\0', 'x', 'y', 'z'};
  FIO::WriteText(h, withNul);
  EXPECT_EQ(FIO::LastCount, 2);
  FIO::Close(h);
  EXPECT_EQ(ReadText(dir.path() / "t"), "abcde");
}

TEST_F(FileLayer, LongNamesAreUsedAsTheirFirst127Characters) {
  std::string base = dir.path().string() + "/";
  // Filled up to exactly 130 characters, whatever the length of the temporary path, so that three
  // are cut off. The path must be shorter than 130, or the unsigned subtraction would wrap round.
  std::string name = base + std::string(130 - base.size(), 'n');
  ASSERT_EQ(name.size(), 130u);
  FIO::Handle h = FIO::Create(name);
  ASSERT_GE(h, 0);
  FIO::Close(h);
  EXPECT_TRUE(fs::exists(name.substr(0, 127)));
  EXPECT_FALSE(fs::exists(name));
}

TEST_F(FileLayer, CreateTempMakesUniqueFilesUnderTheGivenDirectory) {
  for (const std::string separator : {"/", "\\"}) {
    std::string directory = dir.path().string() + separator;
    char first[128];
    char second[128];
    FIO::Handle a = FIO::CreateTemp(directory, first);
    // The second file is asked for while the first is still open, so a name that is already taken
    // must be passed over.
    FIO::Handle b = FIO::CreateTemp(directory, second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(FIO::FileResult, 0);
    EXPECT_STRNE(first, second);
    // The returned name starts with the directory exactly as given, backslash included, and can be
    // handed straight to Exists and Delete.
    EXPECT_EQ(std::string(first).substr(0, directory.size()), directory);
    FIO::WriteBlock(a, "temp", 4);
    FIO::Close(a);
    FIO::Close(b);
    EXPECT_TRUE(FIO::Exists(first));
    EXPECT_TRUE(FIO::Exists(second));
    FIO::Delete(first);
    FIO::Delete(second);
    EXPECT_EQ(FIO::FileResult, 0);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The directory given in another spelling is the existing folder; the
// names made in it are kept as the directory was given.
TEST_F(FileLayer, CreateTempFindsItsFolderWithoutRegardToCase) {
  fs::create_directory(dir.path() / "temp");
  const std::string directory = dir.File("TEMP\\");
  char name[128];
  const FIO::Handle h = FIO::CreateTemp(directory, name);
  ASSERT_GE(h, 0);
  FIO::Close(h);
  ASSERT_EQ(std::string(name).substr(0, directory.size()), directory);
  // Only the made part of the name is taken, to look for it under the real spelling of the folder;
  // the full name would not exist for the host, which tells TEMP from temp.
  const std::string made = std::string(name).substr(directory.size());
  EXPECT_TRUE(fs::exists(dir.path() / "temp" / made));
  EXPECT_FALSE(fs::exists(dir.path() / "TEMP"));
}

TEST_F(FileLayer, CreateTempFailures) {
  // A missing directory: the result array holds the directory string.
  std::string missing = dir.File("nodir/");
  char result[128];
  EXPECT_EQ(FIO::CreateTemp(missing, result), -1);
  EXPECT_EQ(FIO::FileResult, -1);
  EXPECT_EQ(std::string(result), missing);
  // A result array too small for the full name: no file is left behind.
  std::string directory = dir.path().string() + "/";
  char small[16];
  // The smaller of two limits: never more than the 16 bytes that exist, and never enough for the
  // full name. With a directory of 20 characters it is 16, with one of 10 it is 14.
  std::span<char> tooSmall(small, std::min<size_t>(sizeof small, directory.size() + 4));
  EXPECT_EQ(FIO::CreateTemp(directory, tooSmall), -1);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(FileLayer, RenameInPlaceOrByCopyAndDelete) {
  WriteText(dir.path() / "a:old.dat", "payload");
  fs::path previous = fs::current_path();
  // The names must be relative here, since the first character decides the way Rename works, as a
  // drive letter would. Full paths all begin with the same separator and would always be renamed
  // in place.
  fs::current_path(dir.path());
  // Same first character (a-z folded): one rename operation.
  platform::faults::Disarm();
  FIO::Rename("A:OLD.DAT", "a:NEW.DAT");
  // Taken before anything else can touch a file, so the count covers the rename alone.
  uint32_t inPlace = platform::faults::OperationCount();
  EXPECT_EQ(FIO::FileResult, 0);
  fs::current_path(previous);
  EXPECT_EQ(inPlace, 1u);  // no copy took place
  EXPECT_EQ(ReadText(dir.path() / "a:NEW.DAT"), "payload");
  EXPECT_FALSE(fs::exists(dir.path() / "A:OLD.DAT"));

  // Different first characters: copied, then the old name deleted.
  fs::rename(dir.path() / "a:NEW.DAT", dir.path() / "OLD.DAT");
  fs::current_path(dir.path());
  platform::faults::Disarm();
  FIO::Rename("OLD.DAT", "NEW.DAT");
  uint32_t copied = platform::faults::OperationCount();
  EXPECT_EQ(FIO::FileResult, 0);
  fs::current_path(previous);
  EXPECT_GT(copied, 3u);  // open, create, reads and writes, closes, delete
  EXPECT_EQ(ReadText(dir.path() / "NEW.DAT"), "payload");
  EXPECT_FALSE(fs::exists(dir.path() / "OLD.DAT"));

  // In place onto an existing name is refused, as DOS did; nothing is lost.
  WriteText(dir.path() / "other", "other");
  // Both names are full paths with the same first character, so this goes the way of the single
  // rename, and the target that exists stops it.
  FIO::Rename(dir.File("NEW.DAT"), (dir.File("other")));
  EXPECT_EQ(FIO::FileResult, -1);
  EXPECT_EQ(ReadText(dir.path() / "other"), "other");
  EXPECT_EQ(ReadText(dir.path() / "NEW.DAT"), "payload");
  // A new spelling of the same name.
  FIO::Rename(dir.File("new.dat"), (dir.File("New.Dat")));
  EXPECT_EQ(FIO::FileResult, 0);
  EXPECT_TRUE(fs::exists(dir.path() / "New.Dat"));
  FIO::Rename(dir.File("gone"), (dir.File("x")));
  EXPECT_EQ(FIO::FileResult, -1);
}

// A new file only where none is; one step that replaces a file, never a
// folder.
TEST_F(FileLayer, CreateNewAndReplace) {
  WriteText(dir.path() / "mine", "mine");
  EXPECT_LT(FIO::CreateNew(dir.File("MINE")), 0) << "found without regard to case";
  EXPECT_EQ(FIO::LastError(), FIO::Reason::kFileExists);
  EXPECT_EQ(ReadText(dir.path() / "mine"), "mine");
  const FIO::Handle h = FIO::CreateNew(dir.File("new"));
  ASSERT_GE(h, 0);
  FIO::WriteBlock(h, "new", 3);
  FIO::Close(h);

  // MINE is resolved to the existing mine, which takes over the content of new. Without that
  // lookup a second file MINE would appear beside the old one.
  FIO::Replace(dir.File("new"), dir.File("MINE"));
  EXPECT_EQ(FIO::FileResult, 0);
  EXPECT_EQ(ReadText(dir.path() / "mine"), "new") << "the existing spelling is kept";
  EXPECT_FALSE(fs::exists(dir.path() / "new"));

  fs::create_directory(dir.path() / "folder");
  WriteText(dir.path() / "other", "other");
  // The refusal must leave the source in place; a caller that wrote its result to a temporary file
  // still has it after a failure.
  FIO::Replace(dir.File("other"), dir.File("folder"));
  EXPECT_EQ(FIO::FileResult, -1);
  EXPECT_STREQ(FIO::LastErrorText(), "Is a directory");
  EXPECT_EQ(ReadText(dir.path() / "other"), "other");
  // A missing source must not cost the target: other is still there with its content.
  FIO::Replace(dir.File("gone"), dir.File("other"));
  EXPECT_EQ(FIO::FileResult, -1);
  EXPECT_EQ(ReadText(dir.path() / "other"), "other");
}

// A name of the program's own making: its folders are found without regard
// to case; only the exact spelling of its last component is an existing
// file, and another spelling beside it is left as it is.
TEST_F(FileLayer, CreateUniqueTakesItsLastComponentAsWritten) {
  fs::create_directory(dir.path() / "pics");
  WriteText(dir.path() / "pics" / ".x.1.0.tmp", "someone's");
  EXPECT_LT(FIO::CreateUnique(dir.File("PICS\\.x.1.0.tmp")), 0);
  EXPECT_EQ(FIO::LastError(), FIO::Reason::kFileExists);
  EXPECT_EQ(ReadText(dir.path() / "pics" / ".x.1.0.tmp"), "someone's");

  // Differs from the existing file only in case. CreateNew would refuse it; here the folder PICS
  // is found as pics, but the last component is compared exactly, so a second file is made.
  const FIO::Handle h = FIO::CreateUnique(dir.File("PICS/.X.1.0.TMP"));
  ASSERT_GE(h, 0);
  FIO::WriteBlock(h, "mine", 4);
  FIO::Close(h);
  EXPECT_EQ(ReadText(dir.path() / "pics" / ".X.1.0.TMP"), "mine");
  EXPECT_EQ(ReadText(dir.path() / "pics" / ".x.1.0.tmp"), "someone's");
  EXPECT_FALSE(fs::exists(dir.path() / "PICS"));
  // Opened again, the exact spelling wins.
  const FIO::Handle again = FIO::Open(dir.File("PICS/.X.1.0.TMP"), FIO::kRead);
  ASSERT_GE(again, 0);
  char bytes[4];
  FIO::ReadBlock(again, bytes, 4);
  FIO::Close(again);
  EXPECT_EQ(std::string(bytes, 4), "mine");

  EXPECT_LT(FIO::CreateUnique(dir.File("nodir/.x.1.0.tmp")), 0);
  EXPECT_EQ(FIO::LastError(), FIO::Reason::kFileNotFound);
}

// The reason of the last failure, as the system gives it, and the one of a
// write that came up short on a full disk.
TEST_F(FileLayer, FailuresKeepTheirReason) {
  WriteText(dir.path() / "file", "x");
  fs::create_directory(dir.path() / "folder");
  struct Case {
    const char* name;
    // Each call brings about one failure; what LastError and its companions say is read only after
    // it has returned.
    std::function<void()> call;
    uint16_t error;
    const char* text;
  };
  const Case cases[] = {
      {"MissingFile", [&] { FIO::Open(dir.File("none"), FIO::kRead); }, FIO::Reason::kFileNotFound,
       "No such file or directory"},
      {"MissingFolder", [&] { FIO::Create(dir.File("none/x")); }, FIO::Reason::kFileNotFound,
       "No such file or directory"},
      {"FileAsFolder", [&] { FIO::Create(dir.File("file/x")); }, FIO::Reason::kPathNotFound,
       "Not a directory"},
      {"AFolder", [&] { FIO::Open(dir.File("folder"), FIO::kRead); }, FIO::Reason::kAccessDenied,
       "Is a directory"},
      {"Exists", [&] { FIO::CreateNew(dir.File("file")); }, FIO::Reason::kFileExists,
       "File exists"},
      {"Fault",
       [&] {
         // The file exists and would open, so the error can come only from the fault, which
         // strikes the first open after this line.
         platform::faults::Arm(Kind::kFailedOpen, 1);
         FIO::Open(dir.File("file"), FIO::kRead);
       },
       31, "Input/output error"},
      {"FullDisk",
       [&] {
         const FIO::Handle h = FIO::Open(dir.File("file"), FIO::kWrite);
         // Half of the four bytes are written and the call still counts as a success. Only
         // LastCount, 2 instead of 4, shows that the disk was full, and LastError gives the
         // reason.
         platform::faults::Arm(Kind::kShortWrite, 1);
         FIO::WriteBlock(h, "abcd", 4);
         EXPECT_EQ(FIO::FileResult, 0);
         EXPECT_EQ(FIO::LastCount, 2);
         platform::faults::Disarm();
         // This close succeeds and must not wipe out the reason, which the loop reads afterwards.
         FIO::Close(h);
       },
       FIO::Reason::kDiskFull, "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.call();
    platform::faults::Disarm();
    EXPECT_EQ(FIO::LastError(), c.error);
    EXPECT_STREQ(FIO::LastErrorText(), c.text);
    // LastErrorNumber is the host's error number, not the DOS code checked above, so strerror has
    // to give the same text.
    EXPECT_STREQ(std::strerror(FIO::LastErrorNumber()), c.text);
  }
}

TEST_F(FileLayer, CopyFileCopiesEveryByte) {
  std::string big(10000, '\0');
  // The factor 7 is odd, so every 256 bytes hold each byte value once. A copy that treated line
  // ends, NULs or the old end-of-text character specially would be found out.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  struct Case {
    const char* name;
    std::string content;
  };
  for (const Case& c :
       {Case{"empty", ""}, Case{"big", big}, Case{"block", std::string(4096, 'b')}}) {
    SCOPED_TRACE(c.name);
    WriteText(dir.path() / c.name, c.content);
    std::string destination = dir.File(std::string(c.name) + ".copy");
    // For the empty source nothing is written at all, so the old text goes only if creating the
    // destination empties it.
    WriteText(destination, "old longer content that must go");
    FIO::CopyFile(dir.File(c.name), destination);
    EXPECT_EQ(ReadText(destination), c.content);
  }
}

TEST_F(FileLayer, DirectoriesAreMadeAndRemoved) {
  std::string name = dir.File("NewDir");
  FIO::CreateDir(name);
  EXPECT_EQ(FIO::FileResult, 0);
  EXPECT_TRUE(fs::is_directory(name));
  FIO::CreateDir(dir.File("newdir"));  // already there, in another case
  EXPECT_EQ(FIO::FileResult, -1);
  WriteText(name + "/f", "x");
  // The file made inside keeps the directory from being removed. It has to be deleted first, and
  // only then does the same call succeed.
  FIO::DeleteDir(dir.File("NEWDIR"));  // not empty
  EXPECT_EQ(FIO::FileResult, -1);
  FIO::Delete(dir.File("newdir\\F"));
  FIO::DeleteDir(dir.File("NEWDIR"));
  EXPECT_EQ(FIO::FileResult, 0);
  EXPECT_FALSE(fs::exists(name));
}

// ------------------------------------------------------ CopyFile messages

struct CopyCase {
  const char* name;
  const char* source;       // relative to the temporary directory
  const char* destination;  // likewise
  // Handed to the helper as its last argument; none lets the copy run without a fault.
  const char* fault;
  const char* message;  // followed by the name it reports
  const char* reported;
};

// Googletest finds this function by the type of its argument, so it has to stand in the same
// namespace as CopyCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class CopyFileStops : public testing::TestWithParam<CopyCase> {};

// A failed copy ends its process, so it runs in a helper and is judged by the exit code and the
// two output streams. For the first case the error stream holds "Cannot open file nosuch" between
// two line ends.
TEST_P(CopyFileStops, WithItsMessageAndTheName) {
  const CopyCase& c = GetParam();
  TempDir dir;
  // The source must exist and have content, because the read and write faults can strike only once
  // both files are open.
  WriteText(dir.path() / "src", std::string(5000, 's'));
  const testfiles::Outcome o = testfiles::RunProgram(
      STOP_HELPER, {"copy", c.source, c.destination, c.fault}, {.cwd = dir.path()});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, std::string("\r\n") + c.message + c.reported + "\r\n");
  EXPECT_EQ(o.out, "T2\nT1\n");  // no status line after FatalError
}

// The last argument names each test after its case. Googletest accepts only letters, digits and
// underscores there, and each name may occur once.
INSTANTIATE_TEST_SUITE_P(
    Messages, CopyFileStops,
    testing::Values(CopyCase{"Open", "nosuch", "dst", "none", "Cannot open file ", "nosuch"},
                    CopyCase{"Create", "src", "nodir/dst", "none", "Cannot create file ",
                             "nodir/dst"},
                    CopyCase{"Write", "src", "dst", "shortwrite", "Write error on file ", "dst"},
                    CopyCase{"Read", "src", "dst", "failread", "Read error on file ", "src"}),
    [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST(CopyFileMessage, ALongNameIsCutToFitTheMessage) {
  TempDir dir;
  std::string name(120, 'q');
  const testfiles::Outcome o =
      testfiles::RunProgram(STOP_HELPER, {"copy", name, "dst", "none"}, {.cwd = dir.path()});
  std::string expected = "Cannot open file " + name;
  // The message text has 17 characters, so with the name it would have 137. It is cut to 127,
  // which leaves 110 of the 120 letters; the line ends around it are not counted.
  expected.resize(127);
  EXPECT_EQ(o.err, "\r\n" + expected + "\r\n");
}

// ------------------------------------------------------------ file faults

TEST_F(FileLayer, EveryFileServiceFailsUnderAnArmedFault) {
  WriteText(dir.path() / "f", "content");
  fs::create_directory(dir.path() / "d");
  std::string f = dir.File("f");
  std::string g = dir.File("g");
  std::string d = dir.File("d");
  std::string tempDir = dir.path().string() + "/";
  struct Case {
    const char* service;
    std::function<bool()> succeeds;  // the call and whether it gave success
  };
  // Shared by all the calls through their references: the handle services work on it, and those
  // that open or create a file put their own result into it.
  FIO::Handle h = -1;
  const Case cases[] = {
      {"Create", [&] { return (h = FIO::Create(g)) >= 0; }},
      {"CreateTemp",
       [&] {
         char name[128];
         return (h = FIO::CreateTemp(tempDir, name)) >= 0;
       }},
      {"CreateNew", [&] { return (h = FIO::CreateNew(g)) >= 0; }},
      {"CreateUnique", [&] { return (h = FIO::CreateUnique(g)) >= 0; }},
      {"Open", [&] { return (h = FIO::Open(f, FIO::kRead)) >= 0; }},
      {"Read",
       [&] {
         char b[4];
         FIO::ReadBlock(h, b, 4);
         return FIO::FileResult == 0 && FIO::LastCount == 4;
       }},
      {"Write",
       [&] {
         FIO::WriteBlock(h, "abcd", 4);
         return FIO::FileResult == 0 && FIO::LastCount == 4;
       }},
      {"ReadLarge",
       [&] {
         char b[4];
         FIO::ReadLarge(h, b, 4);
         return FIO::FileResult == 0 && FIO::LargeCount == 4;
       }},
      {"WriteLarge",
       [&] {
         FIO::WriteLarge(h, "abcd", 4);
         return FIO::FileResult == 0 && FIO::LargeCount == 4;
       }},
      {"Seek",
       [&] {
         FIO::Seek(h, 0, FIO::kFromStart);
         return FIO::FileResult == 0;
       }},
      {"Close",
       [&] {
         FIO::Close(h);
         return FIO::FileResult == 0;
       }},
      {"Rename",
       [&] {
         FIO::Rename(f, (f + "2"));
         return FIO::FileResult == 0;
       }},
      {"Replace",
       [&] {
         FIO::Replace(f, (f + "2"));
         return FIO::FileResult == 0;
       }},
      {"Delete",
       [&] {
         FIO::Delete(f);
         return FIO::FileResult == 0;
       }},
      {"CreateDir",
       [&] {
         FIO::CreateDir((d + "2"));
         return FIO::FileResult == 0;
       }},
      {"DeleteDir",
       [&] {
         FIO::DeleteDir(d);
         return FIO::FileResult == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    // The service needs an open handle for the handle operations.
    platform::faults::Disarm();
    // Opened for reading and writing, so the one handle serves every service. This happens while
    // no fault is armed, or the open itself would use it up.
    FIO::Handle open = FIO::Open(f, FIO::kUpdate);
    ASSERT_GE(open, 0);
    h = open;
    // The very next operation fails, whatever its kind, so each service is struck at its first
    // step.
    platform::faults::Arm(Kind::kAny, 1);
    EXPECT_FALSE(c.succeeds());
    EXPECT_TRUE(platform::faults::Fired());
    EXPECT_EQ(FIO::FileResult, -1);
    platform::faults::Disarm();
    // A failed open or create has put -1 into h, so the handle is set again before the second try.
    // That try also shows that a failure does no lasting harm: a Close that failed must leave its
    // handle open.
    h = open;
    EXPECT_TRUE(c.succeeds()) << "and works again once disarmed";
    // Put back what the call changed.
    if (h >= 0 && h != open) FIO::Close(h);
    // After the Close case the handle is closed already, and this second close merely sets
    // FileResult to -1, which the next round does not look at.
    FIO::Close(open);
    if (fs::exists(f + "2")) fs::rename(f + "2", f);
    // The bytes that Write puts into the file are not undone. The later services need only that
    // the file exists and holds at least four bytes.
    if (!fs::exists(f)) WriteText(f, "content");
    if (!fs::exists(d)) fs::create_directory(d);
    // Removing a name that does not exist does nothing, so these two lines can run after every
    // service.
    fs::remove(d + "2");
    fs::remove(g);
  }
}

// Transfers past a 16-bit count: each one operation, which the fault
// switch counts and strikes as a read or write; LastCount is left alone and
// a large write of nothing does not cut the file.
TEST_F(FileLayer, LargeTransfersMoveManyBytesInOneOperation) {
  constexpr uint32_t kBytes = 300000;
  std::vector<uint8_t> bytes(kBytes);
  // Without the second term the pattern would repeat every 256 bytes, and a block copied to the
  // wrong place could go unnoticed. The term shifts it by one every 251 bytes.
  for (uint32_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const FIO::Handle h = FIO::Create(dir.File("big"));
  ASSERT_GE(h, 0);
  // A value that neither transfer would set, to show that the large calls report only through
  // LargeCount.
  FIO::LastCount = 99;
  platform::faults::ResetCount();
  FIO::WriteLarge(h, bytes.data(), kBytes);
  EXPECT_EQ(FIO::FileResult, 0);
  EXPECT_EQ(FIO::LargeCount, kBytes);
  EXPECT_EQ(FIO::LastCount, 99);
  EXPECT_EQ(platform::faults::OperationCount(), 1u);
  FIO::WriteLarge(h, bytes.data(), 0);
  EXPECT_EQ(FIO::FileResult, 0);
  EXPECT_EQ(FIO::LargeCount, 0u);

  std::vector<uint8_t> back(kBytes + 10, 0);
  // From offset 1 only 299999 bytes are left of the 300000 asked for. The read gives those without
  // an error, and the position ends at 300000.
  FIO::Seek(h, 1, FIO::kFromStart);
  FIO::ReadLarge(h, back.data(), kBytes);  // one byte short of the end
  EXPECT_EQ(FIO::FileResult, 0);
  EXPECT_EQ(FIO::LargeCount, kBytes - 1);
  EXPECT_TRUE(std::equal(bytes.begin() + 1, bytes.end(), back.begin()));
  int32_t at = 0;
  FIO::GetPos(h, at);
  EXPECT_EQ(at, static_cast<int32_t>(kBytes));

  FIO::Seek(h, 0, FIO::kFromStart);
  platform::faults::Arm(Kind::kFailedRead, 1);
  FIO::ReadLarge(h, back.data(), kBytes);
  EXPECT_EQ(FIO::FileResult, -1);
  EXPECT_EQ(FIO::LargeCount, 0u);
  // Half of the block, 150000 bytes, is written and FileResult stays 0, so a caller has to compare
  // LargeCount with what it asked for. The bytes fall on the first half of the file, so its length
  // does not change.
  platform::faults::Arm(Kind::kShortWrite, 1);
  FIO::WriteLarge(h, bytes.data(), kBytes);  // a disk that fills up
  EXPECT_EQ(FIO::FileResult, 0);
  EXPECT_EQ(FIO::LargeCount, kBytes / 2);
  platform::faults::Disarm();
  FIO::Close(h);
  EXPECT_EQ(fs::file_size(dir.path() / "big"), kBytes);
}

TEST_F(FileLayer, FaultKindsCountTheirOwnOperations) {
  WriteText(dir.path() / "f", "0123456789");
  FIO::Handle h = FIO::Open(dir.File("f"), FIO::kUpdate);
  ASSERT_GE(h, 0);
  char b[10];

  // The third read fails, and only it.
  platform::faults::Arm(Kind::kFailedRead, 3);
  FIO::WriteBlock(h, "0", 1);  // a write does not count
  FIO::Seek(h, 0, FIO::kFromStart);
  for (int k = 1; k <= 4; ++k) {
    FIO::ReadBlock(h, b, 1);
    EXPECT_EQ(FIO::FileResult, k == 3 ? -1 : 0) << k;
    EXPECT_EQ(FIO::LastCount, k == 3 ? 0 : 1) << k;
  }
  EXPECT_EQ(platform::faults::OperationCount(), 4u);
  EXPECT_TRUE(platform::faults::Fired());

  // A short write moves half the bytes and succeeds, as a full disk does.
  platform::faults::Arm(Kind::kShortWrite, 1);
  // Arming anew clears the mark left by the failed read; otherwise Fired would speak of the
  // earlier fault.
  EXPECT_FALSE(platform::faults::Fired());
  FIO::Seek(h, 0, FIO::kFromStart);
  // Six bytes are asked for and abc is written, so the next write starts at offset 3. It is whole
  // again, since the fault strikes once, and the file begins abcABCDEF.
  FIO::WriteBlock(h, "abcdef", 6);
  EXPECT_EQ(FIO::FileResult, 0);
  EXPECT_EQ(FIO::LastCount, 3);
  FIO::WriteBlock(h, "ABCDEF", 6);
  EXPECT_EQ(FIO::LastCount, 6);

  // Sticky: from the second write on, every write fails.
  platform::faults::Arm(Kind::kFailedWrite, 2, true);
  FIO::WriteBlock(h, "1", 1);
  EXPECT_EQ(FIO::FileResult, 0);
  for (int k = 0; k < 3; ++k) {
    FIO::WriteBlock(h, "2", 1);
    EXPECT_EQ(FIO::FileResult, -1);
  }
  platform::faults::ResetCount();
  EXPECT_EQ(platform::faults::OperationCount(), 0u);

  // Opens and creates fail, reads do not.
  platform::faults::Arm(Kind::kFailedOpen, 1, true);
  EXPECT_EQ(FIO::Open(dir.File("f"), FIO::kRead), -1);
  EXPECT_EQ(FIO::Create(dir.File("g")), -1);
  FIO::Seek(h, 0, FIO::kFromStart);
  FIO::ReadBlock(h, b, 10);
  EXPECT_EQ(FIO::LastCount, 10);
  // The failed open and the failed create are counted, the read is not, because it is of another
  // kind.
  EXPECT_EQ(platform::faults::OperationCount(), 2u);
  platform::faults::Disarm();
  FIO::Close(h);
  // The sum of all the writes that got through: abc from the short one, ABCDEF from the whole one
  // and the 1 written before the lasting fault began.
  EXPECT_EQ(ReadText(dir.path() / "f"), "abcABCDEF1");
  EXPECT_FALSE(fs::exists(dir.path() / "g"));
}

}  // namespace
