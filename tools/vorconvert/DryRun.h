// A dry run of a batch: what the plan would do, told on standard output,
// with nothing converted, made or written. A line per page of the share:
//
//   convert  INPUT page N -> PICTURE
//   skip     INPUT page N -> PICTURE: why
//   refuse   INPUT page N: why        (or INPUT alone for a file of no page)
//   fail     INPUT: why
//
// then a line of totals with the pictures' estimated size (EstimatedBytes,
// Plan.h), and for each file system the pictures go to the space free
// there. When the pictures would need more than a file system has free, a
// warning on standard error says so.

#ifndef TIFF2VOR_TOOLS_VORCONVERT_DRYRUN_H_
#define TIFF2VOR_TOOLS_VORCONVERT_DRYRUN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vorconvert/Inputs.h"
#include "tools/vorconvert/Plan.h"

namespace vorconvert {

// Tells plan of files as above, estimating as the conversion will stretch
// (keepRows: not); returns the exit code, 0.
int DryRun(const std::vector<InputFile>& files, const Plan& plan, bool keepRows);

// "512 bytes", "1.5 kB", "12.3 MB", "4.0 GB": powers of 1000.
std::string ShownSize(uint64_t bytes);

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_DRYRUN_H_
