/*
 * Tests KivMatchPicture, which compares a source picture with a reference and returns matched
 * color pairs, a correction and ΔE statistics. References are made by passing a synthetic scene
 * through the smooth changes defined here: a matrix, a tone curve, a hue twist, and all three in a
 * row. The tests check pair counts, how the render error compares with a plain matrix fit, that
 * painted-over regions stay out of the pairs, and that bad input throws a KivError with a
 * recognisable text. MeanDeltaE recomputes the "before" error on its own with lcms2. Every match
 * shares the converter returned by Lab().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include <lcms2.h>

#include "MatchTestUtil.h"
#include "base/KivError.h"
#include "match/KivMatchLab.h"
#include "match/KivMatchPicture.h"
#include "picture/KivPicture.h"

namespace {

using namespace kivtest;

// One converter is built on first use and shared by every call, so the report's Lab values and
// MeanDeltaE's come from the same instance.
const KivLabConverter& Lab()
{
    static const KivLabConverter lab;
    return lab;
}

// Runs the match only to see it refused. It returns the KivError text, or an empty string when the
// match succeeds. Only KivError is caught, so any other exception fails the test outright.
std::string ErrorOf(const KivPicture& a, const KivPicture& b, int pairs = KivMatchPairsDefault)
{
    try {
        KivMatchPicture(a, b, pairs, Lab());
    } catch (const KivError& e) {
        return e.what();
    }
    return "";
}

// Every pixel a random color: nothing in it agrees with a scene.
KivPicture MakeNoiseScene(int width, int height)
{
    KivPicture picture(width, height);
    // A fixed seed makes the noise, and so the "do not match" refusal, the same on every run.
    unsigned state = 11;
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * 3; ++i) {
            // One linear congruential step with 32-bit unsigned wraparound; the sample is the
            // state's top 8 bits.
            state = state * 1664525u + 1013904223u;
            picture.Row(y)[i] = static_cast<std::uint8_t>(state >> 24);
        }
    return picture;
}

// Smooth changes a photo goes through between two tools: a matrix, a tone curve, a hue twist.
struct Change {
    // The label shown by SCOPED_TRACE and in the printed report.
    const char* what;
    // Maps one pixel's three channels, each in 0..255, to new values; the functions below do no
    // clamping themselves.
    void (*apply)(const double in[3], double out[3]);
};

void MatrixChange(const double in[3], double out[3])
{
    // Each row sums to 1.0, so a gray input stays gray apart from the +12 offset. Black becomes
    // (12, 12, 12), and 255 in channel 0 alone becomes 0.86 * 255 + 12 = 231.3 in channel 0 and
    // 27.3 in channel 1, which the anchor test checks.
    const double m[3][3] = { { 0.86, 0.18, -0.04 }, { 0.06, 0.88, 0.06 }, { -0.05, 0.12, 0.93 } };
    for (int c = 0; c < 3; ++c)
        out[c] = m[c][0] * in[0] + m[c][1] * in[1] + m[c][2] * in[2] + 12;
}

void ToneChange(const double in[3], double out[3])
{
    for (int c = 0; c < 3; ++c) {
        // Both curves keep 0 and 255 fixed. For in = 63.75 (x = 0.25), channels 0 and 1 give 255 *
        // (0.6 * 0.15625 + 0.1) = 49.4, and channel 2 gives 255 * 0.25^0.8 = 84.1.
        const double x = in[c] / 255;
        out[c] = 255 * (c == 2 ? std::pow(x, 0.8) : x * x * (3 - 2 * x) * 0.6 + 0.4 * x); // S curve, bluer shadows
    }
}

void HueTwist(const double in[3], double out[3])
{
    // A rotation about the gray axis by an angle that grows with lightness.
    const double mean = (in[0] + in[1] + in[2]) / 3;
    // The angle runs from 0 at black to 0.35 radians at white.
    const double angle = 0.35 * mean / 255;
    // This is a rotation about the unit axis k * (1, 1, 1); cross is axis × d. Because d sums to
    // zero, it has no part along the axis, so d * cos + cross * sin is the whole rotation. Every
    // gray has d = 0 and stays where it is.
    const double k = 1 / std::sqrt(3.0), c = std::cos(angle), s = std::sin(angle);
    const double d[3] = { in[0] - mean, in[1] - mean, in[2] - mean };
    const double cross[3] = { k * (d[2] - d[1]), k * (d[0] - d[2]), k * (d[1] - d[0]) };
    for (int i = 0; i < 3; ++i)
        out[i] = mean + d[i] * c + cross[i] * s;
}

// The changes are applied in a fixed order: matrix, then tone curve, then twist.
void AllThree(const double in[3], double out[3])
{
    double a[3], b[3];
    MatrixChange(in, a);
    ToneChange(a, b);
    HueTwist(b, out);
}

// Mean ΔE2000 over every pixel, each through lcms2's own formula on unrounded Lab.
double MeanDeltaE(const KivPicture& a, const KivPicture& b)
{
    // Assumes b has a's size; nothing here checks it.
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            const std::uint8_t* p = a.Row(y) + 3 * x;
            const std::uint8_t* q = b.Row(y) + 3 * x;
            // The picture's bytes are reversed into order 2, 1, 0 before conversion, so the
            // converter sees the (b, g, r) bytes as r, g, b.
            const double ra[3] = { double(p[2]), double(p[1]), double(p[0]) };
            const double rb[3] = { double(q[2]), double(q[1]), double(q[0]) };
            const KivLab la = Lab().ToLab(ra), lb = Lab().ToLab(rb);
            const cmsCIELab ca { la.L, la.a, la.b }, cb { lb.L, lb.a, lb.b };
            // kL = kC = kH = 1 are the standard ΔE2000 weighting factors.
            sum += cmsCIE2000DeltaE(&ca, &cb, 1, 1, 1);
        }
    // The width is widened to double before multiplying, so the pixel count cannot overflow int.
    return sum / (double(a.Width()) * a.Height());
}

TEST(MatchPicture, SmoothChangesAreMatchedBetterThanByAMatrix)
{
    const KivPicture source = MakeScene(240, 160);
    const Change changes[] = { { "tone curve", ToneChange }, { "hue twist", HueTwist }, { "matrix, curve and twist", AllThree } };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const KivPicture reference = Transform(source, change.apply);
        const KivPictureMatch match = KivMatchPicture(source, reference, KivMatchPairsDefault, Lab());
        std::printf("%s:\n%s", change.what, KivFormatPictureMatch(match).c_str());
        // The correction must hold exactly five more pairs than the match, and the match at most
        // 24. The change must be visible before correcting (mean ΔE over 2), and the correction
        // must bring it under 1 and to at most half of what a matrix fit leaves.
        EXPECT_EQ(static_cast<int>(match.Correction.Pairs.size()), 5 + static_cast<int>(match.Pairs.size()));
        EXPECT_LE(match.Pairs.size(), 24u);
        EXPECT_GT(match.Before.Mean, 2.0);
        EXPECT_LE(match.Render.Mean, 1.0);
        EXPECT_LE(match.Render.Mean, match.MatrixStats.Mean / 2);
        // The report measures what it says: an independent pass over the two pictures (the report's
        // Lab is 16-bit encoded, hence the tolerance).
        EXPECT_NEAR(MeanDeltaE(source, reference), match.Before.Mean, 0.02);
    }
}

TEST(MatchPicture, AMatrixIsMatchedAndTheAnchorsFollowTheLiftedBlack)
{
    const KivPicture source = MakeScene(240, 160);
    const KivPicture reference = Transform(source, MatrixChange);
    // Asks for at most 12 pairs instead of the default.
    const KivPictureMatch match = KivMatchPicture(source, reference, 12, Lab());
    std::printf("%s", KivFormatPictureMatch(match).c_str());
    EXPECT_LE(match.Pairs.size(), 12u);
    EXPECT_LE(match.Render.Mean, 1.0);
    // The matrix adds 12 levels: black lands on 12 in every channel, red on the matrix's red.
    EXPECT_TRUE(match.Correction.Pairs[0].TwoColors);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(match.Correction.Pairs[0].Dest[c], 12, 1);
    EXPECT_NEAR(match.Correction.Pairs[1].Dest[0], 0.86 * 255 + 12, 1);
    EXPECT_NEAR(match.Correction.Pairs[1].Dest[1], 0.06 * 255 + 12, 1);
}

TEST(MatchPicture, MisalignedPartsAreLeftOut)
{
    const KivPicture source = MakeScene(240, 160);
    KivPicture reference = Transform(source, ToneChange);
    // A local edit: a block of the reference painted over.
    for (int y = 20; y < 70; ++y)
        for (int x = 30; x < 120; ++x) {
            const double paint[3] = { 20, 200, 40 };
            PutPixel(reference, x, y, paint);
        }
    const KivPictureMatch match = KivMatchPicture(source, reference, KivMatchPairsDefault, Lab());
    std::printf("%s", KivFormatPictureMatch(match).c_str());
    // The painted block is 90 x 50 = 4500 of the 38400 pixels, about 12%.
    EXPECT_GT(match.Inconsistent, 0);
    // Every pair as the tone curve makes it: none pulled towards the paint.
    for (const KivMatchPair& pair : match.Pairs) {
        double expected[3];
        // Each pair's Dest is compared, within 8 levels, with the exact tone curve applied to that
        // pair's Source.
        ToneChange(pair.Source, expected);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(pair.Dest[c], expected[c], 8);
    }
}

TEST(MatchPicture, BadInputIsRefusedWithAReason)
{
    const KivPicture scene = MakeScene(120, 80);
    KivPicture flat(120, 80);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) {
            // Alternating 90 and 91 in the first channel makes two barely different colors, so
            // this refusal is about too few distinct colors, not a strictly uniform picture.
            const double gray[3] = { 90.0 + (x % 2), 90, 90 };
            PutPixel(flat, x, y, gray);
        }
    EXPECT_NE(ErrorOf(scene, MakeScene(121, 80)).find("The pictures differ in size: 120 x 80 and 121 x 80"),
        std::string::npos);
    EXPECT_NE(ErrorOf(flat, scene).find("too few distinct colors"), std::string::npos) << ErrorOf(flat, scene);
    // The sizes agree, but noise has no smooth relation to the scene.
    EXPECT_NE(ErrorOf(scene, MakeNoiseScene(120, 80)).find("do not match"), std::string::npos);
    // Pair counts of 0 and KivMatchPairsMax + 1 are both out of range, and the text is exactly
    // "Match/Pairs".
    EXPECT_EQ(ErrorOf(scene, scene, 0), "Match/Pairs");
    EXPECT_EQ(ErrorOf(scene, scene, KivMatchPairsMax + 1), "Match/Pairs");
    // Two default-constructed pictures.
    EXPECT_NE(ErrorOf(KivPicture(), KivPicture()).find("empty"), std::string::npos);
}

} // namespace
