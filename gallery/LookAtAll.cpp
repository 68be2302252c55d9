#include <algorithm>
#include <string>
#include <vector>

#include "gallery/GalleryInternal.h"
#include "host/Pool.h"
#include "host/Process.h"
#include "host/Progress.h"

namespace Gallery {

namespace {

// Each picture is one item of the pool: its process looks at it and sends
// its Seen back.
class Looking : public host::PoolWork {
 public:
  Looking(const Request& request, const std::vector<std::string>& stems, const fs::path& work,
          const fs::path& dir, Progress progress)
      : request_(request),
        stems_(stems),
        work_(work),
        dir_(dir),
        seen_(request.pictures.size()),
        done_(request.pictures.size(), false),
        line_(progress == Progress::kOnTerminal) {}

  int Run(size_t item, std::string& bytes) override {
    bytes = Encode(LookHere(item));
    return 0;
  }

  void End(const host::PoolEnding& ending) override {
    if (ending.started && ending.Clean() && Decode(ending.bytes, seen_[ending.item])) {
      done_[ending.item] = true;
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
  Seen LookHere(size_t i) const {
    return Look(request_.pictures[i], stems_[i], work_, dir_, request_.level0);
  }
  void Show() {
    if (line_.Due()) {
      line_.Show("gallery: " + N(doneCount_) + " of " + N(seen_.size()) + " pictures");
    }
  }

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
  Looking looking(request, stems, work, dir, progress);
  host::PoolOptions options;
  options.jobs = request.workers != 0 ? request.workers : host::Processors();
  options.jobs = static_cast<unsigned>(std::min<size_t>(options.jobs, std::max<size_t>(count, 1)));
  // One at a time needs no process of its own.
  options.inProcess = options.jobs == 1;
  const host::PoolOutcome ran = host::RunPool(count, looking, options);
  Looked looked;
  looked.stopSignal = ran.stopSignal;
  if (ran.stopSignal == 0) looked.seen = looking.Finish();
  return looked;
}

}  // namespace Gallery
