/*
 * Turns the end of a page into one line of JSON and reads such lines back. Writing and reading
 * share one table of status words. A reader insists on a known status and on the output of a page
 * that has a picture, but takes a malformed figure as 0. Read applies ParseLine to a stream and
 * stops at the first line it refuses.
 */
#include "gallery/BatchReport.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace BatchReport {

namespace {

// Indexed by the value of Status, so the order must stay that of the enum.
constexpr const char* kStatusNames[kStatusCount] = {"converted", "skipped", "refused", "failed"};

// 204 rather than 204.0: most inputs give whole dots per inch.
nlohmann::ordered_json Resolution(double dpi) {
  // A value within 1e-9 of a whole number becomes an integer: 204.0 gives 204, while 203.2 stays.
  // The upper bound keeps the cast within uint64_t.
  const double whole = std::round(dpi);
  if (std::fabs(dpi - whole) < 1e-9 && whole >= 0 && whole < 1e15) {
    return static_cast<uint64_t>(whole);
  }
  return dpi;
}

}  // namespace

const char* StatusName(Status status) { return kStatusNames[static_cast<size_t>(status)]; }

bool StatusNamed(const std::string& name, Status& status) {
  for (size_t i = 0; i < kStatusCount; ++i) {
    if (name == kStatusNames[i]) {
      status = static_cast<Status>(i);
      return true;
    }
  }
  return false;
}

std::string Line(const PageEnd& end) {
  nlohmann::ordered_json j = {{"input", end.input},     {"page", end.page},
                              {"output", end.output},   {"status", StatusName(end.status)},
                              {"message", end.message}, {"width", end.width},
                              {"length", end.length}};
  // One value above 0 is enough to write both; the other then appears as 0.
  if (end.xres > 0 || end.yres > 0) {
    j["xres"] = Resolution(end.xres);
    j["yres"] = Resolution(end.yres);
  }
  j["ms"] = end.ms;
  // Invalid UTF-8 in a file name or text is replaced, not a reason to stop.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ParseLine(const std::string& line, PageEnd& end, std::string& error) {
  try {
    const nlohmann::json j = nlohmann::json::parse(line);
    const std::string status = j.at("status").get<std::string>();
    // Filled apart from end, which stays untouched when a later field throws.
    PageEnd e;
    if (!StatusNamed(status, e.status)) {
      error = "unknown status \"" + status + "\"";
      return false;
    }
    // What a gallery needs must be right; the figures and the output of a
    // page without a picture are taken only when they are of their kind.
    const auto figure = [&j](const char* key) -> uint64_t {
      const auto it = j.find(key);
      return it != j.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
    };
    if (HasPicture(e.status)) {
      e.output = j.at("output").get<std::string>();
    } else if (const auto it = j.find("output"); it != j.end() && it->is_string()) {
      e.output = it->get<std::string>();
    }
    // value() falls back only when the key is missing; a number as input throws and refuses the
    // line.
    e.input = j.value("input", "");
    e.page = j.value("page", 0u);
    e.message = j.value("message", "");
    e.width = static_cast<uint32_t>(figure("width"));
    e.length = static_cast<uint32_t>(figure("length"));
    e.ms = figure("ms");
    const auto resolution = [&j](const char* key) {
      const auto it = j.find(key);
      return it != j.end() && it->is_number() && it->get<double>() > 0 ? it->get<double>() : 0.0;
    };
    e.xres = resolution("xres");
    e.yres = resolution("yres");
    end = std::move(e);
    return true;
  } catch (const nlohmann::json::exception& x) {
    error = std::string("not a report line (") + x.what() + ")";
    return false;
  }
}

bool Read(std::istream& in, std::vector<PageEnd>& ends, size_t& lineNumber, std::string& error) {
  std::string line;
  for (size_t number = 1; std::getline(in, line); ++number) {
    // Blank lines still count: a bad line after one good and one blank is number 3.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    PageEnd end;
    if (!ParseLine(line, end, error)) {
      lineNumber = number;
      return false;
    }
    ends.push_back(std::move(end));
  }
  // getline stops alike at the end and on a failure, and bad() tells them apart. Pages already
  // read stay in ends.
  if (in.bad()) {
    lineNumber = 0;
    error = "cannot read";
    return false;
  }
  return true;
}

}  // namespace BatchReport
