/*
 * Turns the text of --shard into share k of n, working from its arguments alone: the environment
 * comes in as a map. ChooseShard settles K/N by itself; for auto it first finds the count, if one
 * is given, then lets FromSlurm or FromIndexedJob work out the share, depending on which
 * scheduler's variable is present. A failure travels back as a ShardChoice with its error filled
 * in, so callers must look at error before they use k and n.
 */
#include "tools/vorconvert/Shards.h"

#include <optional>
#include <utility>

namespace vorconvert {

namespace {

constexpr const char* kTaskId = "SLURM_ARRAY_TASK_ID";
constexpr const char* kTaskMin = "SLURM_ARRAY_TASK_MIN";
constexpr const char* kTaskMax = "SLURM_ARRAY_TASK_MAX";
constexpr const char* kTaskStep = "SLURM_ARRAY_TASK_STEP";
constexpr const char* kTaskCount = "SLURM_ARRAY_TASK_COUNT";
constexpr const char* kIndex = "JOB_COMPLETION_INDEX";
constexpr const char* kShards = "VORCONVERT_SHARDS";

// A decimal number below a billion: digits only, no sign or spaces.
std::optional<uint32_t> Number(const std::string& s) {
  // Nine digits at most keep the value within uint32_t and stoul from throwing. Leading zeros
  // pass: "007" is 7.
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(std::stoul(s));
}

const std::string* Find(const Environment& env, const char* name) {
  const auto it = env.find(name);
  return it == env.end() ? nullptr : &it->second;
}

ShardChoice Error(std::string text) {
  ShardChoice c;
  c.error = std::move(text);
  return c;
}

// Checks nothing: the caller has already made sure that 1 <= k <= n.
ShardChoice Share(uint32_t k, uint32_t n) {
  ShardChoice c;
  c.k = k;
  c.n = n;
  return c;
}

// A count given on the command line or in VORCONVERT_SHARDS; what gave it.
struct Given {
  uint32_t n;
  std::string source;
};

// Reads a variable that must hold a number; error names it when it does not.
bool Variable(const Environment& env, const char* name, std::optional<uint32_t>& value,
              std::string& error) {
  const std::string* text = Find(env, name);
  // An unset variable is no error: value stays empty, and the caller decides whether it can do
  // without.
  if (text == nullptr) return true;
  value = Number(*text);
  if (!value) error = std::string(name) + " is not a number: '" + *text + "'";
  return value.has_value();
}

ShardChoice FromSlurm(const Environment& env, const std::optional<Given>& given) {
  std::optional<uint32_t> id, min, max, step, count;
  std::string error;
  const std::pair<const char*, std::optional<uint32_t>*> read[] = {
      {kTaskId, &id}, {kTaskMin, &min}, {kTaskMax, &max}, {kTaskStep, &step}, {kTaskCount, &count}};
  for (const auto& [name, value] : read) {
    if (!Variable(env, name, *value, error)) return Error(error);
  }
  // The task's position is counted from the first id, so there is no share without it.
  if (!min) return Error(std::string("--shard auto needs ") + kTaskMin + " beside " + kTaskId);
  if (!max && !count) {
    return Error(std::string("--shard auto needs ") + kTaskMax + " or " + kTaskCount + " beside " +
                 kTaskId);
  }
  // These must go before the arithmetic below: a last id under the first would wrap the unsigned
  // span round to a huge number.
  if ((step && *step == 0) || (count && *count == 0) || (max && *max < *min)) {
    return Error(std::string("the Slurm array's ") + kTaskMin + ", " + kTaskMax + ", " + kTaskStep +
                 " and " + kTaskCount + " do not describe an array");
  }
  // Without a step, the count spaces the ids out between the first and the last.
  uint32_t stride = step.value_or(1);
  // Ids 0 to 14 with a count of 8 give 14 / 7 = 2. A count of 1 is left out, as it would divide by
  // zero.
  if (!step && max && count && *count > 1) stride = (*max - *min) / (*count - 1);
  // More tasks than the span has room for give 0 above; a stride of 1 avoids dividing by zero, and
  // the count check below then refuses the array.
  if (stride == 0) stride = 1;
  uint32_t n = count.value_or(0);
  if (max) {
    const uint32_t span = *max - *min;
    const uint32_t spaced = span / stride + 1;
    // The last id must fall on the stride and the count must agree with it. Ids 1 to 9 with step 1
    // and a count of 3 would make 9 tasks, not 3, and are refused.
    if (span % stride != 0 || (count && *count != spaced)) {
      return Error("the Slurm array's task ids " + std::to_string(*min) + " to " +
                   std::to_string(*max) + " are not evenly spaced (" +
                   std::to_string(count.value_or(spaced)) +
                   " tasks); --shard auto takes arrays such as 1-8 or 0-14:2, --shard K/N any");
    }
    n = spaced;
  }
  // The test against the first id comes first so that the subtractions after it cannot wrap. For
  // ids 5 to 11 by 3, task 8 passes and becomes (8 - 5) / 3 + 1 = share 2 of 3.
  if (*id < *min || (*id - *min) % stride != 0 || (*id - *min) / stride >= n) {
    return Error(std::string(kTaskId) + " " + std::to_string(*id) +
                 " is not a task of the array its other variables describe");
  }
  const uint32_t k = (*id - *min) / stride + 1;
  // A differing count would split the pages into another number of shares than there are tasks to
  // convert them.
  if (given && given->n != n) {
    return Error(given->source + " does not match the Slurm array's " + std::to_string(n) +
                 " tasks");
  }
  return Share(k, n);
}

ShardChoice FromIndexedJob(const Environment& env, const std::optional<Given>& given) {
  // Find cannot return nullptr here, because ChooseShard calls this only once it has found the
  // variable.
  const std::string& text = *Find(env, kIndex);
  const std::optional<uint32_t> index = Number(text);
  if (!index) return Error(std::string(kIndex) + " is not a number: '" + text + "'");
  if (!given) {
    return Error(std::string("--shard auto found ") + kIndex +
                 " but no count of shares: give --shard auto/N or " + kShards);
  }
  // Indexes run from 0 to n - 1: with 3 shares, index 2 is share 3 and index 3 is refused.
  if (*index >= given->n) {
    return Error(std::string(kIndex) + " " + text + " is beyond the " + std::to_string(given->n) +
                 " shares of " + given->source + " (indexes run from 0)");
  }
  return Share(*index + 1, given->n);
}

}  // namespace

// ChooseShard sees a variable only through the map it is given, so one that it starts to read must
// be added here too, or a map built from this list will make it look unset.
const char* const kShardVariables[] = {kTaskId,    kTaskMin, kTaskMax, kTaskStep,
                                       kTaskCount, kIndex,   kShards};
const size_t kShardVariableCount = sizeof kShardVariables / sizeof kShardVariables[0];

ShardChoice ChooseShard(const std::string& text, const Environment& env) {
  const std::string bad = "--shard takes K/N with 1 <= K <= N, auto or auto/N, not " + text;
  const size_t slash = text.find('/');
  // Without a slash the position is npos, and substr takes the whole text.
  const std::string first = text.substr(0, slash);
  const std::optional<std::string> second =
      slash == std::string::npos ? std::nullopt : std::optional(text.substr(slash + 1));
  if (first != "auto") {
    const std::optional<uint32_t> k = Number(first);
    const std::optional<uint32_t> n = second ? Number(*second) : std::nullopt;
    // A count of 0 needs no test of its own, since k is at least 1 and so exceeds it. "3", "0/4",
    // "5/4" and "1/2/3" all end here.
    if (!k || !n || *k < 1 || *k > *n) return Error(bad);
    return Share(*k, *n);
  }

  // The count, when one is given: the command line before the environment.
  std::optional<Given> given;
  if (second) {
    const std::optional<uint32_t> n = Number(*second);
    // "auto/" lands here as well: its count is an empty string, which Number refuses.
    if (!n || *n < 1) return Error(bad);
    given = Given{*n, "--shard " + text};
  } else if (const std::string* shards = Find(env, kShards)) {
    const std::optional<uint32_t> n = Number(*shards);
    if (!n || *n < 1) {
      return Error(std::string(kShards) + " must be a count of 1 or more, not '" + *shards + "'");
    }
    given = Given{*n, std::string(kShards) + "=" + *shards};
  }

  const bool slurm = Find(env, kTaskId) != nullptr;
  const bool indexed = Find(env, kIndex) != nullptr;
  // Each variable could give a different share, so neither is preferred.
  if (slurm && indexed) {
    return Error(std::string("--shard auto found both ") + kTaskId + " and " + kIndex +
                 "; --shard K/N says which share this is");
  }
  if (slurm) return FromSlurm(env, given);
  if (indexed) return FromIndexedJob(env, given);
  return Error(std::string("--shard auto found no share in the environment: it looks for ") +
               kTaskId + " (a Slurm job array, with " + kTaskMin + " and " + kTaskMax + " or " +
               kTaskCount + ") and " + kIndex +
               " (a Kubernetes indexed Job, with --shard auto/N or " + kShards + ")");
}

}  // namespace vorconvert
