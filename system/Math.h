// Module Math: minimum, maximum, rounding to multiples of 8 and the
// reduction of a ratio. Its start-up sets the prime table 2, 3, 5, 7, 11.

#ifndef TIFF2VOR_SYSTEM_MATH_H_
#define TIFF2VOR_SYSTEM_MATH_H_

#include <cstdint>

#include "system/Startup.h"

namespace Math {

int16_t Min(int16_t a, int16_t b);
int16_t Max(int16_t a, int16_t b);
int16_t RoundOut8(int16_t x);  // away from zero to a multiple of 8
// Cancels the primes of the table and halves (numerator rounded up and down
// in turn) while num > limit, or num > 1 and den > limit. The 32-bit
// overload serves ratios whose terms exceed 16 bits.
void ReduceRatio(int16_t& num, int16_t& den, int16_t limit);
void ReduceRatio(int32_t& num, int32_t& den, int32_t limit);

// The module's start-up, place 26 (after Memory): the prime table.
void InitMath();
inline const Startup::Step startupStep{26, InitMath};

}  // namespace Math

#endif  // TIFF2VOR_SYSTEM_MATH_H_
