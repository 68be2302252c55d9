// A batch on a real Slurm cluster of one node, started here: munged as the
// munge user on a socket of its own, slurmctld and slurmd from a
// slurm.conf naming this host as the controller and the only node, on free
// ports, with every state, spool, log and socket file in a temporary
// folder, so that two runs at once (the normal and the sanitizer build)
// each have their own cluster. slurm-batch.sh submits the batch; its
// pictures and merged report are checked against a one-machine run. The
// daemons are stopped by their process ids. Skipped, with the reason,
// where Slurm cannot start.

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/Programs.h"
#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testfiles::TempDir;
using testfiles::Tree;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The first program of that name on PATH or in the superuser's folders;
// empty when there is none.
std::string Find(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / name;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

// Two TCP ports no one listens on now, for the controller and the node.
bool FreePorts(int& first, int& second) {
  int ports[2] = {};
  int sockets[2] = {-1, -1};
  bool ok = true;
  for (int i = 0; i < 2 && ok; ++i) {
    sockets[i] = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ok = sockets[i] >= 0 && bind(sockets[i], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
         getsockname(sockets[i], reinterpret_cast<sockaddr*>(&a), &size) == 0;
    ports[i] = ntohs(a.sin_port);
  }
  for (int s : sockets) {
    if (s >= 0) close(s);
  }
  first = ports[0];
  second = ports[1];
  return ok;
}

bool Ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

std::string Tail(const fs::path& log) {
  const std::string text = testfiles::ReadText(log);
  return text.size() > 1500 ? text.substr(text.size() - 1500) : text;
}

// The cluster: Start says why it cannot run, or nothing; Stop ends the
// daemons it started, the node first, and says how each ended.
class Cluster {
 public:
  std::string Start();
  std::vector<std::string> Stop();
  ~Cluster() { Stop(); }
  // SLURM_CONF for the commands of the cluster.
  std::string Conf() const { return "SLURM_CONF=" + (dir_ / "slurm.conf").string(); }
  double startSeconds = 0;

 private:
  std::string Setup();
  std::unique_ptr<testfiles::Program> Daemon(const std::string& program,
                                             const std::vector<std::string>& args);
  TempDir dir_;
  std::vector<std::unique_ptr<testfiles::Program>> daemons_;  // in the order started
};

std::string Cluster::Setup() {
  if (geteuid() != 0) return "needs the superuser: munged runs as the munge user, slurmd as root";
  for (const char* p : {"munged", "slurmctld", "slurmd", "sbatch", "sinfo", "setpriv"}) {
    if (Find(p).empty()) return std::string(p) + " is not installed (Debian's slurm-wlm, munge)";
  }
  const passwd* munge = getpwnam("munge");
  if (munge == nullptr) return "there is no munge user (Debian's munge makes it)";
  const uid_t uid = munge->pw_uid;
  const gid_t gid = munge->pw_gid;
  const std::string asMunge = "--reuid=" + std::to_string(uid);
  const std::string munges = "--regid=" + std::to_string(gid);

  // The key munged and the tools share: the package's, or a new one.
  const fs::path key = "/etc/munge/munge.key";
  if (!fs::exists(key)) {
    std::error_code ec;
    fs::create_directories(key.parent_path(), ec);
    if (chown(key.parent_path().c_str(), uid, gid) != 0 || Find("mungekey").empty() ||
        testfiles::RunProgram(
            Find("setpriv"), {asMunge, munges, "--clear-groups", "--", Find("mungekey"), "--create",
                              "--keyfile=" + key.string()})
                .code != 0) {
      return "cannot make a munge key in " + key.string();
    }
  }

  // munged looks at the folders on its socket's path: all searchable,
  // its own owned by it.
  const fs::path munge_dir = dir_ / "munge";
  fs::create_directories(munge_dir);
  fs::create_directories(dir_ / "state");
  fs::create_directories(dir_ / "spool");
  if (chmod(dir_.path().c_str(), 0755) != 0 || chown(munge_dir.c_str(), uid, gid) != 0 ||
      chmod(munge_dir.c_str(), 0755) != 0) {
    return "cannot prepare " + munge_dir.string() + " for munged";
  }
  int controllerPort = 0, nodePort = 0;
  if (!FreePorts(controllerPort, nodePort)) return "no free TCP ports on 127.0.0.1";
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::string node = std::string(host).substr(0, std::string(host).find('.'));
  const std::string d = dir_.path().string();
  std::ofstream(dir_ / "slurm.conf")
      << "ClusterName=vortest\n"
      << "SlurmctldHost=" << node << "(127.0.0.1)\n"
      << "SlurmctldPort=" << controllerPort << "\n"
      << "SlurmdPort=" << nodePort << "\n"
      << "SlurmUser=root\nSlurmdUser=root\n"
      << "AuthType=auth/munge\nCredType=cred/munge\n"
      << "AuthInfo=socket=" << d << "/munge/socket\n"
      << "StateSaveLocation=" << d << "/state\n"
      << "SlurmdSpoolDir=" << d << "/spool\n"
      << "SlurmctldPidFile=" << d << "/slurmctld.pid\n"
      << "SlurmdPidFile=" << d << "/slurmd.pid\n"
      << "SlurmctldLogFile=" << d << "/slurmctld.log\n"
      << "SlurmdLogFile=" << d << "/slurmd.log\n"
      << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
      << "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\n"
      << "MpiDefault=none\nJobAcctGatherType=jobacct_gather/none\n"
      << "AccountingStorageType=accounting_storage/none\n"
      << "ReturnToService=2\n"
      << "NodeName=" << node << " NodeAddr=127.0.0.1 CPUs=" << std::thread::hardware_concurrency()
      << " State=UNKNOWN\n"
      << "PartitionName=batch Nodes=" << node << " Default=YES MaxTime=INFINITE State=UP\n";

  const Clock::time_point start = Clock::now();
  daemons_.push_back(Daemon(
      Find("setpriv"), {asMunge, munges, "--clear-groups", "--", Find("munged"), "--foreground",
                        "--socket=" + (munge_dir / "socket").string(), "--key-file=" + key.string(),
                        "--log-file=" + d + "/munge/log", "--pid-file=" + d + "/munge/pid",
                        "--seed-file=" + d + "/munge/seed"}));
  for (int i = 0; i < 100 && !fs::exists(munge_dir / "socket"); ++i) {
    if (Ended(daemons_.back()->pid())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!fs::exists(munge_dir / "socket")) return "munged did not start: " + Tail(munge_dir / "log");
  const std::string conf = (dir_ / "slurm.conf").string();
  daemons_.push_back(Daemon(Find("slurmctld"), {"-D", "-f", conf}));
  daemons_.push_back(Daemon(Find("slurmd"), {"-D", "-f", conf, "-N", node}));

  // Up when the node is idle, ready for jobs.
  testfiles::RunOptions client;
  client.setEnv = {Conf()};
  for (const auto deadline = start + std::chrono::seconds(30); Clock::now() < deadline;) {
    for (const auto& daemon : daemons_) {
      if (Ended(daemon->pid())) {
        return "a Slurm daemon ended: " + Tail(dir_ / "slurmctld.log") + Tail(dir_ / "slurmd.log");
      }
    }
    const testfiles::Outcome o = testfiles::RunProgram(Find("sinfo"), {"-h", "-o", "%T"}, client);
    if (o.code == 0 && o.out.find("idle") != std::string::npos) {
      startSeconds = Seconds(Clock::now() - start);
      return "";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "the node was not idle after 30 s: " + Tail(dir_ / "slurmctld.log") +
         Tail(dir_ / "slurmd.log");
}

std::string Cluster::Start() {
  std::string why = Setup();
  if (!why.empty()) Stop();
  return why;
}

std::unique_ptr<testfiles::Program> Cluster::Daemon(const std::string& program,
                                                    const std::vector<std::string>& args) {
  testfiles::RunOptions options;
  options.cwd = dir_.path();
  return std::make_unique<testfiles::Program>(program, args, options);
}

std::vector<std::string> Cluster::Stop() {
  std::vector<std::string> ends;
  while (!daemons_.empty()) {
    testfiles::Program& p = *daemons_.back();
    p.Signal(SIGTERM);
    const testfiles::Outcome o = p.Wait();
    ends.push_back(o.signal != 0 ? "signal " + std::to_string(o.signal)
                                 : "exit " + std::to_string(o.code));
    daemons_.pop_back();
  }
  return ends;
}

std::vector<nlohmann::json> ReadReport(const fs::path& p) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

bool Made(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
  testfiles::RunOptions options;
  options.cwd = cwd;
  return testfiles::RunProgram(program, args, options).code == 0;
}

// A page of the report without its time, and with the folder of the run's
// pictures taken out, for comparing runs.
std::string Key(nlohmann::json line, const std::string& folder) {
  line.erase("ms");
  std::string output = line["output"];
  const size_t at = output.find("/" + folder + "/");
  if (at != std::string::npos) output.replace(at, folder.size() + 2, "/OUT/");
  line["output"] = output;
  return line.dump();
}

TEST(Slurm, BatchOfAJobArrayMatchesTheOneMachineRun) {
  const Clock::time_point begin = Clock::now();
  const std::string tiffcp = Find("tiffcp");
  if (tiffcp.empty()) GTEST_SKIP() << "tiffcp is not installed (Debian's libtiff-tools)";
  Cluster cluster;
  const std::string why = cluster.Start();
  if (!why.empty()) GTEST_SKIP() << "no Slurm cluster here: " << why;
  std::printf("Slurm daemons up, node idle, in %.2f s\n", cluster.startSeconds);

  TempDir product;
  ASSERT_TRUE(testfiles::MakeProductDir(product.path()));
  TempDir work;
  // 64 files of 1 to 9 G4 pages (316 in all) made from eight samples, and
  // damaged ones: a file of nine pages cut in half, one cut in its header,
  // one in its first page's data, and a text file.
  fs::create_directories(work / "samples");
  fs::create_directories(work / "pages");
  for (int s = 0; s < 8; ++s) {
    ASSERT_TRUE(
        Made(SAMPLEPAGE_EXE,
             {"samples/s" + std::to_string(s) + ".tif", "--width", std::to_string(160 + 8 * s),
              "--length", "96", "--seed", std::to_string(s + 1)},
             work.path()));
  }
  size_t pages = 0;
  for (int f = 0; f < 64; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "pages/f%02d.tif", f);
    std::vector<std::string> args = {"-c", "g4"};
    for (int p = 0; p <= f % 9; ++p)
      args.push_back("samples/s" + std::to_string((f + p) % 8) + ".tif");
    args.push_back(name);
    pages += args.size() - 3;
    ASSERT_TRUE(Made(tiffcp, args, work.path()));
  }
  ASSERT_EQ(pages, 316u);
  auto cut = [&](const std::string& from, const std::string& to, size_t size) {
    testfiles::Bytes b = testfiles::ReadFile(work / from);
    ASSERT_LT(size, b.size());
    b.resize(size);
    testfiles::WriteFile(work / to, b);
  };
  cut("pages/f08.tif", "pages/cut-half.tif",
      testfiles::ReadFile(work / "pages/f08.tif").size() / 2);
  cut("pages/f00.tif", "pages/cut-header.tif", 6);
  cut("pages/f09.tif", "pages/cut-strip.tif", 40);
  testfiles::WriteText(work / "pages/notes.tif", "not a picture\n");

  testfiles::RunOptions here;
  here.cwd = work.path();
  // The jobs get this environment: their setup loads land in tmp/ too.
  fs::create_directories(work / "tmp");
  here.setEnv = {"ZV=" + product.path().string(), "TMPDIR=" + (work / "tmp").string()};
  const Clock::time_point oneStart = Clock::now();
  const testfiles::Outcome one = testfiles::RunProgram(
      VORCONVERT_EXE, {"-q", "-j", "4", "-r", "-o", "single", "--report", "single.jsonl", "pages"},
      here);
  const double oneSeconds = Seconds(Clock::now() - oneStart);
  ASSERT_EQ(one.code, 1) << one.err;  // the damaged files

  here.setEnv.push_back(cluster.Conf());
  const Clock::time_point batchStart = Clock::now();
  const testfiles::Outcome batch =
      testfiles::RunProgram(SLURM_BATCH_SH,
                            {"--tasks", "4", "--wait", "--report-dir", "reports", "--", "-q", "-j",
                             "3", "-r", "-o", "spread", "pages"},
                            here);
  const double batchSeconds = Seconds(Clock::now() - batchStart);
  EXPECT_EQ(batch.code, one.code) << batch.out << batch.err;

  // The same pictures, byte for byte, each page's once.
  const std::vector<std::string> pictures = Tree(work / "single");
  EXPECT_GE(pictures.size(), 300u);
  EXPECT_EQ(Tree(work / "spread"), pictures);
  for (const std::string& p : pictures) {
    EXPECT_EQ(testfiles::ReadFile(work / "spread" / p), testfiles::ReadFile(work / "single" / p))
        << p;
  }
  std::multiset<std::string> shardLines;
  std::multiset<std::pair<std::string, int>> converted;
  // Whether each share refused or failed a page: its task's exit is 1 then.
  bool spoilt[5] = {};
  for (int k = 1; k <= 4; ++k) {
    const std::vector<nlohmann::json> share =
        ReadReport(work / "reports" / ("report-" + std::to_string(k) + ".jsonl"));
    EXPECT_GT(share.size(), 70u) << k;
    for (const nlohmann::json& line : share) {
      shardLines.insert(line.dump());
      if (line["status"] == "converted") converted.emplace(line["input"], line["page"]);
      if (line["status"] == "refused" || line["status"] == "failed") spoilt[k] = true;
    }
  }
  EXPECT_EQ(std::set(converted.begin(), converted.end()).size(), converted.size());

  // The merged report: the shards' lines, in the order of the inputs and
  // their pages, the one-machine run's pages.
  const std::vector<nlohmann::json> merged = ReadReport(work / "reports" / "report.jsonl");
  std::multiset<std::string> mergedLines;
  for (const nlohmann::json& line : merged) mergedLines.insert(line.dump());
  EXPECT_EQ(mergedLines, shardLines);
  std::vector<nlohmann::json> single = ReadReport(work / "single.jsonl");
  std::stable_sort(single.begin(), single.end(),
                   [](const nlohmann::json& a, const nlohmann::json& b) {
                     return std::pair(a["input"].get<std::string>(), a["page"].get<int>()) <
                            std::pair(b["input"].get<std::string>(), b["page"].get<int>());
                   });
  ASSERT_EQ(merged.size(), single.size());
  std::map<std::string, int> counts;
  for (size_t i = 0; i < merged.size(); ++i) {
    EXPECT_EQ(Key(merged[i], "spread"), Key(single[i], "single")) << i;
    ++counts[single[i]["status"]];
  }
  EXPECT_EQ(static_cast<size_t>(counts["converted"]), pictures.size());
  EXPECT_GT(counts["refused"] + counts["failed"], 0);
  const std::string summary = "vorconvert: " + std::to_string(counts["converted"]) +
                              " converted, 0 skipped, " + std::to_string(counts["refused"]) +
                              " refused, " + std::to_string(counts["failed"]) + " failed";
  EXPECT_NE(batch.err.find(summary), std::string::npos) << batch.err;

  // Nothing left: no working folders, no setup loads; in the report folder the reports, the
  // tasks' statuses and the jobs' output only.
  EXPECT_EQ(Tree(product / "TEMP"), std::vector<std::string>{});
  EXPECT_EQ(Tree(work / "tmp"), std::vector<std::string>{});
  std::vector<std::string> left = Tree(work / "reports");
  EXPECT_EQ(left.size(), 14u);
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(testfiles::ReadText(work / "reports" / ("report-" + std::to_string(k) + ".exit")),
              spoilt[k] ? "1\n" : "0\n")
        << k;
  }
  for (const std::string& name : left) {
    EXPECT_TRUE(name.ends_with(".jsonl") || name.ends_with(".out") || name.ends_with(".exit"))
        << name;
  }

  const std::vector<std::string> ends = cluster.Stop();
  EXPECT_EQ(ends.size(), 3u);
  for (const std::string& e : ends) EXPECT_TRUE(e == "exit 0" || e == "signal 15") << e;
  std::printf("one machine %.2f s; slurm-batch.sh --tasks 4 --wait %.2f s; whole test %.2f s\n",
              oneSeconds, batchSeconds, Seconds(Clock::now() - begin));
}

}  // namespace
