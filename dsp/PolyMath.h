#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

/** Marks a function of chunk loops over these series to be compiled also for AVX-512 and
    AVX2 (eight and four lanes of double in place of two), the copy picked at load time for
    the processor. No copy fuses multiplies and adds (GCC would in the AVX-512 copy: C++ modes
    contract by default, so contraction is switched off), so all give the same bits.
    Sanitizer builds keep the plain loop: the copy is picked by a resolver that runs before the
    sanitizer's runtime is up, and ThreadSanitizer crashes in it. */
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define KORVEL_WIDE_CLONES
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
  #define KORVEL_WIDE_CLONES
 #endif
#endif
#ifndef KORVEL_WIDE_CLONES
 #if defined(__x86_64__) && defined(__has_attribute)
  #if defined(__clang__) && __has_attribute(target_clones)
   // Clang knows no optimize attribute; its copies may contract, which only the fuzz build uses.
   #define KORVEL_WIDE_CLONES __attribute__ ((target_clones ("avx512f", "avx2", "default")))
  #elif __has_attribute(target_clones)
   #define KORVEL_WIDE_CLONES __attribute__ ((target_clones ("avx512f", "avx2", "default"), optimize ("fp-contract=off")))
  #endif
 #endif
#endif
#ifndef KORVEL_WIDE_CLONES
 #define KORVEL_WIDE_CLONES
#endif

namespace korvel::fx
{
/** sin, tan and 10^x in double by range reduction and Taylor series: plain arithmetic with
    no calls and no branches, so that a loop over a block vectorises. Each is within about
    1e-14 relative of the exact value, so rounded to float it is the correctly rounded float
    but for a few in a million; std::sin, std::tan and std::pow in float are within one float
    step of that. */
namespace poly
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 6.28318530717958647692;
constexpr double kInvPi = 0.31830988618379067154;
constexpr double kInvTwoPi = 0.15915494309189533577;
constexpr double kLn10 = 2.30258509299404568402;

/** x rounded to the nearest integer, for |x| below 2^51: the sum with 1.5 * 2^52 drops the
    fraction. */
inline double nearestInteger (double x) noexcept
{
    constexpr double shifter = 6755399441055744.0;
    return (x + shifter) - shifter;
}

// Estrin's scheme, c0 + c1 x + ... + c8 x^8: shallower than Horner's, so that the evaluations
// of neighbouring samples overlap.
inline double estrin9 (double x, const double (&c)[9]) noexcept
{
    const double x2 = x * x, x4 = x2 * x2, x8 = x4 * x4;
    const double low = (c[0] + c[1] * x) + (c[2] + c[3] * x) * x2;
    const double high = (c[4] + c[5] * x) + (c[6] + c[7] * x) * x2;
    return low + high * x4 + c[8] * x8;
}

// sin and cos on -pi/2..pi/2; the first omitted terms are below 4e-15.
inline double sinReduced (double x) noexcept
{
    static constexpr double c[9] = { -1.0 / 6.0, 1.0 / 120.0, -1.0 / 5040.0, 1.0 / 362880.0, -1.0 / 39916800.0,
                                     1.0 / 6227020800.0, -1.0 / 1307674368000.0, 1.0 / 355687428096000.0, -1.0 / 121645100408832000.0 };
    const double x2 = x * x;
    return x + x * x2 * estrin9 (x2, c);
}

inline double cosReduced (double x) noexcept
{
    static constexpr double c[9] = { 1.0 / 2.0, -1.0 / 24.0, 1.0 / 720.0, -1.0 / 40320.0, 1.0 / 3628800.0,
                                     -1.0 / 479001600.0, 1.0 / 87178291200.0, -1.0 / 20922789888000.0, 1.0 / 6402373705728000.0 };
    const double x2 = x * x;
    return 1.0 - x2 * estrin9 (x2, c);
}
} // namespace poly

/** sin x for |x| up to about 1e6: x = r + n pi with r in -pi/2..pi/2, sin x = (-1)^n sin r. */
inline double polySin (double x) noexcept
{
    using namespace poly;
    const double n = nearestInteger (x * kInvPi);
    const double r = x - kPi * n;
    const double odd = n - 2.0 * nearestInteger (0.5 * n - 0.25); // 0 or 1, without a branch
    return (1.0 - 2.0 * odd) * sinReduced (r);
}

/** tan x for |x| up to about 1e6, away from the poles. */
inline double polyTan (double x) noexcept
{
    using namespace poly;
    const double r = x - kPi * nearestInteger (x * kInvPi); // -pi/2..pi/2
    return sinReduced (r) / cosReduced (r);
}

/** 10^x for x in 0..1: (e^(x ln 10 / 8))^8, the inner power within 0..0.29, where its series
    to the 12th term is within 1e-15. */
inline double polyExp10Unit (double x) noexcept
{
    static constexpr double c[9] = { 1.0 / 24.0, 1.0 / 120.0, 1.0 / 720.0, 1.0 / 5040.0, 1.0 / 40320.0,
                                     1.0 / 362880.0, 1.0 / 3628800.0, 1.0 / 39916800.0, 1.0 / 479001600.0 };
    const double v = x * (poly::kLn10 * 0.125);
    const double v2 = v * v;
    double e = (1.0 + v) + v2 * (0.5 + v * (1.0 / 6.0)) + v2 * v2 * poly::estrin9 (v, c);
    e *= e;
    e *= e;
    return e * e;
}

/** e^x for x in -700..700, within about 2e-16 relative: x = r + k ln 2 with |r| <= ln 2 / 2,
    e^r from its series to the 13th term, 2^k put straight into the exponent bits. */
[[gnu::always_inline]] inline double polyExp (double x) noexcept
{
    constexpr double invLn2 = 1.44269504088896340736;
    constexpr double ln2Hi = 6.93147180369123816490e-01; // trailing zero bits: k ln2Hi is exact
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    const double k = poly::nearestInteger (x * invLn2);
    const double r = (x - k * ln2Hi) - k * ln2Lo;
    const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const double e = ((1.0 + r) + (0.5 + r * (1.0 / 6.0)) * r2)
                     + ((1.0 / 24.0 + r * (1.0 / 120.0)) + (1.0 / 720.0 + r * (1.0 / 5040.0)) * r2) * r4
                     + (((1.0 / 40320.0 + r * (1.0 / 362880.0)) + (1.0 / 3628800.0 + r * (1.0 / 39916800.0)) * r2)
                        + (1.0 / 479001600.0 + r * (1.0 / 6227020800.0)) * r4) * r8;
    // 2^52 + 1023 + k holds the biased exponent in its low bits; shifted up, it is 2^k.
    const auto biased = std::bit_cast<std::uint64_t> (k + 4503599627371519.0);
    return e * std::bit_cast<double> (biased << 52);
}

/** ln cosh x for |x| up to 350 in double, within about 1e-16 absolute plus 2e-16 relative,
    for the antiderivative of tanh: |x| - ln 2 + ln (1 + e^-2|x|), the logarithm as 2 atanh s of
    s = z / (2 + z), or for z = e^-2|x| above sqrt 2 - 1 as ln 2 + 2 atanh s of
    s = (z - 1) / (z + 3), so that |s| stays below 0.172 and near 0 nothing cancels but the
    exact |x| against -|x|. */
[[gnu::always_inline]] inline double polyLnCosh (double x) noexcept
{
    static constexpr double c[9] = { 2.0 / 3.0, 2.0 / 5.0, 2.0 / 7.0, 2.0 / 9.0, 2.0 / 11.0,
                                     2.0 / 13.0, 2.0 / 15.0, 2.0 / 17.0, 2.0 / 19.0 };
    constexpr double ln2 = 0.69314718055994530942;
    const double a = std::abs (x);
    const double z = polyExp (-2.0 * a);
    // 1 for z at or above sqrt 2 - 1, else 0; a select here would become a branch.
    const double near = 0.5 + 0.5 * std::copysign (1.0, z - 0.41421356237309504880);
    const double s = (z - near) / (z + (2.0 + near));
    const double s2 = s * s;
    return (a - (1.0 - near) * ln2) + (2.0 * s + s * s2 * poly::estrin9 (s2, c));
}
} // namespace korvel::fx
