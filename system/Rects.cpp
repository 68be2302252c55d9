/*
 * Chooses which of two box-to-picture ratios limits the scale, so that the picture fits in both
 * directions. Both overloads compare whole quotients first and settle a tie by scaling bh to a
 * width.
 */
#include "system/Rects.h"

#include "platform/Platform.h"
#include "system/Fast.h"
#include "system/Math.h"

namespace Rects {
namespace {

constexpr uint16_t kDivisionByZero = 16;
constexpr int16_t kReduceLimit = 36;

}  // namespace

void FitScale(int16_t w, int16_t h, int16_t bw, int16_t bh, bool reduce, Ratio& ratio) {
  if (w == 0 || h == 0) platform::Stop(kDivisionByZero);
  int16_t q1 = static_cast<int16_t>(bw / w);
  int16_t q2 = static_cast<int16_t>(bh / h);
  if (q1 > q2) {
    ratio = {bh, h};
  } else if (q1 < q2) {
    // For a 200 x 100 picture in a 500 x 300 box the quotients are 2 and 3, so the width limits
    // and the ratio is 500/200.
    ratio = {bw, w};
  } else if (bw > Fast::MulDiv(bh, w, h)) {
    ratio = {bh, h};
  } else {
    ratio = {bw, w};
  }
  if (reduce) Math::ReduceRatio(ratio.num, ratio.den, kReduceLimit);
}

void FitScale(int32_t w, int32_t h, int32_t bw, int32_t bh, bool reduce, int32_t& num,
              int32_t& den) {
  if (w == 0 || h == 0) platform::Stop(kDivisionByZero);
  int64_t q1 = static_cast<int64_t>(bw) / w;
  int64_t q2 = static_cast<int64_t>(bh) / h;
  bool heightRatio;
  if (q1 != q2) {
    heightRatio = q1 > q2;
  } else {
    // The product is formed in 64 bits because it can exceed 32. With 200 x 100 in 500 x 290 both
    // quotients are 2; 290 * 200 / 100 is 580, and 500 is not above it, so the width ratio is
    // taken.
    heightRatio = bw > static_cast<int64_t>(bh) * w / h;
  }
  num = heightRatio ? bh : bw;
  den = heightRatio ? h : w;
  if (reduce) Math::ReduceRatio(num, den, kReduceLimit);
}

}  // namespace Rects
