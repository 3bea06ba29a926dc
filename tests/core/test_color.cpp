/*
 * Tests a color conversion class and its arithmetic helpers with GoogleTest: fast power, trig and
 * floor helpers against the standard library, known values in each space, dispatch by space
 * number, floating-point faults reported as KivError, round trips, the UCS lookup tables and
 * conversions from several threads. Every test shares the one KivColor that Color() builds, and
 * converts through RgbToSpace and SpaceToRgb, which take a space number; the sweeps treat 0 as RGB
 * and 1 to 8 as the other spaces. Small helpers compare triples channel by channel within a
 * tolerance or return their largest channel difference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "colorspace/KivColor.h"
#include "colorspace/KivColorMath.h"
#include "base/KivError.h"

namespace {

// One converter shared by every test, so its tables are built once; as a function-local static it
// is initialised on the first call, and the language makes that initialisation happen once even
// when the threads test calls it from three threads at once.
const KivColor& Color()
{
    static const KivColor color;
    return color;
}

std::string Show(const ColorTriple& c)
{
    // Twelve significant digits let a failure message tell apart values that differ far below the
    // test tolerances.
    std::ostringstream text;
    text.precision(12);
    text << "(" << c[0] << ", " << c[1] << ", " << c[2] << ")";
    return text.str();
}

// EXPECT_NEAR works on double, so all three values are cast first; with a tolerance of 0 this
// demands equality after that cast, and differences below double precision pass. One expectation
// per channel reports every failing channel, not just the first.
void ExpectNear(const ColorTriple& actual, const ColorTriple& expected, long double tolerance, const std::string& what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(static_cast<double>(actual[i]), static_cast<double>(expected[i]), static_cast<double>(tolerance))
            << what << ": channel " << i << " of " << Show(actual) << ", expected " << Show(expected);
}

// Largest absolute channel difference; identical triples give 0. For example (255, 0, 0) against
// (254.5, 0, 0.2) gives 0.5.
long double MaxDifference(const ColorTriple& a, const ColorTriple& b)
{
    long double worst = 0;
    for (int i = 0; i < 3; ++i)
        worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// 0, step, 2 step, ... and always 255.
std::vector<long double> Axis(int step)
{
    // The loop stops below 255, so 255 is added once and never twice: Axis(5) gives the 52 values
    // 0, 5, ..., 250, 255, Axis(3) 86 values and Axis(1) all 256. The step must be positive or the
    // loop never ends.
    std::vector<long double> values;
    for (int v = 0; v < 255; v += step)
        values.push_back(v);
    values.push_back(255);
    return values;
}

// Test colors on the 0..255 RGB scale.
const ColorTriple Red = { 255, 0, 0 };
const ColorTriple Gray = { 128, 128, 128 };
const ColorTriple White = { 255, 255, 255 };
const ColorTriple Black = { 0, 0, 0 };

// ---- Arithmetic helpers ----

TEST(ColorMath, FastHelpersAgreeWithTheLibrary)
{
    // About 1e-19 times |y log2 x| off: tight over the values the conversions meet, looser
    // at the ends of the exponent range.
    long double worstPow = 0;
    // Errors for x below 1e-19 or above 255 are kept apart, since the tolerance there is looser.
    long double worstPowFar = 0;
    for (long double x : { 1e-4000L, 1e-300L, 1e-19L, 0.001L, 0.5L, 1.0L, 1.0000001L, 2.0L, 255.0L, 1e300L })
        for (long double y : { 0.45L, 1 / 0.45L, 1 / 3.0L, -0.924L, 0.17L, 3.0L }) {
            const long double exact = std::pow(x, y);
            // A result that underflows to 0 or overflows to infinity has no meaningful relative
            // error, so that pair is skipped; 1e-4000 raised to 3 is one such case.
            if (exact == 0 || std::isinf(exact))
                continue;
            const long double error = std::fabs(KivPowPositive(x, y) - exact) / exact;
            // The bounds themselves belong to the tight bucket: 1e-19 and 255 are checked against
            // 1e-17.
            long double& worst = (x < 1e-19L || x > 255) ? worstPowFar : worstPow;
            worst = std::max(worst, error);
        }
    EXPECT_LT(worstPow, 1e-17L);
    EXPECT_LT(worstPowFar, 1e-15L);
    // At x = 1 the result must be exactly 1, not merely within the tolerance.
    EXPECT_EQ(KivPowPositive(1, 0.45L), 1);

    long double worstTrig = 0;
    // A step of 0.37 degrees over ten full turns in each direction reaches many non-integer angles
    // and every quadrant.
    for (long double degrees = -1000; degrees <= 1000; degrees += 0.37L) {
        long double c = 0;
        long double s = 0;
        KivCosSinDegrees(degrees, c, s);
        // The reference converts to radians with pi in long double, so the library cos and sin run
        // in extended precision.
        const long double radians = degrees * (3.141592653589793238462643383279502884L / 180);
        worstTrig = std::max({ worstTrig, std::fabs(c - std::cos(radians)), std::fabs(s - std::sin(radians)) });
    }
    EXPECT_LT(worstTrig, 1e-17L);

    // Values next to integers, where rounding to double crosses them.
    for (long double base : { -3.0L, -1.0L, 0.0L, 1.0L, 2.0L, 100.0L, 359.0L }) {
        // Each integer, its neighbours one long double ulp away on either side, and the halves
        // around it; KivFloorInt must match std::floor on all of them.
        for (long double x :
            { base, std::nextafter(base, -INFINITY), std::nextafter(base, INFINITY), base + 0.5L, base - 0.5L }) {
            EXPECT_EQ(KivFloorInt(x), static_cast<int>(std::floor(x))) << static_cast<double>(x);
        }
    }
}

TEST(ColorMath, FixedPowerAgreesWithTheLibrary)
{
    // Within a few ulps (1 ulp is 1.08e-19 relative at most) over the arguments of the
    // tables, both sides of every table slot and exponent; the library outside them.
    for (long double y : { 0.45L, 1 / 0.45L, 1 / 3.0L }) {
        // One KivFixedPower per exponent, then called like a function on every sample.
        const KivFixedPower power(y);
        long double worst = 0;
        // The factor is just over 1 + 2^-8, so consecutive samples are a little more than 1/256
        // apart in relative terms, sweeping about 76 decades.
        for (long double x = 1e-57L; x < 1.8e19L; x *= 1.00390625L * (1 + 1e-7L)) {
            // Each sample is checked as is, one ulp below, and rounded down to a multiple of
            // 1/256.
            for (long double z : { x, std::nextafter(x, 0.0L), std::ldexp(std::floor(std::ldexp(x, 8)), -8) }) {
                const long double exact = std::pow(z, y);
                worst = std::max(worst, std::fabs(power(z) - exact) / exact);
            }
        }
        EXPECT_LT(worst, 5e-19L) << "exponent " << static_cast<double>(y);
        // Arguments far outside the swept range are held only to 1e-15, with results that
        // underflow or overflow skipped as above.
        for (long double x : { 1e-4000L, 1e-70L, 1e30L, 1e300L, 1e4000L }) {
            const long double exact = std::pow(x, y);
            if (exact == 0 || std::isinf(exact))
                continue;
            EXPECT_LT(std::fabs(power(x) - exact) / exact, 1e-15L) << static_cast<double>(x);
        }
    }
}

// ---- Known values ----

TEST(ColorKnownValues, CornerAndGrayColorsInEverySpace)
{
    // Gray 128 as a percentage, 12800/255, about 50.196.
    const long double g = 100.0L * 128 / 255;
    // XYZ, LAB, LCH and UCS of red worked out independently from the primaries, the white
    // point and the curves' constants.
    struct Case {
        const char* what;
        ColorTriple rgb;
        int space;
        ColorTriple expected;
    } cases[] = {
        { "red HSB", Red, KivSpaceHsb, { 0, 100, 100 } },
        { "red HLS", Red, KivSpaceHls, { 0, 50, 100 } },
        { "red HWB", Red, KivSpaceHwb, { 0, 0, 0 } },
        { "red HSI", Red, KivSpaceHsi, { 0, 100, 100.0L / 3 } },
        { "red XYZ", Red, KivSpaceXyz, { 0.41158768406961177L, 0.21222489959839358L, 0.01929317269076305L } },
        { "red LAB", Red, KivSpaceLab, { 53.192140848713L, 80.098594384180L, 67.174637546578L } },
        { "red LCH", Red, KivSpaceLch, { 53.192140848713L, 104.538111480146L, 39.984858484922L } },
        { "red UCS", Red, KivSpaceUcs, { 68.307700448074L, 44.794614730326L, 43.632500603824L } },
        { "gray HSB", Gray, KivSpaceHsb, { 0, 0, g } },
        { "gray HLS", Gray, KivSpaceHls, { 0, g, 0 } },
        { "gray HWB", Gray, KivSpaceHwb, { 360, g, 100.0L * 127 / 255 } },
        { "gray HSI", Gray, KivSpaceHsi, { 0, 0, g } },
        { "gray LAB", Gray, KivSpaceLab, { 53.619661469052L, 0, 0 } },
        { "gray LCH", Gray, KivSpaceLch, { 53.619661469052L, 0, 0 } },
        { "white XYZ", White, KivSpaceXyz, { 0.95L, 1, 1.09L } },
        { "white LAB", White, KivSpaceLab, { 100, 0, 0 } },
        { "white LCH", White, KivSpaceLch, { 100, 0, 0 } },
        { "white HWB", White, KivSpaceHwb, { 360, 100, 0 } },
        { "black HWB", Black, KivSpaceHwb, { 360, 0, 100 } },
    };
    for (const Case& c : cases) {
        // The output starts at -1 so that a conversion which writes nothing cannot pass by
        // accident.
        ColorTriple out = { -1, -1, -1 };
        Color().RgbToSpace(c.rgb, out, c.space);
        ExpectNear(out, c.expected, 1e-9L, c.what);
    }

    // Black is 0 everywhere except in HWB.
    for (int space = 0; space <= 8; ++space) {
        if (space == KivSpaceHwb)
            continue;
        ColorTriple out = { -1, -1, -1 };
        Color().RgbToSpace(Black, out, space);
        ExpectNear(out, { 0, 0, 0 }, 0, "black in space " + std::to_string(space));
    }

    // Gray has no chroma: its UCS chroma is 0 and its UCS hue that of LCh, 0. White's UCS
    // lightness lies a little above 100.
    ColorTriple ucs;
    // Exact comparisons: gray must give precisely 0 UCS chroma and hue, not a tiny residue.
    Color().RgbToSpace(Gray, ucs, KivSpaceUcs);
    EXPECT_EQ(ucs[1], 0);
    EXPECT_EQ(ucs[2], 0);
    Color().RgbToSpace(White, ucs, KivSpaceUcs);
    EXPECT_GT(ucs[0], 100);
    EXPECT_LT(ucs[0], 100.01L);
}

TEST(ColorKnownValues, EveryGrayHasNoChromaAndNoHue)
{
    // All 256 grays, with exact zeros required for a*, b*, chroma and hue in LAB, LCH and UCS.
    for (int v = 0; v <= 255; ++v) {
        const long double c = v;
        const ColorTriple gray = { c, c, c };
        ColorTriple lab;
        ColorTriple lch;
        ColorTriple ucs;
        Color().RgbToSpace(gray, lab, KivSpaceLab);
        Color().RgbToSpace(gray, lch, KivSpaceLch);
        Color().RgbToSpace(gray, ucs, KivSpaceUcs);
        EXPECT_EQ(lab[1], 0) << "a* of gray " << v;
        EXPECT_EQ(lab[2], 0) << "b* of gray " << v;
        EXPECT_EQ(lch[1], 0) << "LCH chroma of gray " << v;
        EXPECT_EQ(lch[2], 0) << "LCH hue of gray " << v;
        EXPECT_EQ(ucs[1], 0) << "UCS chroma of gray " << v;
        EXPECT_EQ(ucs[2], 0) << "UCS hue of gray " << v;
        // L* of a gray is that of its relative luminance y = (v/255)^(1/0.45), in double.
        const double y = std::pow(v / 255.0, 1 / 0.45);
        const double l = y < 216.0 / 24389 ? 116 * (841.0 / 108) * y : 116 * std::cbrt(y) - 16;
        EXPECT_NEAR(static_cast<double>(lab[0]), l, 1e-9) << "L* of gray " << v;
        // LCH must carry LAB's lightness over unchanged, bit for bit.
        EXPECT_EQ(lch[0], lab[0]) << "L* of gray " << v;
    }
}

TEST(ColorKnownValues, MatrixMapsWhiteAndKeepsThePrimaries)
{
    // Both matrices are read as nine values in row-major order, entry (r, c) at 3r + c.
    const auto& m = Color().RgbToXyzMatrix();
    const auto& inv = Color().XyzToRgbMatrix();
    const long double white[3] = { 0.95L, 1, 1.09L };
    const long double x[3] = { 0.64L, 0.30L, 0.15L };
    const long double y[3] = { 0.33L, 0.60L, 0.06L };
    for (int r = 0; r < 3; ++r) {
        // A row sum is the row's output for RGB (1, 1, 1), so each must equal the matching
        // component of the white point.
        EXPECT_NEAR(static_cast<double>(m[3 * r] + m[3 * r + 1] + m[3 * r + 2]), static_cast<double>(white[r]), 1e-15);
        for (int c = 0; c < 3; ++c) {
            long double product = 0;
            for (int k = 0; k < 3; ++k)
                product += m[3 * r + k] * inv[3 * k + c];
            EXPECT_NEAR(static_cast<double>(product), r == c ? 1.0 : 0.0, 1e-15) << r << "," << c;
        }
    }
    // Column j is primary j: its chromaticity is that of BT.709.
    for (int j = 0; j < 3; ++j) {
        // A primary's chromaticity is X/(X+Y+Z) and Y/(X+Y+Z) of its column.
        const long double sum = m[j] + m[3 + j] + m[6 + j];
        EXPECT_NEAR(static_cast<double>(m[j] / sum), static_cast<double>(x[j]), 1e-15) << "primary " << j;
        EXPECT_NEAR(static_cast<double>(m[3 + j] / sum), static_cast<double>(y[j]), 1e-15) << "primary " << j;
    }
}

TEST(ColorKnownValues, InverseConversionsAtTheirEdges)
{
    const KivColor& k = Color();
    // The largest hue below 360; divided by 60 it rounds to 6.
    const long double BelowFullTurn = std::nextafter(360.0L, 0.0L);
    // Each case converts a triple in one space back to RGB and expects the given color within
    // 1e-9.
    struct Case {
        const char* what;
        int space;
        ColorTriple in;
        ColorTriple rgb;
    } cases[] = {
        { "HWB hue 360 marks a gray", KivSpaceHwb, { 360, 30, 20 }, { 204, 204, 204 } },
        { "HWB hue above 360 is a gray too", KivSpaceHwb, { 500, 30, 20 }, { 204, 204, 204 } },
        { "HWB negative hue read modulo 360", KivSpaceHwb, { -120, 0, 0 }, { 0, 0, 255 } },
        { "HWB tiny negative hue is red, not gray", KivSpaceHwb, { -1e-30L, 0, 0 }, { 255, 0, 0 } },
        { "HWB hue one step below 360 is red", KivSpaceHwb, { BelowFullTurn, 0, 0 }, { 255, 0, 0 } },
        { "HWB hue one step below 360 with white and black", KivSpaceHwb, { BelowFullTurn, 20, 30 },
            { 178.5L, 51, 51 } },
        { "HSB hue one step below 360 is red", KivSpaceHsb, { BelowFullTurn, 100, 100 }, { 255, 0, 0 } },
        { "HSB hue 360 is red", KivSpaceHsb, { 360, 100, 100 }, { 255, 0, 0 } },
        { "HSB hue 720 is red", KivSpaceHsb, { 720, 100, 100 }, { 255, 0, 0 } },
        { "HSB negative hue read modulo 360", KivSpaceHsb, { -120, 100, 100 }, { 0, 0, 255 } },
        { "HSB -480 is blue as well", KivSpaceHsb, { -480, 100, 100 }, { 0, 0, 255 } },
        { "HLS wraps a negative hue", KivSpaceHls, { -120, 50, 100 }, { 0, 0, 255 } },
        { "HLS wraps a hue above 360", KivSpaceHls, { 480, 50, 100 }, { 0, 255, 0 } },
        { "HSI intensity 0 is black", KivSpaceHsi, { 123, 45, 0 }, { 0, 0, 0 } },
        { "HSI intensity 0 ignores saturation", KivSpaceHsi, { 0, 1000, 0 }, { 0, 0, 0 } },
        { "HSI saturation 0 is a gray", KivSpaceHsi, { 77, 0, 40 }, { 102, 102, 102 } },
        { "HSI is not clamped", KivSpaceHsi, { 0, 100, 10 }, { 25.5L + 170, 25.5L - 85, 25.5L - 85 } },
    };
    // The cases cover hue wrap-around and the special values of HWB, HSB, HLS and HSI; the last
    // case shows HSI giving 195.5 and -59.5, values outside 0..255 that stay as computed.
    for (const Case& c : cases) {
        ColorTriple out = { -1, -1, -1 };
        k.SpaceToRgb(c.in, out, c.space);
        ExpectNear(out, c.rgb, 1e-9L, c.what);
    }

    // LCH takes any hue angle, however far outside 0..360.
    ColorTriple near;
    ColorTriple far;
    // Hue 40 is the reference; adding -1000, 3 or a billion whole turns must give the same RGB
    // within 1e-9.
    k.SpaceToRgb({ 50, 30, 40 }, near, KivSpaceLch);
    for (long double turns : { -1000.0L, 3.0L, 1e9L }) {
        k.SpaceToRgb({ 50, 30, 40 + 360 * turns }, far, KivSpaceLch);
        ExpectNear(far, near, 1e-9L, "LCH hue plus whole turns");
    }

    // Out of gamut in LAB: red above 255 and green at 0, neither clamped.
    ColorTriple out;
    // With a* = 120 and b* = 0, red must come out above 255 while green is exactly 0 and blue is
    // not negative.
    k.SpaceToRgb({ 50, 120, 0 }, out, KivSpaceLab);
    EXPECT_GT(out[0], 255);
    EXPECT_EQ(out[1], 0);
    EXPECT_GE(out[2], 0);
}

// ---- Dispatchers ----

TEST(ColorDispatch, RangesOfEverySpace)
{
    // Indexed by space number; each row holds the low and high bound of the three channels in
    // turn.
    const ChannelRanges expected[9] = {
        { 0, 255, 0, 255, 0, 255 },
        { 0, 360, 0, 100, 0, 100 },
        { 0, 360, 0, 100, 0, 100 },
        { 0, 360, 0, 100, 0, 100 },
        { 0, 360, 0, 100, 0, 100 },
        { 0, 0.95L, 0, 1, 0, 1.09L },
        { 0, 100, -86.2L, 98.3L, -107.9L, 94.6L },
        { 0, 100, 0, 146, 0, 360 },
        { 0, 101, 0, 55, 0, 360 },
    };
    for (int space = 0; space <= 8; ++space) {
        ChannelRanges ranges;
        // Filling with -7 exposes any bound that SpaceRanges leaves unwritten.
        ranges.fill(-7);
        Color().SpaceRanges(space, ranges);
        // Exact comparison, so the bounds must equal these literals in long double.
        EXPECT_EQ(ranges, expected[space]) << "space " << space;
    }
}

TEST(ColorDispatch, SpaceZeroCopiesAndUnknownSpacesLeaveTheOutputAlone)
{
    // Space 0 must copy even values outside 0..255 as they are, both ways.
    const ColorTriple odd = { -5, 300.25L, 17 };
    ColorTriple out;
    Color().RgbToSpace(odd, out, KivSpaceRgb);
    EXPECT_EQ(out, odd);
    Color().SpaceToRgb(odd, out, KivSpaceRgb);
    EXPECT_EQ(out, odd);

    const ColorTriple sentinel = { 1.5L, 2.5L, 3.5L };
    ChannelRanges rangesSentinel;
    rangesSentinel.fill(9);
    // Unknown spaces on both sides of the range, including the smallest int, written as
    // -2147483647 - 1 because 2147483648 does not fit in an int. None may throw or write any
    // output.
    for (int space : { -1, 9, 1000, -2147483647 - 1 }) {
        ColorTriple a = sentinel;
        ColorTriple b = sentinel;
        ChannelRanges ranges = rangesSentinel;
        Color().RgbToSpace(Red, a, space);
        Color().SpaceToRgb(Red, b, space);
        Color().SpaceRanges(space, ranges);
        EXPECT_EQ(a, sentinel) << space;
        EXPECT_EQ(b, sentinel) << space;
        EXPECT_EQ(ranges, rangesSentinel) << space;
    }
}

TEST(ColorDispatch, InputAndOutputMayBeTheSameTriple)
{
    // Spaces 1 to 8, each converted once into a separate triple and once in place; the results
    // must be bit-identical both ways.
    for (int space = 1; space <= 8; ++space) {
        const ColorTriple rgb = { 200, 100, 30 };
        ColorTriple expected;
        Color().RgbToSpace(rgb, expected, space);
        ColorTriple inPlace = rgb;
        Color().RgbToSpace(inPlace, inPlace, space);
        EXPECT_EQ(inPlace, expected) << space;
        // Both back conversions run in place, so they are compared against each other.
        Color().SpaceToRgb(expected, expected, space);
        Color().SpaceToRgb(inPlace, inPlace, space);
        EXPECT_EQ(inPlace, expected) << space;
    }
}

// ---- Floating-point faults ----

TEST(ColorFaults, AbsurdInputEndsTheConversionWithKivError)
{
    // Each case either converts to RGB or from RGB, and must throw KivError.
    struct Case {
        const char* what;
        bool toRgb;
        int space;
        ColorTriple in;
    } cases[] = {
        { "LAB lightness 1e4000 overflows", true, KivSpaceLab, { 1e4000L, 0, 0 } },
        { "LCH chroma 1e4000 overflows", true, KivSpaceLch, { 50, 1e4000L, 1e4000L } },
        { "UCS lightness 1e4000 overflows", true, KivSpaceUcs, { 1e4000L, 0, 0 } },
        { "HSB brightness near the largest value overflows", true, KivSpaceHsb, { 0, 0, 1e4932L } },
        { "XYZ near the largest value overflows", true, KivSpaceXyz, { 1e4932L, 1e4932L, 0 } },
        { "infinite LCH hue is invalid", true, KivSpaceLch, { 50, 20, HUGE_VALL } },
        { "RGB 1e4000 overflows in LAB", false, KivSpaceLab, { 1e4000L, 0, 0 } },
        { "negative RGB divides by zero in HSB", false, KivSpaceHsb, { 0, -1, -1 } },
    };
    // The output starts at a sentinel that must survive the throw, so a failing conversion writes
    // nothing.
    const ColorTriple sentinel = { 1, 2, 3 };
    for (const Case& c : cases) {
        ColorTriple out = sentinel;
        if (c.toRgb)
            EXPECT_THROW(Color().SpaceToRgb(c.in, out, c.space), KivError) << c.what;
        else
            EXPECT_THROW(Color().RgbToSpace(c.in, out, c.space), KivError) << c.what;
        EXPECT_EQ(out, sentinel) << c.what;
        // The fault does not linger into the next conversion.
        ColorTriple rgb;
        // LAB lightness 100 must still give white right after the fault, without throwing.
        EXPECT_NO_THROW(Color().SpaceToRgb({ 100, 0, 0 }, rgb, KivSpaceLab)) << c.what;
        ExpectNear(rgb, White, 1e-9L, c.what);
    }
}

TEST(ColorFaults, UnderflowIsNoFaultAndTheCallersFlagsSurvive)
{
    // A linear value far below the smallest extended real underflows to 0 silently.
    ColorTriple xyz = { -1, -1, -1 };
    // A red of 1e-4000 is far below the smallest extended real once raised to the curve's power;
    // it must not throw, and Y comes out exactly 0.
    EXPECT_NO_THROW(Color().RgbToSpace({ 1e-4000L, 0, 0 }, xyz, KivSpaceXyz));
    EXPECT_EQ(xyz[1], 0);

    // A fault the caller raised before is neither blamed on the conversion nor lost.
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_OVERFLOW);
    ColorTriple rgb;
    EXPECT_NO_THROW(Color().SpaceToRgb({ 100, 0, 0 }, rgb, KivSpaceLab));
    EXPECT_NE(std::fetestexcept(FE_OVERFLOW), 0);
    // Flags are cleared again so later tests start with none raised.
    std::feclearexcept(FE_ALL_EXCEPT);
}

// ---- Round trips ----

TEST(ColorRoundTrip, EverySpaceOneToSevenReturnsTheColor)
{
    // XYZ, LAB and LCH end in v^0.45: a residual of 1e-19 left by M and its inverse near
    // black comes back as about 1e-6 on the 0..255 scale.
    const long double tolerance[8] = { 0, 1e-9L, 1e-9L, 1e-9L, 1e-9L, 1e-5L, 1e-5L, 1e-5L };
    // 52 values per channel, 140608 colors per space.
    const std::vector<long double> axis = Axis(5);
    for (int space = 1; space <= 7; ++space) {
        long double worst = 0;
        ColorTriple worstColor = Black;
        for (long double r : axis)
            for (long double g : axis)
                for (long double b : axis) {
                    const ColorTriple rgb = { r, g, b };
                    ColorTriple value;
                    ColorTriple back;
                    Color().RgbToSpace(rgb, value, space);
                    Color().SpaceToRgb(value, back, space);
                    const long double d = MaxDifference(rgb, back);
                    if (d > worst) {
                        worst = d;
                        worstColor = rgb;
                    }
                }
        EXPECT_LE(worst, tolerance[space]) << "space " << space << ", worst at " << Show(worstColor);
    }
}

// ---- UCS ----

TEST(ColorUcs, TablesHoldOneFirstSampleForEveryInteger)
{
    const KivColor& k = Color();
    // A table must have one entry per integer from lo to hi; entry i's UCS value lies in [lo + i,
    // lo + i + 1), and its source values lie in 0..xMax and strictly increase. An ASSERT here ends
    // only the current call of the lambda.
    auto checkTable = [](const KivVector& ys, const KivVector& xs, int lo, int hi, long double xMax, const char* what) {
        ASSERT_EQ(ys.Count(), hi - lo + 1) << what;
        ASSERT_EQ(xs.Count(), ys.Count()) << what;
        for (int i = 0; i < ys.Count(); ++i) {
            EXPECT_GE(ys.Get(i), lo + i) << what << " entry " << i;
            EXPECT_LT(ys.Get(i), lo + i + 1) << what << " entry " << i;
            EXPECT_GE(xs.Get(i), 0) << what << " entry " << i;
            EXPECT_LE(xs.Get(i), xMax) << what << " entry " << i;
            if (i > 0) {
                EXPECT_GT(xs.Get(i), xs.Get(i - 1)) << what << " entry " << i;
            }
        }
    };
    EXPECT_EQ(k.LightLo(), 0);
    EXPECT_EQ(k.LightHi(), 100);
    // The lightness table has 101 entries over L* 0..100.
    checkTable(k.LightUcs(), k.LightL(), k.LightLo(), k.LightHi(), 100, "lightness");
    EXPECT_EQ(k.ChromaLo(), 0);
    EXPECT_EQ(k.ChromaHi(), 54);
    // The chroma table has 55 entries, with C* values up to 146.
    checkTable(k.ChromaUcs(), k.ChromaC(), k.ChromaLo(), k.ChromaHi(), 146, "chroma");

    const KivColorHue& hue = k.HueTable();
    ASSERT_EQ(hue.First(), 0);
    ASSERT_EQ(hue.Last(), 146);
    // Rows run over chroma 0 to 146, each holding 360 entries for hues 0 to 359.
    for (int c = hue.First(); c <= hue.Last(); ++c) {
        const KivColorHue::Row& row = hue.RowAt(c);
        ASSERT_EQ(row.lo, 0) << "row " << c;
        ASSERT_EQ(row.hi, 359) << "row " << c; // no entry for hue 360, even in row 0
        ASSERT_EQ(row.y.size(), 360u) << "row " << c;
        ASSERT_EQ(row.x.size(), 360u) << "row " << c;
        for (int i = 0; i < 360; ++i) {
            ASSERT_GE(row.y[i], i) << "row " << c << " entry " << i;
            ASSERT_LT(row.y[i], i + 1) << "row " << c << " entry " << i;
        }
    }
    // Row 0 has no hue correction: each entry is the first multiple of the step 0.36 at or
    // after its integer.
    const KivColorHue::Row& gray = hue.RowAt(0);
    for (int i = 0; i < 360; ++i) {
        EXPECT_EQ(gray.y[i], gray.x[i]) << i;
        // Together with the check above, each gray-row entry is at or after i and less than 0.36
        // past it.
        EXPECT_LT(gray.x[i] - 0.36L, i) << i;
    }
}

// The quadratic through three table entries, worked out here from the tables.
long double TableQuadratic(const KivVector& ys, const KivVector& xs, int a, int b, int c, long double y)
{
    // Newton divided differences: d1 is the first and d2 the second, and the return evaluates the
    // Newton form at y. The three entries need not be adjacent. Through ys 0, 1, 2 with xs 0, 1,
    // 4, d1 is 1, d2 is 1, and y = 3 gives 0 + 3 + 3·2·1 = 9.
    const long double d1 = (xs.Get(b) - xs.Get(a)) / (ys.Get(b) - ys.Get(a));
    const long double d2 = ((xs.Get(c) - xs.Get(a)) / (ys.Get(c) - ys.Get(a)) - d1) / (ys.Get(c) - ys.Get(b));
    return xs.Get(a) + (y - ys.Get(a)) * d1 + (y - ys.Get(a)) * (y - ys.Get(b)) * d2;
}

TEST(ColorUcs, InverseTakesTheRightEntriesInEveryBranch)
{
    const KivColor& k = Color();
    const KivVector& ly = k.LightUcs();
    const KivVector& lx = k.LightL();
    const KivVector& cy = k.ChromaUcs();
    const KivVector& cx = k.ChromaC();
    // Each case gives a UCS lightness and chroma and the three entries of each table the inverse
    // is expected to interpolate through. Inside the range the entries bracket the value, held to
    // the ends (100.99 takes 98, 99 and 100); from lightness hi + 1 upward the expected entries
    // are the first and the last two, below lo the first two and the last. Chroma 55.99 still
    // counts as in range; chroma 56 or below 0 takes the first entry with two others.
    struct Case {
        const char* what;
        long double lu, cu;
        int l0, l1, l2; // lightness entries
        int c0, c1, c2; // chroma entries
    } cases[] = {
        { "middle of both tables", 50.3L, 0, 49, 50, 51, 0, 1, 2 },
        { "lightness just below hi + 1 stays in range", 100.99L, 0, 98, 99, 100, 0, 1, 2 },
        { "lightness at hi + 1 extrapolates", 101, 0, 0, 99, 100, 0, 1, 2 },
        { "lightness below lo", -0.5L, 0, 0, 1, 100, 0, 1, 2 },
        { "chroma past hi + 1 still in range", 60, 55.99L, 59, 60, 61, 52, 53, 54 },
        { "chroma at hi + 2 extrapolates", 60, 56, 59, 60, 61, 0, 53, 54 },
        { "chroma below lo", 60, -1, 59, 60, 61, 0, 1, 54 },
    };
    for (const Case& c : cases) {
        // The expected L* and C* come from the quadratic over the named entries, then LCH with hue
        // 0 gives the expected RGB.
        const long double l = TableQuadratic(ly, lx, c.l0, c.l1, c.l2, c.lu);
        const long double chroma = TableQuadratic(cy, cx, c.c0, c.c1, c.c2, c.cu);
        // These chromas are 0 (no hue) or lie past the hue table (hue 0), so L* and C*
        // decide the color alone.
        ASSERT_TRUE(chroma == 0 || chroma >= 147 || chroma < 0) << c.what << ": C* " << static_cast<double>(chroma);
        ColorTriple expected;
        k.LchToRgb({ l, chroma, 0 }, expected);
        ColorTriple rgb;
        // Hue 123 on the UCS side must make no difference for these chromas.
        k.SpaceToRgb({ c.lu, c.cu, 123 }, rgb, KivSpaceUcs);
        ExpectNear(rgb, expected, 1e-9L, c.what);
    }

    // Within the hue table the hue counts; past it, it does not.
    ColorTriple a;
    ColorTriple b;
    // Chroma 30 lies within the hue table, so hues 10 and 200 must give clearly different colors.
    k.SpaceToRgb({ 60, 30, 10 }, a, KivSpaceUcs);
    k.SpaceToRgb({ 60, 30, 200 }, b, KivSpaceUcs);
    EXPECT_GT(MaxDifference(a, b), 10);
    k.SpaceToRgb({ 60, 55.5L, 10 }, a, KivSpaceUcs);
    k.SpaceToRgb({ 60, 55.5L, 200 }, b, KivSpaceUcs);
    // At chroma 55.5 the hue has no effect, so the results must be exactly equal.
    EXPECT_EQ(a, b);
}

// Round-trip statistics: how many colors were tried, how many came back more than 1 off in some
// channel, the worst error, and the five worst colors with their errors.
struct UcsRoundTrip {
    long count = 0;
    long aboveOne = 0;
    long double worst = 0;
    std::vector<std::pair<long double, ColorTriple>> worstColors; // the five largest errors
};

UcsRoundTrip MeasureUcsRoundTrip(const std::vector<long double>& axis)
{
    UcsRoundTrip result;
    for (long double r : axis)
        for (long double g : axis)
            for (long double b : axis) {
                const ColorTriple rgb = { r, g, b };
                ColorTriple ucs;
                ColorTriple back;
                Color().RgbToSpace(rgb, ucs, KivSpaceUcs);
                Color().SpaceToRgb(ucs, back, KivSpaceUcs);
                const long double d = MaxDifference(rgb, back);
                ++result.count;
                if (d > 1)
                    ++result.aboveOne;
                result.worst = std::max(result.worst, d);
                // A color enters while fewer than five are kept or when it beats the smallest
                // kept; the list is then sorted in descending order and trimmed back to five. Once
                // five are kept, a tie with the smallest does not enter.
                if (result.worstColors.size() < 5 || d > result.worstColors.back().first) {
                    result.worstColors.emplace_back(d, rgb);
                    std::sort(result.worstColors.begin(), result.worstColors.end(),
                        [](const auto& x, const auto& y) { return x.first > y.first; });
                    if (result.worstColors.size() > 5)
                        result.worstColors.pop_back();
                }
            }
    return result;
}

void ReportUcsRoundTrip(const UcsRoundTrip& m)
{
    std::ostringstream worst;
    worst.precision(4);
    for (const auto& [d, rgb] : m.worstColors)
        worst << Show(rgb) << " off by " << static_cast<double>(d) << "; ";
    // Percentage of colors off by more than 1; count is never 0 here, since every axis holds at
    // least 255.
    const double fraction = 100.0 * static_cast<double>(m.aboveOne) / static_cast<double>(m.count);
    ::testing::Test::RecordProperty("UcsWorstColors", worst.str());
    ::testing::Test::RecordProperty("UcsPercentAboveOne", std::to_string(fraction));
    std::printf("UCS round trip over %ld colors: worst %.4f, %ld (%.4f%%) off by more than 1\n  worst: %s\n", m.count,
        static_cast<double>(m.worst), m.aboveOne, fraction, worst.str().c_str());
}

// The inverse interpolates in tables, so it comes back only approximately. The largest
// errors are saturated blue-greens with red 3 and LCh hue just below 173 degrees: their
// linear red, about 5e-5, comes back slightly negative and so as red 0.
constexpr long double UcsWorst = 3.0L + 1e-9L;

// Azure colors whose LCh hue lies just above the border of the hue correction at 269.6
// degrees, where the three table entries of the quadratic used to straddle the kink of
// the correction; they came back 4 units off.
TEST(ColorUcs, RoundTripNextToAHueBorder)
{
    // Each of the three must come back within 1 unit per channel.
    for (const ColorTriple& rgb : { ColorTriple { 4, 148, 237 }, ColorTriple { 4, 153, 245 }, ColorTriple { 4, 158, 253 } }) {
        ColorTriple ucs;
        ColorTriple back;
        Color().RgbToSpace(rgb, ucs, KivSpaceUcs);
        Color().SpaceToRgb(ucs, back, KivSpaceUcs);
        ExpectNear(back, rgb, 1, "UCS round trip of " + Show(rgb));
    }
}

TEST(ColorUcs, RoundTripStaysCloseOnALattice)
{
    // 86 values per channel, 636056 colors.
    const UcsRoundTrip m = MeasureUcsRoundTrip(Axis(3));
    ReportUcsRoundTrip(m);
    EXPECT_LE(m.worst, UcsWorst);
    // Integer division: with 636056 colors fewer than 636 may be off by more than 1.
    EXPECT_LT(m.aboveOne, m.count / 1000) << "more than 0.1% of the colors off by more than 1";
}

// All 16.7 million colors; about 20 s of CPU. Run with --gtest_also_run_disabled_tests.
TEST(ColorUcs, DISABLED_RoundTripStaysCloseOnTheWholeCube)
{
    // 256 values per channel, 16777216 colors.
    const UcsRoundTrip m = MeasureUcsRoundTrip(Axis(1));
    ReportUcsRoundTrip(m);
    EXPECT_LE(m.worst, UcsWorst);
    EXPECT_LE(m.aboveOne, 373) << "colors off by more than 1";
}

// ---- Threads ----

TEST(ColorThreads, TwoThreadsConvertLikeOne)
{
    // Inputs spread over every space's ranges, and some RGB colors.
    struct Job {
        int space;
        ColorTriple in;
    };
    std::vector<Job> jobs;
    // For spaces 0 to 8, twelve points per channel spread evenly from the low to the high bound
    // inclusive, 1728 inputs per space.
    for (int space = 0; space <= 8; ++space) {
        ChannelRanges ranges;
        Color().SpaceRanges(space, ranges);
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j)
                for (int n = 0; n < 12; ++n)
                    jobs.push_back({ space,
                        { ranges[0] + (ranges[1] - ranges[0]) * i / 11, ranges[2] + (ranges[3] - ranges[2]) * j / 11,
                            ranges[4] + (ranges[5] - ranges[4]) * n / 11 } });
    }
    // Job i writes two triples: its input converted to RGB at 2i, and that RGB converted back into
    // the job's space at 2i + 1.
    auto convertAll = [&](std::vector<ColorTriple>& out) {
        out.resize(2 * jobs.size());
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            Color().SpaceToRgb(jobs[i].in, out[2 * i], jobs[i].space);
            Color().RgbToSpace(out[2 * i], out[2 * i + 1], jobs[i].space);
        }
    };
    std::vector<ColorTriple> alone;
    convertAll(alone);

    // Two threads convert the same colors at once, while a third keeps raising faults in
    // its own conversions: the flags belong to each thread.
    std::vector<ColorTriple> first;
    std::vector<ColorTriple> second;
    // Only thread c touches this counter, and it is read after the joins.
    int faults = 0;
    std::thread a([&] { convertAll(first); });
    std::thread b([&] { convertAll(second); });
    std::thread c([&] {
        for (int i = 0; i < 2000; ++i) {
            ColorTriple out;
            try {
                // LAB lightness 1e4000 throws on every call, as the faults test expects.
                Color().SpaceToRgb({ 1e4000L, 0, 0 }, out, KivSpaceLab);
            } catch (const KivError&) {
                ++faults;
            }
        }
    });
    // All three threads are joined before any result is read.
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(faults, 2000);
    ASSERT_EQ(first.size(), alone.size());
    ASSERT_EQ(second.size(), alone.size());
    for (std::size_t i = 0; i < alone.size(); ++i) {
        // Exact equality: neither the other converting thread nor the faults raised in thread c
        // may change a result.
        ASSERT_EQ(first[i], alone[i]) << "conversion " << i;
        ASSERT_EQ(second[i], alone[i]) << "conversion " << i;
    }
}

} // namespace
