// The input files of a batch and the names of their pictures.
//
// Each INPUT is a file, or with recursion a folder searched for files whose
// extension is one of the page sources' (*.tif and *.tiff, any letter
// case). The files are sorted by the name they were
// found under (InputBefore), so that every host given the same command line sees the
// same list. A picture goes beside its input, or into the output folder
// (with recursion, the folders under an INPUT folder mirrored below it):
// STEM.pic for a file of one page, STEM-001.pic, STEM-002.pic, ... for a
// file of several, the number as wide as the page count (STEM-0001.pic ...
// for a file of 1,000 pages or more).

#ifndef TIFF2VOR_TOOLS_VORCONVERT_INPUTS_H_
#define TIFF2VOR_TOOLS_VORCONVERT_INPUTS_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorconvert {

namespace fs = std::filesystem;

struct InputFile {
  std::string name;   // as given or found, for messages and reports
  fs::path path;      // absolute
  fs::path pictures;  // the folder its pictures go to, absolute
  std::string stem;   // file name without its last extension
};

// The order of a batch's files, by the names they were given or found
// under, numbers by their value ("vol2" before "vol10"; equal values
// byte by byte): the order in which shares are dealt out and reports
// merged.
bool InputBefore(const std::string& a, const std::string& b);

// Expands the INPUTs, in InputBefore's order; a folder is searched for
// files with one of extensions (lower case, without the dot). false with
// error (a usage error) when an INPUT is a folder without recursion. A
// missing file stays in the list: reading it reports it.
bool CollectInputs(const std::vector<std::string>& inputs, bool recursive,
                   const std::string& outputFolder, const std::vector<std::string>& extensions,
                   std::vector<InputFile>& files, std::string& error);

// The picture of page (from 1) of a file of pages pages.
fs::path PictureName(const InputFile& file, uint32_t page, uint32_t pages);

// Share k (1..n) of n: whether the index-th page of the whole batch (from
// 0) belongs to it. Pages are dealt out in turn, so that every share gets
// pages of the long files too.
constexpr bool InShard(uint64_t index, uint32_t k, uint32_t n) { return index % n == k - 1; }

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_INPUTS_H_
