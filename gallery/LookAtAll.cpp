#include <algorithm>
#include <string>
#include <vector>

#include "gallery/GalleryInternal.h"
#include "host/Pool.h"
#include "host/Process.h"
#include "host/Progress.h"

namespace Gallery {

namespace {

// About this many items for each worker (see Looking).
constexpr size_t kItemsPerWorker = 4;

// Each item of the pool is a run of `per` pictures in a row: its process
// looks at them and sends their Seens back, one line each. A run of a few
// saves most of a process's start and end per picture, and still leaves
// several items to each worker, so that they end at about one time.
class Looking : public host::PoolWork {
 public:
  Looking(const Request& request, const std::vector<std::string>& stems, const fs::path& work,
          const fs::path& dir, Progress progress, size_t per)
      : per_(per),
        request_(request),
        stems_(stems),
        work_(work),
        dir_(dir),
        seen_(request.pictures.size()),
        done_(request.pictures.size(), false),
        line_(progress == Progress::kOnTerminal) {}

  size_t Items() const { return (seen_.size() + per_ - 1) / per_; }

  int Run(size_t item, std::string& bytes) override {
    for (size_t i = First(item); i < Last(item); ++i) bytes += Encode(LookHere(i)) + "\n";
    return 0;
  }

  void End(const host::PoolEnding& ending) override {
    if (!ending.started || !ending.Clean()) return;
    size_t at = 0;
    for (size_t i = First(ending.item); i < Last(ending.item); ++i) {
      const size_t line = ending.bytes.find('\n', at);
      if (line == std::string::npos || !Decode(ending.bytes.substr(at, line - at), seen_[i])) return;
      at = line + 1;
      done_[i] = true;
      ++doneCount_;
    }
  }

  void Tick() override { Show(); }

  // What no process did is done here, unless a stop ended the run.
  std::vector<Seen> Finish() {
    for (size_t i = 0; i < seen_.size(); ++i) {
      if (done_[i]) continue;
      seen_[i] = LookHere(i);
      ++doneCount_;
      Show();
    }
    line_.Clear();
    return std::move(seen_);
  }

 private:
  size_t First(size_t item) const { return item * per_; }
  size_t Last(size_t item) const {  // one past the item's last picture
    return std::min(seen_.size(), (item + 1) * per_);
  }
  Seen LookHere(size_t i) const {
    return Look(request_.pictures[i], stems_[i], work_, dir_, request_.level0);
  }
  void Show() {
    if (line_.Due()) {
      line_.Show("gallery: " + N(doneCount_) + " of " + N(seen_.size()) + " pictures");
    }
  }

  const size_t per_;
  const Request& request_;
  const std::vector<std::string>& stems_;
  const fs::path& work_;
  const fs::path& dir_;
  std::vector<Seen> seen_;
  std::vector<bool> done_;
  size_t doneCount_ = 0;
  host::ProgressLine line_;
};

}  // namespace

Looked LookAtAll(const Request& request, const std::vector<std::string>& stems,
                 const fs::path& work, const fs::path& dir, Progress progress) {
  const size_t count = request.pictures.size();
  host::PoolOptions options;
  options.jobs = request.workers != 0 ? request.workers : host::Processors();
  options.jobs = static_cast<unsigned>(std::min<size_t>(options.jobs, std::max<size_t>(count, 1)));
  // One at a time needs no process of its own.
  options.inProcess = options.jobs == 1;
  const size_t per = std::max<size_t>(1, count / (size_t{options.jobs} * kItemsPerWorker));
  Looking looking(request, stems, work, dir, progress, per);
  const host::PoolOutcome ran = host::RunPool(looking.Items(), looking, options);
  Looked looked;
  looked.stopSignal = ran.stopSignal;
  if (ran.stopSignal == 0) looked.seen = looking.Finish();
  return looked;
}

}  // namespace Gallery
