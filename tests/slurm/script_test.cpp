// slurm-batch.sh without a cluster: its usage errors, which stop it before
// anything is submitted, and its two job steps run as Slurm would run them
// (the array's task with the array's variables, the merge after it),
// including a task that did not finish.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Version.h"
#include "tests/common/Programs.h"
#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One call of the script and its answer. The texts out and err are looked for as parts of the
// output, so a case can give just the telling words.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  int code;
  const char* out;
  const char* err;
};

// GoogleTest finds this by its name and prints the case's name in messages, instead of the bytes
// of the struct.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class SlurmBatchUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(SlurmBatchUsage, AnswersBeforeSubmittingAnything) {
  const UsageCase& c = GetParam();
  testfiles::TempDir work;
  testfiles::RunOptions options;
  options.cwd = work.path();
  // An sbatch that would be run shows in the folder.
  options.setEnv = {"PATH=" + work.path().string() + ":/usr/bin:/bin"};
  // When the tests themselves run inside a Slurm array job these would be inherited, and the case
  // of a task outside an array would no longer be outside one.
  options.unsetEnv = {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_MIN"};
  testfiles::WriteText(work / "sbatch", "#!/bin/sh\ntouch sbatch-ran\n");
  fs::permissions(work / "sbatch", fs::perms::owner_all);
  const testfiles::Outcome o = testfiles::RunProgram(SLURM_BATCH_SH, c.args, options);
  EXPECT_EQ(o.code, c.code) << o.err;
  EXPECT_TRUE(Has(o.out, c.out)) << o.out;
  EXPECT_TRUE(Has(o.err, c.err)) << o.err;
  EXPECT_FALSE(fs::exists(work / "sbatch-ran"));
}

// Help and version exit with 0; each of the other cases is a usage error and exits with 2.
const UsageCase kUsage[] = {
    {"Help", {"--help"}, 0, "Usage: slurm-batch.sh [--tasks N] [--report-dir DIR] [--wait]", ""},
    {"Version", {"--version"}, 0, "slurm-batch.sh " TIFF2VOR_VERSION "\n", ""},
    {"NoInput",
     {"--tasks", "2", "--"},
     2,
     "",
     "slurm-batch.sh: no INPUT: give the vorconvert options and INPUTs after --\n"
     "Run 'slurm-batch.sh --help' for more information.\n"},
    {"TasksZero", {"--tasks", "0", "--", "x.tif"}, 2, "", "--tasks takes a count of 1 or more"},
    {"TasksWord", {"--tasks=many", "--", "x.tif"}, 2, "", "not 'many'"},
    {"TasksWithoutValue", {"--tasks"}, 2, "", "slurm-batch.sh: --tasks needs a value"},
    {"OwnArray", {"--array=1-3", "--", "x.tif"}, 2, "", "--array=1-3 is set here"},
    {"OwnDependency", {"-d", "afterok:1", "--", "x.tif"}, 2, "", "-d is set here"},
    {"ShardGiven",
     {"--", "--shard", "1/2", "x.tif"},
     2,
     "",
     "--shard is set for each task ('--shard auto', '--report DIR/report-K.jsonl')"},
    {"ReportGiven", {"--", "--report=r.jsonl", "x.tif"}, 2, "", "--report=r.jsonl is set"},
    {"NoVorconvert",
     {"--vorconvert", "/nonexistent/vorconvert", "--", "x.tif"},
     2,
     "",
     "/nonexistent/vorconvert is not a program"},
    {"PercentInReportFolder",
     {"--report-dir", "r%j", "--", "x.tif"},
     2,
     "",
     "the report folder's path may not hold %"},
    {"TaskOutsideAnArray",
     {"--share-task", "/bin/true", ".", "--", "x.tif"},
     2,
     "",
     "slurm-batch.sh: --share-task runs as a task of a Slurm job array\n"},
    {"MergeOfNoTasks",
     {"--merge-task", "/bin/true", ".", "0"},
     2,
     "",
     "slurm-batch.sh: --merge-task takes a count of tasks\n"},
};

// The names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Script, SlurmBatchUsage, testing::ValuesIn(kUsage),
                         [](const testing::TestParamInfo<UsageCase>& i) { return i.param.name; });

// The steps as the jobs run them: three tasks of --array=1-3, of which the
// second did not finish, then the merge.
TEST(SlurmBatchSteps, MergeNamesATaskThatDidNotFinish) {
  testfiles::TempDir product;
  ASSERT_TRUE(testfiles::MakeProductDir(product.path()));
  testfiles::TempDir work;
  // Three small pages, one for each task, with seeds 1 to 3.
  for (int i = 0; i < 3; ++i) {
    const testfiles::Outcome made = testfiles::RunProgram(
        SAMPLEPAGE_EXE, {(work / ("p" + std::to_string(i) + ".tif")).string(), "--width", "120",
                         "--length", "40", "--seed", std::to_string(i + 1)});
    ASSERT_EQ(made.code, 0) << made.err;
  }
  // The steps are called here without the submission that comes before them in a real batch, so
  // the test makes the report folder itself.
  fs::create_directories(work / "reports");
  const std::string reports = (work / "reports").string();
  // Runs one share with the variables Slurm sets for a task of --array=1-3. All tasks get the same
  // three inputs; only the task id differs, and it decides which pages are converted.
  auto task = [&](int id) {
    testfiles::RunOptions options;
    options.cwd = work.path();
    options.setEnv = {"ZV=" + product.path().string(), "SLURM_ARRAY_TASK_ID=" + std::to_string(id),
                      "SLURM_ARRAY_TASK_MIN=1",        "SLURM_ARRAY_TASK_MAX=3",
                      "SLURM_ARRAY_TASK_STEP=1",       "SLURM_ARRAY_TASK_COUNT=3"};
    return testfiles::RunProgram(SLURM_BATCH_SH,
                                 {"--share-task", VORCONVERT_EXE, reports, "--", "-q", "-o", "out",
                                  "p0.tif", "p1.tif", "p2.tif"},
                                 options);
  };
  EXPECT_EQ(task(1).code, 0);
  EXPECT_EQ(task(3).code, 0);
  // The status file is written when a task ends, which is how the merge tells a finished task from
  // one that was stopped.
  EXPECT_EQ(testfiles::ReadText(work / "reports" / "report-1.exit"), "0\n");
  // Tasks 1 and 3 took the first and third input; p1 is missing because its task has not run.
  EXPECT_EQ(testfiles::List(work / "out"), (std::vector<std::string>{"p0.pic", "p2.pic"}));

  // Task 2 wrote part of its report and was killed before its status.
  testfiles::WriteText(work / "reports" / "report-2.jsonl", "");
  testfiles::RunOptions options;
  options.cwd = work.path();
  const testfiles::Outcome merge = testfiles::RunProgram(
      SLURM_BATCH_SH, {"--merge-task", VORCONVERT_EXE, reports, "3"}, options);
  // No page failed, but the missing status of task 2 alone makes the merge exit with 1.
  EXPECT_EQ(merge.code, 1);
  EXPECT_TRUE(Has(merge.err, "slurm-batch.sh: task 2 of 3 did not finish\n")) << merge.err;
  // The empty report still counts as one of the 3 but adds no page.
  EXPECT_TRUE(
      Has(merge.err, "vorconvert: 2 converted, 0 skipped, 0 refused, 0 failed in 3 reports"))
      << merge.err;
  // The merged report is written even though a task is missing, and no status file is made up for
  // task 2.
  EXPECT_EQ(testfiles::List(work / "reports"),
            (std::vector<std::string>{"report-1.exit", "report-1.jsonl", "report-2.jsonl",
                                      "report-3.exit", "report-3.jsonl", "report.jsonl"}));

  // When every task finished, the merge's status is the batch's.
  EXPECT_EQ(task(2).code, 0);
  // The second merge runs in the same folder, over the report.jsonl of the first.
  const testfiles::Outcome again = testfiles::RunProgram(
      SLURM_BATCH_SH, {"--merge-task", VORCONVERT_EXE, reports, "3"}, options);
  EXPECT_EQ(again.code, 0) << again.err;
  // Compared whole, not as a part, so a leftover line about an unfinished task would fail here.
  EXPECT_EQ(again.err, "vorconvert: 3 converted, 0 skipped, 0 refused, 0 failed in 3 reports\n");
}

}  // namespace
