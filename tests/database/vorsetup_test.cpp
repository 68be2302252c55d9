// vorsetup as a user meets it, run as a real process (its help, version and
// usage errors are in the companion programs' table): create making the
// folder and refusing what ZV cannot hold, set-temp's refusals, and check
// finding each problem the converter would meet, one line each, or saying
// that the setup is ready.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "database/Database.h"
#include "tests/common/Programs.h"
#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testfiles::Outcome;
using testfiles::RunOptions;
using testfiles::TempDir;

Outcome Vorsetup(const std::vector<std::string>& args, RunOptions options = {}) {
  return testfiles::RunProgram(VORSETUP_EXE, args, options);
}

// The lines of a text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class DatabaseVorsetup : public ::testing::Test {
 protected:
  // A product folder made by the tool, named in lower case.
  std::string MakeProduct(const std::string& name = "zv") {
    const std::string dir = work_.File(name);
    EXPECT_EQ(Vorsetup({"create", dir}).code, 0);
    return dir;
  }
  TempDir work_;
};

TEST_F(DatabaseVorsetup, CreateMakesTheFolderAndRefusesWhatZvCannotHold) {
  // Missing parents are made, as mkdir -p makes them.
  const std::string deep = work_.File("a/b/zv");
  Outcome r = Vorsetup({"create", deep});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "vorsetup: created " + deep + "/Install.DB\n");
  EXPECT_TRUE(fs::is_regular_file(deep + "/Install.DB"));
  EXPECT_TRUE(fs::is_directory(deep + "/TEMP"));
  r = Vorsetup({"check", deep});
  EXPECT_EQ(r.code, 0) << r.out;

  // A relative name is measured as ZV will hold it: from the root.
  const std::string tooLong = "a-folder-name-too-long-for-zv";
  const struct {
    const char* what;
    std::string dir;
    std::string message;
  } refusals[] = {
      {"too long", work_.File(tooLong), "more than the 28"},
      {"too long once made absolute", tooLong, "more than the 28"},
      {"beyond printable ASCII", work_.File("z\xc3\xa9"), "characters the setup cannot keep"},
  };
  for (const auto& c : refusals) {
    r = Vorsetup({"create", c.dir}, {.cwd = work_.path()});
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_TRUE(Has(r.err, c.message)) << c.what << ": " << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what;
  }
  EXPECT_FALSE(fs::exists(work_.File(tooLong))) << "nothing is made for a refused folder";

  // A folder that cannot be made names itself and the reason.
  testfiles::WriteFile(work_ / "file", {'x'});
  r = Vorsetup({"create", work_.File("file/zv")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "vorsetup: cannot create folder " + work_.File("file/zv") + ": Not a directory\n");
}

// A folder too long for ZV is refused with the commands that make it
// through a short link of the user's own; run as a shell runs them (with a
// link of this test's own in place of the one named, which another run may
// hold), they make a setup that is ready.
TEST_F(DatabaseVorsetup, CreateOfAFolderTooLongForZvAdvisesALinkThatWorks) {
  const std::string dir = work_.File(std::string(30, 'l') + "/zv");
  const Outcome r = Vorsetup({"create", dir});
  EXPECT_EQ(r.code, 1);
  const std::string link = "/tmp/ZV-" + std::to_string(geteuid());
  const std::string commands =
      "mkdir -p " + dir + " && ln -sT " + dir + " " + link + " && vorsetup create " + link;
  const std::string advice = "; make it with " + commands + ", then export ZV=" + link +
                             " (vorconvert --zv takes the folder as it is)\n";
  ASSERT_TRUE(r.err.ends_with(advice)) << r.err;
  EXPECT_FALSE(fs::exists(dir));

  const std::string mine = "/tmp/ZVTEST" + std::to_string(getpid());
  std::string run = commands;
  for (size_t at; (at = run.find(link)) != std::string::npos;) run.replace(at, link.size(), mine);
  run.replace(run.find("vorsetup "), 9, std::string(VORSETUP_EXE) + " ");
  const Outcome made = testfiles::RunProgram("/bin/sh", {"-c", run});
  EXPECT_EQ(made.code, 0) << run << ": " << made.err;
  const Outcome checked = Vorsetup({"check"}, {.setEnv = {"ZV=" + mine}});
  std::error_code ignored;
  fs::remove(mine, ignored);
  EXPECT_EQ(checked.out, "setup is ready\n");
  EXPECT_TRUE(fs::is_regular_file(dir + "/Install.DB"));
}

TEST_F(DatabaseVorsetup, SetTempRefusesNamesOutsideTheProductFolder) {
  const std::string product = MakeProduct();
  const testfiles::Bytes before = testfiles::ReadFile(product + "/Install.DB");
  const struct {
    const char* what;
    std::string name;
    std::string message;
  } cases[] = {
      {"absolute", "/tmp/t", "must be relative"},
      {"absolute, DOS-style", "\\tmp\\t", "must be relative"},
      {"climbing out", "../t", "must not climb out"},
      {"climbing out further in", "a\\..\\..\\t", "must not climb out"},
      {"beyond printable ASCII", "t\xc3\xa9", "characters the setup cannot keep"},
      {"a control character", "t\tx", "characters the setup cannot keep"},
      {"too long for the field", std::string(30, 't'), "the 40-character field leaves"},
      {"empty", "", "the name is empty"},
  };
  for (const auto& c : cases) {
    const Outcome r = Vorsetup({"set-temp", product, c.name});
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_TRUE(Has(r.err, c.message)) << c.what << ": " << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << c.what << ": " << r.err;
  }
  EXPECT_EQ(testfiles::ReadFile(product + "/Install.DB"), before) << "the setup is unchanged";
  EXPECT_EQ(testfiles::List(product), (std::vector<std::string>{"Install.DB", "TEMP"}));

  // A name inside is taken, its folders made.
  const Outcome r = Vorsetup({"set-temp", product, "work/tmp"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "vorsetup: TempDirectory of " + product + "/Install.DB is now work/tmp/\n");
  EXPECT_TRUE(fs::is_directory(product + "/work/tmp"));
  EXPECT_EQ(Vorsetup({"check", product}).out, "setup is ready\n");
}

TEST_F(DatabaseVorsetup, CheckFindsEachProblem) {
  const std::string product = MakeProduct();
  const auto withSetup = [&](const std::string& name) {
    const std::string dir = work_.File(name);
    fs::create_directories(dir + "/TEMP");
    fs::copy_file(product + "/Install.DB", dir + "/Install.DB");
    return dir;
  };
  const std::string noTemp = withSetup("nt");
  fs::remove(noTemp + "/TEMP");
  const std::string damaged = withSetup("dm");
  testfiles::Bytes cut = testfiles::ReadFile(damaged + "/Install.DB");
  cut.resize(cut.size() - 5);  // into the map
  testfiles::WriteFile(damaged + "/Install.DB", cut);
  const std::string stamped = withSetup("st");
  ASSERT_EQ(Database::StampSchemaVersion(stamped + "/Install.DB", "[QXINST]", "2.24", "2.25"), 0);
  const std::string empty = work_.File("em");
  fs::create_directory(empty);
  const std::string longer = withSetup("a-product-folder-name");  // over 28 in all

  const struct {
    const char* what;
    std::vector<std::string> args;
    RunOptions options;
    std::string message;
  } cases[] = {
      {"ZV unset", {"check"}, {.unsetEnv = {"ZV", "zv"}}, "ZV is not set; export ZV="},
      {"ZV empty", {"check"}, {.setEnv = {"ZV="}}, "ZV is not set"},
      {"ZV relative",
       {"check"},
       {.cwd = work_.path(), .setEnv = {"ZV=zv"}},
       "ZV=zv is relative: the converter would look for it from the folder it runs in; export "
       "ZV=" +
           product},
      {"too long", {"check", longer}, {}, "characters, more than the 28"},
      {"no Install.DB",
       {"check", empty},
       {},
       "no Install.DB in " + empty + "; make one with vorsetup create " + empty},
      {"damaged Install.DB", {"check", damaged}, {}, damaged + "/Install.DB is damaged"},
      {"another schema version", {"check", stamped}, {}, "version 2.25, not [QXINST] 2.24"},
      {"no temporary folder",
       {"check", noTemp},
       {},
       "the temporary folder " + noTemp +
           "/TEMP/ is missing (No such file or directory); make "
           "it with vorsetup set-temp " +
           noTemp + " TEMP/"},
  };
  for (const auto& c : cases) {
    const Outcome r = Vorsetup(c.args, c.options);
    EXPECT_EQ(r.code, 1) << c.what << ": " << r.out;
    EXPECT_TRUE(Has(r.out, c.message)) << c.what << ": " << r.out;
    for (const std::string& line : Lines(r.out)) {
      EXPECT_EQ(line.rfind("vorsetup: ", 0), 0u) << c.what << ": one line a problem: " << r.out;
    }
    EXPECT_FALSE(Has(r.out, "ready")) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }

  // The folder ZV names, in another letter case, as the converter finds it.
  for (const std::string& zv : {product, work_.File("ZV")}) {
    const Outcome r = Vorsetup({"check"}, {.setEnv = {"ZV=" + zv}});
    EXPECT_EQ(r.code, 0) << zv << ": " << r.out;
    EXPECT_EQ(r.out, "setup is ready\n") << zv;
  }
  // A name that fits with one product folder but not with a longer one.
  ASSERT_EQ(Vorsetup({"set-temp", product, std::string(19, 't')}).code, 0);
  const std::string moved = withSetup("zvx");
  const Outcome r = Vorsetup({"check", moved});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.out, "the name field at 2225 (TempDirectory) becomes")) << r.out;
}

// A temporary folder the converter may not write: by its permissions, or
// for the superuser by a read-only mount.
TEST_F(DatabaseVorsetup, CheckFindsAnUnwritableTemporaryFolder) {
  const std::string product = MakeProduct();
  const std::string temp = product + "/TEMP";
  const std::optional<testfiles::ReadOnlyOutcome> r =
      testfiles::RunWithReadOnly(VORSETUP_EXE, {"check", product}, {temp});
  if (!r) GTEST_SKIP() << "this user writes through permissions, and no mount namespace is made";
  EXPECT_EQ(r->outcome.code, 1) << r->outcome.out << r->outcome.err;
  EXPECT_TRUE(Has(r->outcome.out, "the converter cannot make files in the temporary folder " +
                                      temp + "/ (" + r->reason + "); "))
      << r->outcome.out << r->outcome.err;
  EXPECT_TRUE(Has(r->outcome.out, "let this user write there")) << r->outcome.out;
}

}  // namespace
