#pragma once
#include <cmath>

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
