// Which share of a batch this run converts: --shard K/N as given, or K and
// N taken from the scheduler that started the run (--shard auto, or
// --shard auto/N with the count given):
//
//   Slurm job array    SLURM_ARRAY_TASK_ID, with SLURM_ARRAY_TASK_MIN and
//                      SLURM_ARRAY_TASK_MAX (and SLURM_ARRAY_TASK_STEP) or
//                      SLURM_ARRAY_TASK_COUNT. K is the task's position in
//                      the array, N the number of its tasks: --array=5-11:3
//                      runs tasks 5, 8 and 11 as shares 1, 2 and 3 of 3.
//   Kubernetes         JOB_COMPLETION_INDEX, from 0, as share index + 1;
//   indexed Job        N from --shard auto/N, else VORCONVERT_SHARDS.
//
// A count given with a Slurm array must be the array's. Task ids that are
// not evenly spaced (--array=1,4,9) cannot be told apart from a gap, and
// are refused. Whatever gives K and N, InShard (Inputs.h) deals out the
// pages, so every source splits a batch the same way.

#ifndef TIFF2VOR_TOOLS_VORCONVERT_SHARDS_H_
#define TIFF2VOR_TOOLS_VORCONVERT_SHARDS_H_

#include <cstdint>
#include <map>
#include <string>

namespace vorconvert {

// The variables --shard auto reads, by name; a name missing from the map
// is unset.
using Environment = std::map<std::string, std::string>;

// Every variable ChooseShard may read, for building its Environment.
extern const char* const kShardVariables[];
extern const size_t kShardVariableCount;

struct ShardChoice {
  uint32_t k = 1;  // share k of n, 1 <= k <= n
  uint32_t n = 1;
  std::string error;  // when not empty: a usage error, and k and n mean nothing
};

// The share that --shard text gives in environment env: text is K/N, auto
// or auto/N. The error names the option's forms, or for auto the
// variables it looked for and what was wrong with them.
ShardChoice ChooseShard(const std::string& text, const Environment& env);

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_SHARDS_H_
