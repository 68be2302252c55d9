#include "tools/vorconvert/Report.h"

#include <nlohmann/json.hpp>

namespace vorconvert {

namespace {

constexpr const char* kStatusNames[] = {"converted", "skipped", "refused", "failed"};
constexpr auto kRedraw = std::chrono::milliseconds(250);

std::string Duration(double seconds) {
  char text[32];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else {
    const auto whole = static_cast<uint64_t>(seconds + 0.5);
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                  static_cast<unsigned long long>(whole % 60));
  }
  return text;
}

}  // namespace

Report::Report(uint64_t total, bool progress) : total_(total), progress_(progress) {}

Report::~Report() {
  if (file_ != nullptr) std::fclose(file_);
}

bool Report::OpenFile(const std::string& path) {
  file_ = std::fopen(path.c_str(), "w");
  return file_ != nullptr;
}

void Report::End(const PageEnd& end) {
  ++done_;
  ++counts_[static_cast<int>(end.status)];
  if (end.status == Status::kRefused || end.status == Status::kFailed) {
    ClearLine();
    std::string line = "vorconvert: " + end.input;
    if (end.page > 0) line += " page " + std::to_string(end.page);
    line += ": " + end.message + "\n";
    std::fputs(line.c_str(), stderr);
  }
  if (file_ != nullptr) {
    const nlohmann::ordered_json j = {
        {"input", end.input},     {"page", end.page},
        {"output", end.output},   {"status", kStatusNames[static_cast<int>(end.status)]},
        {"message", end.message}, {"width", end.width},
        {"length", end.length},   {"ms", end.ms}};
    // Invalid UTF-8 in a file name or text is replaced, not a reason to stop.
    const std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
  }
  Tick();
}

void Report::Tick() {
  if (!progress_) return;
  const Clock::time_point now = Clock::now();
  if (drawn_ && now - lastDraw_ < kRedraw) return;
  lastDraw_ = now;
  Draw();
}

void Report::Draw() {
  const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  const double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
  std::string line("\r");
  line.append(std::to_string(done_)).append(" of ").append(std::to_string(total_)).append(" pages");
  char figures[64];
  std::snprintf(figures, sizeof figures, ", %.1f pages/s", rate);
  line += figures;
  if (rate > 0 && done_ < total_) {
    line += ", " + Duration(static_cast<double>(total_ - done_) / rate) + " left";
  }
  line += "\033[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void Report::ClearLine() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  drawn_ = false;
}

void Report::Summary(bool interrupted) {
  ClearLine();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  std::string line = "vorconvert: " + std::to_string(Count(Status::kConverted)) + " converted, " +
                     std::to_string(Count(Status::kSkipped)) + " skipped, " +
                     std::to_string(Count(Status::kRefused)) + " refused, " +
                     std::to_string(Count(Status::kFailed)) + " failed in " + Duration(elapsed);
  if (interrupted) {
    line += "; interrupted, " + std::to_string(total_ - done_) + " pages not converted";
  }
  line += "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace vorconvert
