// Shares of a batch from --shard K/N, from Slurm job arrays of any start
// and step, and from Kubernetes indexed Jobs; every refused form and
// environment named in its message. The program's own reading of the
// environment is checked end to end at the bottom.

#include "tools/vorconvert/Shards.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/vorconvert/VorconvertTestKit.h"
#include "tools/vorconvert/Inputs.h"

namespace {

using vorconvert::ChooseShard;
using vorconvert::Environment;
using vorconvert::ShardChoice;

// The variables Slurm sets in the task id of an array first-last:step
// (sbatch --array), as a running task sees them.
Environment SlurmTask(uint32_t id, uint32_t first, uint32_t last, uint32_t step) {
  // The count is worked out from the range, so 5 to 11 by 3 gives (11 - 5) / 3 + 1 = 3 tasks. The
  // arithmetic is unsigned and divides by step, so step must not be 0 and last must not be below
  // first; cases that need such values overwrite a variable afterwards. The id is not checked
  // against the range, which lets the refused cases build tasks that lie outside their own array.
  return {{"SLURM_ARRAY_TASK_ID", std::to_string(id)},
          {"SLURM_ARRAY_TASK_MIN", std::to_string(first)},
          {"SLURM_ARRAY_TASK_MAX", std::to_string(last)},
          {"SLURM_ARRAY_TASK_STEP", std::to_string(step)},
          {"SLURM_ARRAY_TASK_COUNT", std::to_string((last - first) / step + 1)},
          {"SLURM_JOB_ID", "77"}};
}

// A choice that must succeed: text is the value of --shard, and env stands in for the whole
// environment, so the variables of the process running the tests play no part.
struct Good {
  const char* name;
  std::string text;
  Environment env;
  // The expected share and count, with k running from 1 to n even where the scheduler's own ids
  // start at 0.
  uint32_t k, n;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the bytes of the struct.
void PrintTo(const Good& c, std::ostream* os) { *os << c.name; }

class ShardFound : public testing::TestWithParam<Good> {};

TEST_P(ShardFound, GivesTheShareAndItsCount) {
  const Good& c = GetParam();
  const ShardChoice got = ChooseShard(c.text, c.env);
  // An empty error is how a choice reports success.
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.k, c.k);
  EXPECT_EQ(got.n, c.n);
}

// For an array the share is (id - min) / step + 1: task 8 of 5 to 11 by 3 is (8 - 5) / 3 + 1 = 2,
// of 3. A missing variable is made up for by the others: 0 to 30 with a count of 4 and no step
// means steps of 30 / 3 = 10, so task 20 is share 3; with neither step nor count the step is 1. A
// Kubernetes index counts from 0, so index 5 is share 6.
const Good kGood[] = {
    {"GivenOnTheCommandLine", "3/7", {}, 3, 7},
    {"GivenBeatsTheEnvironment", "2/2", SlurmTask(5, 1, 8, 1), 2, 2},
    {"ArrayFromOneFirst", "auto", SlurmTask(1, 1, 4, 1), 1, 4},
    {"ArrayFromOneLast", "auto", SlurmTask(4, 1, 4, 1), 4, 4},
    {"ArrayFromZero", "auto", SlurmTask(0, 0, 3, 1), 1, 4},
    {"ArrayFromZeroLast", "auto", SlurmTask(3, 0, 3, 1), 4, 4},
    {"ArrayFromFive", "auto", SlurmTask(7, 5, 9, 1), 3, 5},
    {"ArrayWithAStep", "auto", SlurmTask(8, 5, 11, 3), 2, 3},
    {"ArrayWithAStepLast", "auto", SlurmTask(11, 5, 11, 3), 3, 3},
    {"ArrayOfOneTask", "auto", SlurmTask(6, 6, 6, 1), 1, 1},
    {"ArrayCountMatchesTheOneGiven", "auto/3", SlurmTask(2, 0, 4, 2), 2, 3},
    {"ArrayCountMatchesTheVariable", "auto",
     [] {
       // For an array VORCONVERT_SHARDS is not needed to find the count, but when set it has to
       // agree with it: here both say 3.
       Environment e = SlurmTask(2, 1, 3, 1);
       e["VORCONVERT_SHARDS"] = "3";
       return e;
     }(),
     2, 3},
    {"ArrayWithoutMaxUsesTheCount",
     "auto",
     {{"SLURM_ARRAY_TASK_ID", "12"},
      {"SLURM_ARRAY_TASK_MIN", "10"},
      {"SLURM_ARRAY_TASK_STEP", "2"},
      {"SLURM_ARRAY_TASK_COUNT", "4"}},
     2,
     4},
    {"ArrayWithoutStepOrCountIsContiguous",
     "auto",
     {{"SLURM_ARRAY_TASK_ID", "12"},
      {"SLURM_ARRAY_TASK_MIN", "10"},
      {"SLURM_ARRAY_TASK_MAX", "13"}},
     3,
     4},
    {"ArrayWithoutStepSpacedByTheCount",
     "auto",
     {{"SLURM_ARRAY_TASK_ID", "20"},
      {"SLURM_ARRAY_TASK_MIN", "0"},
      {"SLURM_ARRAY_TASK_MAX", "30"},
      {"SLURM_ARRAY_TASK_COUNT", "4"}},
     3,
     4},
    {"IndexedJobFirst", "auto/4", {{"JOB_COMPLETION_INDEX", "0"}}, 1, 4},
    {"IndexedJobLast", "auto/4", {{"JOB_COMPLETION_INDEX", "3"}}, 4, 4},
    {"IndexedJobCountFromTheVariable",
     "auto",
     {{"JOB_COMPLETION_INDEX", "5"}, {"VORCONVERT_SHARDS", "6"}},
     6,
     6},
    {"IndexedJobCommandLineBeforeTheVariable",
     "auto/8",
     {{"JOB_COMPLETION_INDEX", "5"}, {"VORCONVERT_SHARDS", "6"}},
     6,
     8},
};

INSTANTIATE_TEST_SUITE_P(Shards, ShardFound, testing::ValuesIn(kGood),
                         [](const testing::TestParamInfo<Good>& i) { return i.param.name; });

// A choice that must be refused, with the same inputs as Good but a message in place of the share.
struct Bad {
  const char* name;
  std::string text;
  Environment env;
  const char* error;  // part of the message
};

void PrintTo(const Bad& c, std::ostream* os) { *os << c.name; }

class ShardRefused : public testing::TestWithParam<Bad> {};

TEST_P(ShardRefused, SaysWhatIsWrong) {
  const Bad& c = GetParam();
  const ShardChoice got = ChooseShard(c.text, c.env);
  // The search also fails when the choice wrongly succeeds, as an empty error contains none of the
  // expected texts. The share and count of a refused choice are not looked at.
  EXPECT_NE(got.error.find(c.error), std::string::npos) << got.error;
}

// Takes the environment by value and returns it, so calls can be nested inside the table. A
// variable already there is overwritten.
Environment With(Environment e, const std::string& name, const std::string& value) {
  e[name] = value;
  return e;
}

Environment Without(Environment e, const std::string& name) {
  e.erase(name);
  return e;
}

// The three ids that are no task fail for different reasons. With 5 to 11 by 3, id 7 is 2 past the
// start and so between steps; 14 is on a step (5 + 3 * 3) but past the end; 4 is below the start,
// where an unsigned 4 - 5 wraps to a multiple of 3, so a test of the step alone would pass it. In
// BothSchedulers the two variables would even agree on share 1 of 4, and the choice is still
// refused.
const Bad kBad[] = {
    {"KBeyondN", "4/3", {}, "--shard takes K/N with 1 <= K <= N, auto or auto/N, not 4/3"},
    {"KZero", "0/3", {}, "--shard takes K/N"},
    {"NoSlash", "3", {}, "--shard takes K/N"},
    {"Signed", "+1/3", {}, "--shard takes K/N"},
    {"Word", "half", {}, "--shard takes K/N"},
    {"AutoOfZero", "auto/0", {{"JOB_COMPLETION_INDEX", "0"}}, "not auto/0"},
    {"AutoOfAWord", "auto/x", {{"JOB_COMPLETION_INDEX", "0"}}, "not auto/x"},
    {"AutoTrailingSlash", "auto/", {{"JOB_COMPLETION_INDEX", "0"}}, "not auto/"},
    {"NothingInTheEnvironment",
     "auto",
     {{"SLURM_JOB_ID", "77"}},
     "--shard auto found no share in the environment: it looks for SLURM_ARRAY_TASK_ID (a Slurm "
     "job array, with SLURM_ARRAY_TASK_MIN and SLURM_ARRAY_TASK_MAX or SLURM_ARRAY_TASK_COUNT) "
     "and JOB_COMPLETION_INDEX (a Kubernetes indexed Job, with --shard auto/N or "
     "VORCONVERT_SHARDS)"},
    {"BothSchedulers", "auto/4", With(SlurmTask(1, 1, 4, 1), "JOB_COMPLETION_INDEX", "0"),
     "found both SLURM_ARRAY_TASK_ID and JOB_COMPLETION_INDEX"},
    {"ArrayIdNotANumber", "auto", With(SlurmTask(1, 1, 4, 1), "SLURM_ARRAY_TASK_ID", "1a"),
     "SLURM_ARRAY_TASK_ID is not a number: '1a'"},
    {"ArrayMinMissing", "auto", Without(SlurmTask(1, 1, 4, 1), "SLURM_ARRAY_TASK_MIN"),
     "--shard auto needs SLURM_ARRAY_TASK_MIN beside SLURM_ARRAY_TASK_ID"},
    {"ArrayMaxAndCountMissing", "auto",
     Without(Without(SlurmTask(1, 1, 4, 1), "SLURM_ARRAY_TASK_MAX"), "SLURM_ARRAY_TASK_COUNT"),
     "needs SLURM_ARRAY_TASK_MAX or SLURM_ARRAY_TASK_COUNT"},
    {"ArrayStepZero", "auto", With(SlurmTask(1, 1, 4, 1), "SLURM_ARRAY_TASK_STEP", "0"),
     "do not describe an array"},
    {"ArrayMaxBelowMin", "auto", With(SlurmTask(4, 4, 4, 1), "SLURM_ARRAY_TASK_MAX", "3"),
     "do not describe an array"},
    // --array=1,4,9: Slurm gives the step 1 and the count 3.
    {"ArrayOfAList",
     "auto",
     {{"SLURM_ARRAY_TASK_ID", "4"},
      {"SLURM_ARRAY_TASK_MIN", "1"},
      {"SLURM_ARRAY_TASK_MAX", "9"},
      {"SLURM_ARRAY_TASK_STEP", "1"},
      {"SLURM_ARRAY_TASK_COUNT", "3"}},
     "the Slurm array's task ids 1 to 9 are not evenly spaced (3 tasks)"},
    {"ArrayIdOffTheStep", "auto", SlurmTask(7, 5, 11, 3), "SLURM_ARRAY_TASK_ID 7 is not a task"},
    {"ArrayIdBelowMin", "auto", SlurmTask(4, 5, 11, 3), "SLURM_ARRAY_TASK_ID 4 is not a task"},
    {"ArrayIdAboveMax", "auto", SlurmTask(14, 5, 11, 3), "SLURM_ARRAY_TASK_ID 14 is not a task"},
    {"ArrayCountOtherThanGiven", "auto/5", SlurmTask(1, 1, 4, 1),
     "--shard auto/5 does not match the Slurm array's 4 tasks"},
    {"ArrayCountOtherThanTheVariable", "auto",
     With(SlurmTask(1, 1, 4, 1), "VORCONVERT_SHARDS", "3"),
     "VORCONVERT_SHARDS=3 does not match the Slurm array's 4 tasks"},
    {"IndexedJobWithoutCount",
     "auto",
     {{"JOB_COMPLETION_INDEX", "0"}},
     "--shard auto found JOB_COMPLETION_INDEX but no count of shares: give --shard auto/N or "
     "VORCONVERT_SHARDS"},
    {"IndexedJobBeyondTheCount",
     "auto/4",
     {{"JOB_COMPLETION_INDEX", "4"}},
     "JOB_COMPLETION_INDEX 4 is beyond the 4 shares of --shard auto/4 (indexes run from 0)"},
    {"IndexedJobIndexNegative",
     "auto/4",
     {{"JOB_COMPLETION_INDEX", "-1"}},
     "JOB_COMPLETION_INDEX is not a number: '-1'"},
    {"SharesVariableZero",
     "auto",
     {{"JOB_COMPLETION_INDEX", "0"}, {"VORCONVERT_SHARDS", "0"}},
     "VORCONVERT_SHARDS must be a count of 1 or more, not '0'"},
};

INSTANTIATE_TEST_SUITE_P(Shards, ShardRefused, testing::ValuesIn(kBad),
                         [](const testing::TestParamInfo<Bad>& i) { return i.param.name; });

// Every task of an array, whatever its start and step, takes a share of
// its own, and together they deal out each page once, as K/N does.
TEST(Shards, EveryTaskOfAnArrayTakesItsOwnShare) {
  struct Array {
    // Both ends are inclusive, and last has to be an id that the steps reach.
    uint32_t first, last, step;
  };
  for (const Array& a : {Array{0, 6, 1}, Array{5, 9, 1}, Array{1, 13, 4}, Array{100, 112, 6}}) {
    // The set drops repeats, so two tasks given the same share show up as too few shares; the
    // multiset keeps them, so a page dealt out twice is counted twice.
    std::set<uint32_t> shares;
    std::multiset<uint64_t> pages;
    for (uint32_t id = a.first; id <= a.last; id += a.step) {
      const ShardChoice c = ChooseShard("auto", SlurmTask(id, a.first, a.last, a.step));
      ASSERT_EQ(c.error, "") << id;
      shares.insert(c.k);
      for (uint64_t page = 0; page < 50; ++page) {
        if (vorconvert::InShard(page, c.k, c.n)) pages.insert(page);
      }
    }
    const uint32_t tasks = (a.last - a.first) / a.step + 1;
    EXPECT_EQ(shares.size(), tasks);
    // With shares counted from 1, as many different ones as tasks and a greatest equal to that
    // number leave no gap.
    EXPECT_EQ(*shares.rbegin(), tasks);
    EXPECT_EQ(pages.size(), 50u);
    // Needed beside the total: one page missed and another taken twice would still add up to 50,
    // but only 49 would be different.
    EXPECT_EQ(std::set<uint64_t>(pages.begin(), pages.end()).size(), 50u);
  }
}

// The program reads the scheduler's variables from its own environment and
// stops with a usage error naming them.
TEST(Shards, ProgramTakesItsShareFromTheEnvironment) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(vorconvert_kit::SamplePage(work / ("p" + std::to_string(i) + ".tif"), 120, 50, i + 1));
  }
  // The runs share one working folder and one output folder, so pictures from earlier runs stay
  // and the expected trees below build up in order.
  auto run = [&](std::vector<std::string> env, const std::string& shard) {
    testfiles::RunOptions options;
    options.cwd = work.path();
    options.setEnv = std::move(env);
    options.setEnv.push_back("ZV=" + product.zv());
    // Clears the scheduler variables the tests may themselves have been started with, for instance
    // inside a Slurm job; otherwise the last run could find a share. The names given in env can be
    // among them, so this relies on the values set above outlasting the unsetting.
    options.unsetEnv.assign(vorconvert::kShardVariables,
                            vorconvert::kShardVariables + vorconvert::kShardVariableCount);
    return testfiles::RunProgram(
        vorconvert_kit::Vorconvert(), {"-q", "--shard", shard, "-o", "out", "p0.tif", "p1.tif", "p2.tif"},
        options);
  };
  // Task 9 of --array=5-9:2 is share 3 of 3: the third page only.
  testfiles::Outcome o =
      run({"SLURM_ARRAY_TASK_ID=9", "SLURM_ARRAY_TASK_MIN=5", "SLURM_ARRAY_TASK_MAX=9",
           "SLURM_ARRAY_TASK_STEP=2", "SLURM_ARRAY_TASK_COUNT=3"},
          "auto");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(vorconvert_kit::Tree(work / "out"), std::vector<std::string>{"p2.pic"});
  o = run({"JOB_COMPLETION_INDEX=0", "VORCONVERT_SHARDS=3"}, "auto");
  EXPECT_EQ(o.code, 0) << o.err;
  // Index 0 of 3 is share 1, the first page; p2.pic is left from the run before.
  EXPECT_EQ(vorconvert_kit::Tree(work / "out"), (std::vector<std::string>{"p0.pic", "p2.pic"}));
  o = run({}, "auto");
  // The usage error's exit code.
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find("vorconvert: --shard auto found no share in the environment: it looks for "
                       "SLURM_ARRAY_TASK_ID"),
            std::string::npos)
      << o.err;
  // The refused run converted nothing: the tree is the same as after the second run.
  EXPECT_EQ(vorconvert_kit::Tree(work / "out"), (std::vector<std::string>{"p0.pic", "p2.pic"}));
}

}  // namespace
