// The reports of a batch's shares (vorconvert --shard K/N --report ...)
// merged into one, as a batch of one machine would have written it, but in
// the batch's order instead of the order in which pages ended: by input
// (InputBefore, Inputs.h) and page. Lines are read and written by the
// report's owner (gallery/BatchReport.h), so the merged report reads as
// any other.
//
// A page found twice (the same input and page in two reports, or twice in
// one) stops the merge: its counts would be wrong, and the pages of each
// share are their own.

#ifndef TIFF2VOR_TOOLS_VORCONVERT_MERGEREPORTS_H_
#define TIFF2VOR_TOOLS_VORCONVERT_MERGEREPORTS_H_

#include <string>
#include <vector>

#include "gallery/BatchReport.h"

namespace vorconvert {

// Puts the pages of every report in the batch's order. False with error
// naming both places when a page is found twice; names[i] is the name of
// reports[i] for it.
bool MergePages(const std::vector<std::vector<BatchReport::PageEnd>>& reports,
                const std::vector<std::string>& names, std::vector<BatchReport::PageEnd>& merged,
                std::string& error);

// vorconvert --merge-reports out report...: reads every report, writes the
// merged one to out ("-": standard output) under a temporary name beside
// it that is renamed into place when complete, and puts one summary line on
// standard error:
//
//   vorconvert: 310 converted, 0 skipped, 2 refused, 4 failed in 4 reports
//
// Returns the exit code as the batch would have: 0 when every page was
// converted or skipped, 1 when any was refused or failed, or a report
// cannot be read (named with its line), a page is found twice, or out
// cannot be written; nothing is written then.
int MergeReports(const std::string& out, const std::vector<std::string>& reports);

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_MERGEREPORTS_H_
