#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

// Extended-precision power and sine/cosine for the color conversions. glibc's powl and
// sinl/cosl are exact to half an ulp but cost 300-800 ns each, which a gradient plane of
// 65,536 conversions cannot afford; the x87 unit computes both to about 1e-18 relative in
// a tenth of that time. Other platforms use the library.

// x^y for x > 0 (callers take the x <= 0 branches themselves). Overflow raises the
// overflow flag like any other extended-precision overflow.
inline long double KivPowPositive(long double x, long double y)
{
#if defined(__x86_64__) || defined(__i386__)
    long double e; // y * log2(x)
    asm("fyl2x" : "=t"(e) : "0"(x), "u"(y) : "st(1)");
    long double whole;
    asm("frndint" : "=t"(whole) : "0"(e));
    long double fraction = e - whole; // within +-0.5, the range of f2xm1
    asm("f2xm1" : "+t"(fraction));
    fraction += 1.0L;
    long double result;
    asm("fscale" : "=t"(result) : "0"(fraction), "u"(whole));
    return result;
#else
    return std::pow(x, y);
#endif
}

// Cosine and sine of an angle in degrees (radians = degrees * pi/180).
inline void KivCosSinDegrees(long double degrees, long double& c, long double& s)
{
    constexpr long double radian = 3.141592653589793238462643383279502884L / 180.0L;
    // Large angles are reduced exactly in degrees first: fsincos accepts less than 2^63
    // and loses precision long before that. fmodl also turns infinity into an invalid
    // operation, as the library's cosine would.
    if (!(std::fabs(degrees) <= 720.0L))
        degrees = std::fmod(degrees, 360.0L);
    const long double x = degrees * radian;
#if defined(__x86_64__) || defined(__i386__)
    asm("fsincos" : "=t"(c), "=u"(s) : "0"(x));
#else
    c = std::cos(x);
    s = std::sin(x);
#endif
}

// floor(x) as an int for |x| < 2^31. The library floor and every cast from long double
// to int switch the x87 rounding mode twice, which costs more than the rest of a table
// lookup; rounding to double and truncating with SSE cannot miss floor(x) by more than
// one, and the exact comparisons correct that.
inline int KivFloorInt(long double x)
{
    int i = static_cast<int>(static_cast<double>(x));
    if (i > x)
        --i;
    else if (i + 1 <= x)
        ++i;
    return i;
}

// x^y for one fixed exponent y, about four times faster than KivPowPositive and at least
// as close to the exact power: x = 2^e * m with m in [1, 2); m^y is a tabled m0^y at the
// centre m0 of m's 1/256 interval times the binomial series of (1 + u)^y with
// u = (m - m0)/m0, |u| < 2^-9, where six terms leave less than 2^-68; 2^(e y) is tabled
// as well. Rounding: under three ulps, most of it from the two tabled values.
// Arguments outside 2^-192 .. 2^64, and anything not a normal positive number, take
// KivPowPositive.
class KivFixedPower {
public:
    explicit KivFixedPower(long double exponent = 1)
        : exponent_(exponent)
    {
        for (int i = 0; i < Slots; ++i) {
            const long double m0 = 1.0L + (i + 0.5L) / Slots;
            centre_[i] = m0;
            inverseCentre_[i] = 1.0L / m0;
            centrePower_[i] = std::pow(m0, exponent);
        }
        for (int e = MinExponent; e <= MaxExponent; ++e) {
            scale_[e - MinExponent] = std::ldexp(1.0L, -e);
            scalePower_[e - MinExponent] = std::pow(std::ldexp(1.0L, e), exponent);
        }
        long double c = 1;
        for (int k = 0; k < Terms; ++k) {
            c = c * (exponent - k) / (k + 1);
            series_[k] = c;
        }
    }

    long double operator()(long double x) const
    {
#if defined(__x86_64__) || defined(__i386__)
        // The x87 format: 64-bit significand with an explicit leading bit, then the sign
        // and the biased exponent.
        std::uint64_t significand;
        std::uint16_t signExponent;
        std::memcpy(&significand, &x, sizeof significand);
        std::memcpy(&signExponent, reinterpret_cast<const char*>(&x) + 8, sizeof signExponent);
        const int e = static_cast<int>(signExponent) - 16383; // a sign makes it huge
        if (e < MinExponent || e > MaxExponent || (significand >> 63) == 0)
            return KivPowPositive(x, exponent_);
        const int i = static_cast<int>((significand >> 55) & (Slots - 1));
        const int k = e - MinExponent;
        // m - m0 is exact: both lie in [1, 2) within 1/512 of each other.
        const long double u = (x * scale_[k] - centre_[i]) * inverseCentre_[i];
        // (1 + u)^y - 1 = u (c1 + c2 u + ... + c6 u^5), in pairs to shorten the chain.
        const long double u2 = u * u;
        const long double series = (series_[0] + series_[1] * u) + u2 * (series_[2] + series_[3] * u)
            + (u2 * u2) * (series_[4] + series_[5] * u);
        const long double power = centrePower_[i] * scalePower_[k];
        return power + power * (series * u);
#else
        return std::pow(x, exponent_);
#endif
    }

private:
    static constexpr int Slots = 256;
    static constexpr int MinExponent = -192;
    static constexpr int MaxExponent = 63;
    static constexpr int Terms = 6;

    long double exponent_;
    std::array<long double, Slots> centre_ {};
    std::array<long double, Slots> inverseCentre_ {};
    std::array<long double, Slots> centrePower_ {};
    std::array<long double, MaxExponent - MinExponent + 1> scale_ {};
    std::array<long double, MaxExponent - MinExponent + 1> scalePower_ {};
    std::array<long double, Terms> series_ {}; // binomial coefficients (y choose 1) ...
};
