// Module Progress: the companion programs' one progress line. It is drawn
// on standard error only when that is a terminal, redrawn in place
//
//   "\r" TEXT "\033[K"
//
// at most four times a second, and cleared ("\r\033[K") before any message
// line goes out, so that messages never share a line with it.
//
//   host::ProgressLine line(!quiet);
//   for (...) { ...; if (line.Due()) line.Show(Text()); }
//   line.Message("vorconvert: in.tif: not a TIFF file");
//   line.Clear();

#ifndef TIFF2VOR_HOST_PROGRESS_H_
#define TIFF2VOR_HOST_PROGRESS_H_

#include <chrono>
#include <cstdio>
#include <string>

namespace host {

// Whether stream (standard error by default) is a terminal.
bool IsTerminal(FILE* stream = stderr);

class ProgressLine {
 public:
  // Drawn when wanted and out is a terminal.
  explicit ProgressLine(bool wanted, FILE* out = stderr);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool On() const { return on_; }
  // Whether a Show now would draw: the line is on and was not drawn in the
  // last quarter of a second (or was cleared since).
  bool Due() const;
  // Draws text when due; otherwise nothing.
  void Show(const std::string& text);
  // Clears the line, then writes line and a line end (to out, whether or
  // not the progress line is on).
  void Message(const std::string& line);
  // Clears the line when it is drawn.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  FILE* out_;
  bool on_;
  bool drawn_ = false;
  Clock::time_point last_{};
};

}  // namespace host

#endif  // TIFF2VOR_HOST_PROGRESS_H_
