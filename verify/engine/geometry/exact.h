// Exact integer arithmetic of the geometry core.  Coordinate differences are
// taken in 64 bits and products of differences in 128 bits, so every slope
// order, crossing height and rounding is decided exactly and comes out the
// same on every compiler.  A rational here always has a positive denominator.
#pragma once

#include <cstdint>

namespace engine {

using int128 = __int128;

// Sign (-1, 0, +1) of a*b - c*d.
inline int sign_of_difference(int64_t a, int64_t b, int64_t c, int64_t d) {
  int128 l = int128(a) * b, r = int128(c) * d;
  return (l > r) - (l < r);
}
// a*b - c*d; the caller keeps the result inside 64 bits.
inline int64_t difference_of_products(int64_t a, int64_t b, int64_t c, int64_t d) {
  return int64_t(int128(a) * b - int128(c) * d);
}
// (a*b)/c truncated toward zero, and (a*b) mod c, with an exact product.
inline int64_t multiply_divide(int64_t a, int64_t b, int64_t c) {
  return int64_t(int128(a) * b / c);
}
inline int64_t multiply_modulo(int64_t a, int64_t b, int64_t c) {
  return int64_t(int128(a) * b % c);
}
inline int64_t multiply_64(int32_t a, int32_t b) { return int64_t(a) * b; }
inline double int64_to_double(int64_t v) { return double(v); }
inline double int128_to_double(int128 v) { return double(v); }

// Division of n by d > 0, rounded down, up, or half away from zero.
inline int128 floor_divide(int128 n, int128 d) {
  int128 q = n / d;
  if ((n % d) != 0 && n < 0) q -= 1;
  return q;
}
inline int128 ceil_divide(int128 n, int128 d) {
  int128 q = n / d;
  if ((n % d) != 0 && n > 0) q += 1;
  return q;
}
inline int128 round_divide(int128 n, int128 d) {
  int128 q = n / d, r = n % d;
  if (r < 0) r = -r;
  if (2 * r >= d) q += n < 0 ? -1 : 1;
  return q;
}

struct Rational {
  int128 num;
  int128 den;  // > 0
};

// Compares a and b without overflow for numerators below 2^126 and
// denominators below 2^63.
inline int compare_rational(const Rational& a, const Rational& b) {
  if (a.den == b.den) return (a.num > b.num) - (a.num < b.num);
  constexpr int128 kSmall = int128(1) << 62;
  if (a.num < kSmall && a.num > -kSmall && b.num < kSmall && b.num > -kSmall && a.den < kSmall &&
      b.den < kSmall) {
    // Products stay below 2^124: compare them directly.
    int128 l = a.num * b.den, r = b.num * a.den;
    return (l > r) - (l < r);
  }
  int128 qa = floor_divide(a.num, a.den), qb = floor_divide(b.num, b.den);
  if (qa != qb) return qa < qb ? -1 : 1;
  int128 ra = a.num - qa * a.den, rb = b.num - qb * b.den;  // 0 <= r < den
  int128 l = ra * b.den, r = rb * a.den;
  return (l > r) - (l < r);
}
inline double rational_to_double(const Rational& r) {
  return double(r.num) / double(r.den);
}

}  // namespace engine
