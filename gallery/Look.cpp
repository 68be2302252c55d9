/*
 * Checks one picture, opens it, plans each level in turn and renders it to a PNG in the private
 * folder, then renames the PNG into the gallery. What was found goes into a Seen, whose reasons
 * decide at the end whether the picture counts as readable. For the way back from a pool process,
 * a Seen is turned into one line of JSON and parsed again on the other side.
 */
#include <nlohmann/json.hpp>

#include "gallery/GalleryInternal.h"
#include "inspect/PictureCheck.h"
#include "inspect/PictureFile.h"
#include "inspect/PictureRender.h"
#include "host/Names.h"

namespace Gallery {

namespace {

using json = nlohmann::json;

json ToJson(const Seen& s) {
  json j;
  j["readable"] = s.readable;
  j["why"] = s.why;
  j["size"] = s.size;
  j["width"] = std::vector<uint32_t>(std::begin(s.width), std::end(s.width));
  j["length"] = std::vector<uint32_t>(std::begin(s.length), std::end(s.length));
  j["rendered"] = std::vector<bool>(std::begin(s.rendered), std::end(s.rendered));
  j["texts"] = std::vector<std::string>(std::begin(s.texts), std::end(s.texts));
  return j;
}

Seen FromJson(const json& j) {
  // at() throws on a missing key or a short array, so Decode answers false for a Seen that is not
  // whole.
  Seen s;
  s.readable = j.at("readable").get<bool>();
  s.why = j.at("why").get<std::vector<std::string>>();
  s.size = j.at("size").get<uint32_t>();
  for (uint16_t k = 0; k < P::kLevelCount; ++k) {
    s.width[k] = j.at("width").at(k).get<uint32_t>();
    s.length[k] = j.at("length").at(k).get<uint32_t>();
    s.rendered[k] = j.at("rendered").at(k).get<bool>();
  }
  for (int t = 0; t < 3; ++t) s.texts[t] = j.at("texts").at(t).get<std::string>();
  return s;
}

}  // namespace

std::string Encode(const Seen& seen) {
  // An indent of -1 keeps the JSON on one line and newlines inside strings are escaped, so the
  // pool's reader can split the Seens at '\n'. With the replace handler, bytes that are not UTF-8
  // become U+FFFD where dump would otherwise throw.
  return ToJson(seen).dump(-1, ' ', false, json::error_handler_t::replace);
}

bool Decode(const std::string& bytes, Seen& seen) {
  try {
    // The assignment comes after parsing, so seen keeps its old value when false is returned.
    seen = FromJson(json::parse(bytes));
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

Seen Look(const Picture& picture, const std::string& stem, const fs::path& work,
          const fs::path& dir, bool level0) {
  Seen seen;
  const PictureCheck::FileReport report = PictureCheck::CheckFile(picture.path);
  if (report.verdict != PictureCheck::Verdict::kSound) {
    seen.why = report.lines;
    return seen;
  }
  PictureFile::Picture pic;
  if (PictureFile::Open(picture.path, pic) != PictureFile::Opened::kOk) {
    seen.why = {PictureFile::CannotOpen(picture.path)};
    return seen;
  }
  seen.size = pic.size;
  for (int t = 0; t < 3; ++t) PictureFile::ReadText(pic, kTextEntries[t], seen.texts[t]);
  for (uint16_t k = 0; k < P::kLevelCount; ++k) {
    PictureFile::Plan plan;
    const std::string why = PictureFile::PlanLevel(pic, k, plan);
    // From here on failures break instead of returning, so that Close below is reached.
    if (!why.empty()) {
      seen.why = {PictureFile::Shown(picture.path) + ": " + why};
      break;
    }
    seen.width[k] = plan.width;
    seen.length[k] = plan.length;
    // The size is recorded before this test, so the page can still state level 0's size when it is
    // not rendered. A level without pixels is passed over and is no failure.
    if ((k == 0 && !level0) || plan.width == 0 || plan.length == 0) continue;
    const std::string name = LevelPng(stem, k);
    const std::string temp = (work / name).string();
    PictureRender::Failure failure;
    if (!PictureRender::Render(pic, plan, temp, failure)) {
      seen.why = {failure.line};
      break;
    }
    std::error_code ec;
    // The work folder lies inside dir, so this is a rename within one folder tree, and the
    // finished file replaces an older one of that name.
    fs::rename(temp, dir / name, ec);
    if (ec) {
      seen.why = {"cannot replace " + host::ShownName((dir / name).string()) + ": " + ec.message()};
      break;
    }
    seen.rendered[k] = true;
  }
  PictureFile::Close(pic);
  seen.readable = seen.why.empty();
  return seen;
}

}  // namespace Gallery
