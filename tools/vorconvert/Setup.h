// The product folder of a batch: --zv DIR, else the folder ZV names, made
// absolute (the batch loads the setup, and its workers run, in folders of
// their own). A folder that ZV cannot hold (more than its 28 characters,
// or beyond printable ASCII) is reached through a short link of the
// batch's own,
//   /tmp/ZV.<pid>.XXXXXX/ZV -> DIR     (host::MakeProcessLink)
// which goes when the object does; one a batch killed outright left is
// removed by the next. ZV is then set for the converter's modules.
//
// The batch loads the setup as the converter does (FindTempDirectory,
// Worker.h); only when that fails is the setup checked as vorsetup check
// checks it (setupcheck/SetupCheck.h), so that a ready setup costs a batch
// nothing more and a refused one is told in Linux terms with its fix.

#ifndef TIFF2VOR_TOOLS_VORCONVERT_SETUP_H_
#define TIFF2VOR_TOOLS_VORCONVERT_SETUP_H_

#include <filesystem>
#include <string>

namespace vorconvert {

class ProductFolder {
 public:
  ProductFolder() = default;
  ~ProductFolder();
  ProductFolder(const ProductFolder&) = delete;
  ProductFolder& operator=(const ProductFolder&) = delete;

  // dir: --zv's folder; empty for ZV's. Empty when ZV is set for the
  // converter's modules, or not set at all; otherwise why not, one line.
  std::string Prepare(const std::string& dir);

  // Why the setup cannot be loaded: the first problem the check finds,
  // with its fix, one line; loaderMessage when it finds none.
  std::string Problem(const std::string& loaderMessage) const;

 private:
  std::string zv_;              // ZV as set; empty: not set
  std::string named_;           // the folder as the messages name it
  std::filesystem::path link_;  // the short link; empty when none was needed
};

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_SETUP_H_
