#include "tools/vorconvert/Setup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "host/Files.h"
#include "host/Names.h"
#include "setupcheck/SetupCheck.h"

namespace vorconvert {

namespace {

// The link's place: /tmp itself, whose name the file layer finds as
// written, and short enough for any process id:
// "/tmp/" + "ZV." + 7 digits + "." + 6 + "/ZV" is 25 characters.
constexpr char kLinkParent[] = "/tmp";
constexpr char kLinkPrefix[] = "ZV.";
constexpr char kLinkName[] = "ZV";
static_assert(sizeof kLinkParent - 1 + 1 + sizeof kLinkPrefix - 1 + 7 + 1 + 6 + 1 +
                  sizeof kLinkName - 1 <=
              SetupCheck::kMaxProductDir);

}  // namespace

ProductFolder::~ProductFolder() {
  if (link_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(link_.parent_path(), ignored);  // the link, not what it names
}

std::string ProductFolder::Prepare(const std::string& dir) {
  const std::string given = dir.empty() ? SetupCheck::ZvOfEnvironment() : dir;
  if (given.empty()) return {};
  named_ = SetupCheck::ZvForm(given);
  zv_ = named_;
  if (!SetupCheck::ZvCanHold(named_)) {
    // The links of batches killed outright are nobody's.
    host::RemoveOrphanFolders(kLinkParent, kLinkPrefix);
    link_ = host::MakeProcessLink(kLinkParent, kLinkPrefix, kLinkName, named_);
    if (link_.empty()) {
      return "cannot make a short link to the product folder " + host::ShownName(named_) + " in " +
             kLinkParent + ": " + std::strerror(errno);
    }
    zv_ = link_.string();
  }
  setenv("ZV", zv_.c_str(), 1);
  return {};
}

std::string ProductFolder::Problem(const std::string& loaderMessage) const {
  SetupCheck::Request request;
  request.zv = zv_;
  request.named = named_;
  request.unsetFix =
      "make a product folder with vorsetup create ~/zv and run with --zv ~/zv or export "
      "ZV=~/zv";
  const SetupCheck::Outcome checked = SetupCheck::Check(request);
  return checked.problems.empty() ? loaderMessage : checked.problems.front();
}

}  // namespace vorconvert
