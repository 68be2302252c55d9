#include "system/Math.h"

namespace Math {
namespace {

int16_t primes[5] = {2, 3, 5, 7, 11};

// One rule for both widths; terms are held in 64 bits so that rounding the
// numerator up never overflows.
template <typename T>
void Reduce(T& numOut, T& denOut, T limit) {
  int64_t num = numOut;
  int64_t den = denOut;
  auto tooLarge = [&] { return num > limit || (num > 1 && den > limit); };
  int64_t t = 1;
  while (tooLarge()) {
    for (int16_t p : primes) {
      while (num % p == 0 && den >= p && den % p == 0) {
        num /= p;
        den /= p;
      }
    }
    if (!tooLarge()) break;
    num = (num + t) / 2;
    if (den >= 2) den /= 2;
    t = t == 1 ? 0 : 1;
    // With a limit below 1 the ratio could never become small enough;
    // stop once neither term can shrink further.
    if (num <= 1 && num >= -1 && den <= 1) break;
  }
  numOut = static_cast<T>(num);
  denOut = static_cast<T>(den);
}

}  // namespace

void InitMath() {
  const int16_t table[5] = {2, 3, 5, 7, 11};
  for (int k = 0; k < 5; ++k) primes[k] = table[k];
}

int16_t Min(int16_t a, int16_t b) { return a < b ? a : b; }
int16_t Max(int16_t a, int16_t b) { return a > b ? a : b; }

int16_t RoundOut8(int16_t x) {
  int32_t v = x;
  v = v >= 0 ? ((v + 7) / 8) * 8 : ((v - 7) / 8) * 8;
  return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF));  // wraps as the machine did
}

void ReduceRatio(int16_t& num, int16_t& den, int16_t limit) { Reduce(num, den, limit); }
void ReduceRatio(int32_t& num, int32_t& den, int32_t limit) { Reduce(num, den, limit); }

}  // namespace Math
