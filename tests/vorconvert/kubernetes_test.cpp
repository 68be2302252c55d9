// docs/kubernetes-job.yaml as Kubernetes would run it: an indexed Job of N
// pods, each the container's command with its JOB_COMPLETION_INDEX, in the
// working folder, with the product folder the manifest mounts. Here the
// pods run one after another in a temporary folder standing in for the
// shared volume, ZV pointing at a product folder made for the test; their
// reports merged must be the one-machine batch, and their pictures its
// pictures.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/vorconvert/VorconvertTestKit.h"

namespace {

namespace fs = std::filesystem;

const std::string kManifest = std::string(SOURCE_DIR) + "/docs/kubernetes-job.yaml";

// Returns the first match in the order of PATH, or an empty string if no folder has the name.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  // For "/a:/b" the folders start at 0 and 3; after the last one start is 6, past the length of 5,
  // and the loop ends. An empty entry has end equal to start and is passed over.
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
    if (end > start && fs::exists(candidate)) return candidate.string();
    start = end + 1;
  }
  return "";
}

TEST(KubernetesJob, PodsOfTheIndexedJobConvertTheBatchOnce) {
  const std::string python = FindOnPath("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  const testfiles::Outcome read =
      testfiles::RunProgram(python, {"-c",
                                     "import json, sys, yaml\n"
                                     "json.dump(yaml.safe_load(open(sys.argv[1])), sys.stdout)",
                                     kManifest});
  // Only the absent module skips the test. Any other failure, such as a manifest that is not valid
  // YAML, fails at the assertion below.
  if (read.err.find("No module named 'yaml'") != std::string::npos) {
    GTEST_SKIP() << "python3's yaml module is not installed (Debian's python3-yaml)";
  }
  ASSERT_EQ(read.code, 0) << read.err;
  const nlohmann::json job = nlohmann::json::parse(read.out);
  const nlohmann::json& spec = job.at("spec");
  EXPECT_EQ(job.at("kind"), "Job");
  EXPECT_EQ(spec.at("completionMode"), "Indexed");
  const int pods = spec.at("completions");
  EXPECT_EQ(spec.at("parallelism"), pods);
  const nlohmann::json& container = spec.at("template").at("spec").at("containers").at(0);
  // Kubernetes runs command followed by args as one argument list, so the two are joined in that
  // order.
  std::vector<std::string> argv = container.at("command");
  for (const nlohmann::json& a : container.at("args")) argv.push_back(a);
  std::string whole;
  // The space after each argument lets the search below match whole values: "auto/4 " is not found
  // in "auto/40 ".
  for (const std::string& a : argv) whole += a + " ";
  EXPECT_NE(whole.find("--shard auto/" + std::to_string(pods) + " "), std::string::npos) << whole;
  std::map<std::string, std::string> mounts;  // volume name: path
  for (const nlohmann::json& m : container.at("volumeMounts"))
    mounts[m.at("name")] = m.at("mountPath");
  EXPECT_EQ(container.at("workingDir"), mounts["shared"]);
  std::string zv;
  for (const nlohmann::json& e : container.at("env")) {
    if (e.at("name") == "ZV") zv = e.at("value");
  }
  EXPECT_EQ(zv, mounts["product"]) << "ZV is the mounted product folder";

  // The shared folder: the scans the manifest's command names, one damaged.
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir shared;
  fs::create_directories(shared / "scans" / "more");
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(vorconvert_kit::SamplePage(shared / ("p" + std::to_string(i) + ".tif"), 130, 50, i + 1));
  }
  // long.tif has four pages, two.tif two and one.tif one, seven good pages in all, so that shards
  // have both several files and a file of many pages to divide.
  ASSERT_TRUE(vorconvert_kit::Tool({"tiffcp", "p0.tif", "p1.tif", "p2.tif", "p3.tif", "scans/long.tif"},
                          shared.path()));
  ASSERT_TRUE(vorconvert_kit::Tool({"tiffcp", "p2.tif", "p3.tif", "scans/more/two.tif"}, shared.path()));
  fs::copy_file(shared / "p1.tif", shared / "scans" / "one.tif");
  // Three bytes that begin like a little-endian TIFF file but stop before its header is complete.
  testfiles::WriteText(shared / "scans" / "broken.tif", "II*");
  for (int i = 0; i < 4; ++i) fs::remove(shared / ("p" + std::to_string(i) + ".tif"));

  // The folder of the vorconvert under test comes first, so that a search by name meets it before
  // an installed one.
  const std::string path = fs::path(vorconvert_kit::Vorconvert()).parent_path().string() + ":" +
                           std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  std::set<int> codes;
  for (int index = 0; index < pods; ++index) {
    testfiles::RunOptions pod;
    pod.cwd = shared.path();
    pod.setEnv = {"JOB_COMPLETION_INDEX=" + std::to_string(index), "ZV=" + product.zv(),
                  "PATH=" + path};
    // Cleared so that a shard count or a Slurm array index in the tester's own environment cannot
    // reach the pods, which are to know only their completion index.
    pod.unsetEnv = {"VORCONVERT_SHARDS", "SLURM_ARRAY_TASK_ID"};
    const testfiles::Outcome o = testfiles::RunProgram(
        argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), pod);
    EXPECT_TRUE(o.code == 0 || o.code == 1) << index << ": " << o.err;
    codes.insert(o.code);
  }
  // As a set this holds for any number of pods: at least one must end with 0 and at least one with
  // 1.
  EXPECT_EQ(codes, (std::set<int>{0, 1})) << "the pod with the damaged file fails alone";

  std::vector<std::string> merge = {"--merge-reports", "merged.jsonl"};
  // Completion indexes count from 0 and the reports from 1, so the pod with index 0 leaves
  // report-1.jsonl.
  for (int k = 1; k <= pods; ++k) merge.push_back("reports/report-" + std::to_string(k) + ".jsonl");
  const vorconvert_kit::RunResult merged = vorconvert_kit::Run(vorconvert_kit::Vorconvert(), merge, shared.path(), "");
  EXPECT_EQ(merged.code, 1);
  // 4 + 2 + 1 pages converted and broken.tif refused. A page done by two pods or by none would
  // change the count.
  EXPECT_EQ(merged.err, "vorconvert: 7 converted, 0 skipped, 1 refused, 0 failed in " +
                            std::to_string(pods) + " reports\n");

  // The same scans in one unsharded run, as the measure for the pods' pictures.
  const vorconvert_kit::RunResult one = vorconvert_kit::Run(
      vorconvert_kit::Vorconvert(), {"-q", "-r", "-o", "single", "scans"}, shared.path(), product.zv());
  EXPECT_EQ(one.code, 1);
  const std::vector<std::string> pictures = vorconvert_kit::Tree(shared / "single");
  EXPECT_EQ(vorconvert_kit::Tree(shared / "pictures"), pictures);
  EXPECT_EQ(pictures.size(), 8u);  // seven pictures and the folder more/
  for (const std::string& p : pictures) {
    // The listing includes the folder more, which has no bytes to compare.
    if (fs::is_directory(shared / "single" / p)) continue;
    EXPECT_EQ(vorconvert_kit::ReadFile(shared / "pictures" / p), vorconvert_kit::ReadFile(shared / "single" / p))
        << p;
  }
}

}  // namespace
