// Module Rects: the fitting scale of the picture writer.

#ifndef TIFF2VOR_SYSTEM_RECTS_H_
#define TIFF2VOR_SYSTEM_RECTS_H_

#include <cstdint>

namespace Rects {

struct Ratio {
  int16_t num;
  int16_t den;
};

// The smaller of bw/w and bh/h (the width ratio on a tie), then, when
// reduce, ReduceRatio with limit 36.
void FitScale(int16_t w, int16_t h, int16_t bw, int16_t bh, bool reduce, Ratio& ratio);
// The same rule computed in 32 bits, for sizes above 32,767.
void FitScale(int32_t w, int32_t h, int32_t bw, int32_t bh, bool reduce, int32_t& num,
              int32_t& den);

}  // namespace Rects

#endif  // TIFF2VOR_SYSTEM_RECTS_H_
