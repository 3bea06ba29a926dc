#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <cmath>
#include <string>
#include <vector>

#include <lcms2.h>

#include "ChartTestUtil.h"
#include "MatchTestUtil.h"
#include "base/KivError.h"
#include "base/KivMatrix.h"
#include "document/KivCorrectionFile.h"
#include "engine/KivPoints.h"
#include "engine/KivFit.h"
#include "engine/KivRenderPipeline.h"
#include "match/KivChartReference.h"
#include "match/KivMatchChart.h"
#include "match/KivMatchFit.h"
#include "match/KivMatchLab.h"
#include "picture/KivPicture.h"

namespace {

using namespace kivtest;

KivChartGeometry Geometry(const ChartShot& shot, int width = 360, int height = 240)
{
    KivPointD corners[4];
    for (int i = 0; i < 4; ++i)
        corners[i] = { shot.CornerX[i], shot.CornerY[i] };
    return KivChartGeometry(corners, shot.Rows, shot.Columns, width, height);
}

std::string ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const KivError& e) {
        return e.what();
    }
    return "";
}

// Sharma, Wu and Dalal (2005), "The CIEDE2000 color-difference formula": test pairs 1, 7, 17, 25.
TEST(MatchLab, DeltaE2000MatchesThePublishedTestData)
{
    struct Case {
        KivLab a, b;
        double expected;
    };
    const Case cases[] = {
        { { 50, 2.6772, -79.7751 }, { 50, 0, -82.7485 }, 2.0425 },
        { { 50, 0, 0 }, { 50, -1, 2 }, 2.3669 },
        { { 50, 2.5, 0 }, { 73, 25, -18 }, 27.1492 },
        { { 60.2574, -34.0099, 36.2677 }, { 60.4626, -34.1751, 39.4387 }, 1.2644 },
    };
    for (const Case& c : cases)
        EXPECT_NEAR(KivDeltaE2000(c.a, c.b), c.expected, 1e-4);
}

// Lab D50 to sRGB by the standard formulas: CIE Lab to XYZ, Bradford from D50 to D65 (as
// Lindbloom tabulates it), the sRGB matrix and curve of IEC 61966-2-1.
void ExpectedSrgb(double L, double a, double b, double rgb[3])
{
    auto finv = [](double t) { return t * t * t > 216.0 / 24389 ? t * t * t : (116 * t - 16) / (24389.0 / 27); };
    const double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
    const double xyz[3] = { 0.96422 * finv(fx), L > 8 ? fy * fy * fy : L / (24389.0 / 27), 0.82521 * finv(fz) };
    const double bradford[3][3] = { { 0.9555766, -0.0230393, 0.0631636 }, { -0.0282895, 1.0099416, 0.0210077 },
        { 0.0122982, -0.0204830, 1.3299098 } };
    const double toRgb[3][3] = { { 3.2404542, -1.5371385, -0.4985314 }, { -0.9692660, 1.8760108, 0.0415560 },
        { 0.0556434, -0.2040259, 1.0572252 } };
    double d65[3], lin[3];
    for (int i = 0; i < 3; ++i)
        d65[i] = bradford[i][0] * xyz[0] + bradford[i][1] * xyz[1] + bradford[i][2] * xyz[2];
    for (int i = 0; i < 3; ++i) {
        lin[i] = toRgb[i][0] * d65[0] + toRgb[i][1] * d65[1] + toRgb[i][2] * d65[2];
        rgb[i] = LinearToSrgb(lin[i]);
    }
}

TEST(MatchLab, ChartReferenceInSrgbFollowsTheStandardFormulas)
{
    const KivChartReference chart = KivColorChecker24(Lab());
    ASSERT_EQ(chart.Patches.size(), 24u);
    struct Known {
        int index;
        double L, a, b;
    };
    // A few of the published values, typed again here.
    const Known known[] = { { 0, 37.54, 14.37, 14.92 }, { 6, 62.73, 35.83, 56.50 }, { 12, 28.37, 15.42, -49.80 },
        { 17, 49.57, -29.71, -28.32 }, { 18, 95.19, -1.03, 2.93 }, { 23, 20.64, 0.07, -0.46 } };
    for (const Known& k : known) {
        SCOPED_TRACE(chart.Patches[k.index].Name);
        double expected[3];
        ExpectedSrgb(k.L, k.a, k.b, expected);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(chart.Patches[k.index].Rgb[c], expected[c], 0.6);
    }
    EXPECT_EQ(chart.Patches[17].Rgb[0], 0); // cyan lies outside sRGB: clipped
    EXPECT_EQ(chart.Patches[0].Name, "dark skin");
    EXPECT_EQ(chart.Patches[5].Id, "A6");
    EXPECT_EQ(chart.Patches[23].Id, "D6");
    // Lab to sRGB and back: the round trip of an in-gamut color.
    const double gray[3] = { 122, 122, 121 };
    double back[3];
    Lab().ToRgb(Lab().ToLab(gray), back);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(back[c], gray[c], 1e-3);
}

TEST(MatchChartGeometry, CentresFollowThePerspectiveAndAnyRotation)
{
    const ChartShot shot;
    const KivChartGeometry geometry = Geometry(shot);
    const SquareToQuad warp(shot.CornerX, shot.CornerY);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c) {
            double x, y;
            warp.Map(c / 5.0, r / 3.0, x, y);
            EXPECT_NEAR(geometry.Center(r, c).X, x, 1e-6);
            EXPECT_NEAR(geometry.Center(r, c).Y, y, 1e-6);
        }
    // The same chart upside down: the clicks follow the patches, the picture turns.
    KivPointD turned[4];
    for (int i = 0; i < 4; ++i)
        turned[i] = { 359 - shot.CornerX[i], 239 - shot.CornerY[i] };
    const KivChartGeometry upsideDown(turned, 4, 6, 360, 240);
    EXPECT_NEAR(upsideDown.Center(1, 2).X, 359 - geometry.Center(1, 2).X, 1e-6);
    EXPECT_NEAR(upsideDown.Center(1, 2).Y, 239 - geometry.Center(1, 2).Y, 1e-6);
}

TEST(MatchChartGeometry, BadCornersAreRefusedWithAReason)
{
    struct Case {
        const char* what;
        KivPointD corners[4];
        const char* message;
    };
    const Case cases[] = {
        { "far outside", { { 10, 10 }, { 800, 10 }, { 300, 200 }, { 10, 200 } }, "lies far outside the picture" },
        { "far negative", { { -400, 10 }, { 300, 10 }, { 300, 200 }, { 10, 200 } }, "lies far outside the picture" },
        { "beside it", { { 400, 10 }, { 700, 10 }, { 700, 200 }, { 400, 200 } }, "none of its patches is in it" },
        { "crossed", { { 10, 10 }, { 300, 200 }, { 300, 10 }, { 10, 200 } }, "do not form a chart" },
        { "on a line", { { 10, 10 }, { 100, 10 }, { 200, 10 }, { 300, 10 } }, "do not form a chart" },
        { "all alike", { { 50, 50 }, { 50, 50 }, { 50, 50 }, { 50, 50 } }, "do not form a chart" },
        { "tiny", { { 10, 10 }, { 20, 10 }, { 20, 16 }, { 10, 16 } }, "too small" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string message = ErrorOf([&] { KivChartGeometry(c.corners, 4, 6, 360, 240); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

// The whole road: a chart photographed through a camera with cross-talk, its own tone curve
// and white balance, in perspective, blurred, noisy and vignetted.
TEST(MatchChart, CameraChartIsMatchedWithinOneDeltaE)
{
    const KivChartReference chart = KivColorChecker24(Lab());
    const ChartShot shot;
    const KivPicture photo = MakeChartPhoto(360, 240, Colors(chart), shot);
    const KivChartGeometry geometry = Geometry(shot);
    const KivChartMatch match = KivMatchChart(photo, geometry, chart, KivChartSizeDefault, Lab());
    ASSERT_TRUE(match.Problem.empty()) << match.Problem;
    std::printf("%s", KivFormatChartTable(match).c_str());
    EXPECT_EQ(match.Usable, 24);
    EXPECT_EQ(match.Correction.Pairs.size(), 29u);
    EXPECT_GT(match.MeanBefore, 5.0);
    EXPECT_LE(match.MeanAfter, 2.0);
    EXPECT_LT(match.MeanAfter, match.MeanMatrix);

    // Rendered as the Render command does, the patches land on the reference.
    KivPicture source = photo;
    KivMatrix pixels(source);
    const auto rendered = KivRenderPicture(*KivFit(match.Correction), pixels, 8);
    ASSERT_TRUE(rendered);
    double sum = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c) {
            const KivPatchSample sample = KivSamplePatch(*rendered, geometry, r, c, KivChartSizeDefault);
            sum += KivDeltaE2000(Lab().ToLab(sample.Mean), Lab().ToLab(chart.At(r, c).Rgb));
        }
    std::printf("mean dE2000 after render %.3f\n", sum / 24);
    EXPECT_LE(sum / 24, 1.0);
}

TEST(MatchChart, ClippedAndSpreadPatchesAreLeftOut)
{
    KivChartReference chart = KivColorChecker24(Lab());
    std::vector<std::array<double, 3>> colors = Colors(chart);
    colors[18] = { 255, 255, 255 }; // white overexposed
    ChartShot shot;
    shot.Cam.Exposure = 1.4;
    KivPicture photo = MakeChartPhoto(360, 240, colors, shot);
    const KivChartGeometry geometry = Geometry(shot);
    // Glare over half of "orange" (row 1, column 0).
    const KivPointD centre = geometry.Center(1, 0);
    for (int y = static_cast<int>(centre.Y) - 8; y <= centre.Y + 8; ++y)
        for (int x = static_cast<int>(centre.X); x <= centre.X + 8; ++x) {
            const double glare[3] = { 235, 235, 235 };
            PutPixel(photo, x, y, glare);
        }
    const KivChartMatch match = KivMatchChart(photo, geometry, chart, KivChartSizeDefault, Lab());
    EXPECT_FALSE(match.Rows[18].Usable);
    EXPECT_EQ(match.Rows[18].Why, "clipped");
    EXPECT_FALSE(match.Rows[6].Usable);
    EXPECT_EQ(match.Rows[6].Why, "spread");
    // Left out of the fit, still in the table: judged by the fit of the others.
    EXPECT_FALSE(std::isnan(match.Rows[6].DeltaAfter));
    EXPECT_TRUE(match.Rows[0].Usable);
    EXPECT_EQ(static_cast<int>(match.Correction.Pairs.size()), 5 + match.Usable);
    for (std::size_t i = 5; i < match.Correction.Pairs.size(); ++i) // no pair from the white patch
        EXPECT_FALSE(match.Correction.Pairs[i].Dest[0] == std::lround(match.Rows[18].Reference[0])
            && match.Correction.Pairs[i].Dest[2] == std::lround(match.Rows[18].Reference[2]));
}

TEST(MatchChart, APictureWithoutTheChartGivesNoCorrection)
{
    const KivChartReference chart = KivColorChecker24(Lab());
    KivPicture white(360, 240);
    for (int y = 0; y < 240; ++y)
        std::fill(white.Row(y), white.Row(y) + 360 * 3, 255);
    const KivChartMatch match = KivMatchChart(white, Geometry(ChartShot()), chart, KivChartSizeDefault, Lab());
    EXPECT_EQ(match.Usable, 0);
    EXPECT_NE(match.Problem.find("Only 0 patches are usable"), std::string::npos) << match.Problem;
    EXPECT_TRUE(match.Correction.Pairs.empty());
}

// A sharp, clean photo sampled over the largest square: the few pixels of the frame or of a
// neighbour a square of 0.8 pitch may reach at the patch's edge do not make it non-uniform.
TEST(MatchChart, LargestSamplingSquareKeepsEveryPatchOfASharpPhoto)
{
    const KivChartReference chart = KivColorChecker24(Lab());
    const ChartShot shot;
    const KivPicture photo = MakeChartPhoto(360, 240, Colors(chart), shot);
    ChartShot clicked = shot; // clicks a few pixels off, as a hand gives
    for (int i = 0; i < 4; ++i) {
        clicked.CornerX[i] += 3;
        clicked.CornerY[i] -= 2;
    }
    const KivChartMatch match = KivMatchChart(photo, Geometry(clicked), chart, KivChartSizeMax, Lab());
    EXPECT_EQ(match.Usable, 24) << KivFormatChartTable(match);
    EXPECT_TRUE(match.Problem.empty()) << match.Problem;
}

// A chart running off the picture's left edge: its visible patches make the match, the
// others are listed as outside.
TEST(MatchChart, ChartPartlyOutsideThePictureUsesItsVisiblePatches)
{
    const KivChartReference chart = KivColorChecker24(Lab());
    ChartShot shot;
    for (double& x : shot.CornerX)
        x -= 100; // the first column's centres at about -40, the second's at about 6
    const KivPicture photo = MakeChartPhoto(360, 240, Colors(chart), shot);
    KivChartMatch match;
    ASSERT_NO_THROW(match = KivMatchChart(photo, Geometry(shot), chart, KivChartSizeDefault, Lab()));
    EXPECT_TRUE(match.Problem.empty()) << match.Problem;
    for (int r = 0; r < 4; ++r) {
        EXPECT_FALSE(match.Rows[r * 6].Usable);
        EXPECT_EQ(match.Rows[r * 6].Why, "outside");
        EXPECT_TRUE(match.Rows[r * 6 + 3].Usable);
    }
    EXPECT_GE(match.Usable, 16);
    EXPECT_EQ(match.Correction.Pairs.size(), 5u + match.Usable);
    EXPECT_LT(match.MeanAfter, 3.0);
}

// Failure tells only what is known: no means of nothing, no "nan", and the count in words
// that fit it.
TEST(MatchChart, TooFewPatchesReportNoMadeUpFigures)
{
    const KivChartReference chart = KivColorChecker24(Lab());
    const ChartShot shot;
    const KivChartGeometry geometry = Geometry(shot);
    struct Case {
        int colored; // patches left with their color on a white, clipped picture
        const char* problem;
    };
    for (const Case& c : { Case { 0, "Only 0 patches are usable" }, Case { 1, "Only 1 patch is usable" },
             Case { 2, "Only 2 patches are usable" } }) {
        SCOPED_TRACE(c.colored);
        std::vector<std::array<double, 3>> colors(24, { 255, 255, 255 });
        for (const int i : { 23, 12 }) // black and blue: dark enough to stay unclipped
            if (i == 23 || c.colored == 2)
                colors[i] = { chart.Patches[i].Rgb[0], chart.Patches[i].Rgb[1], chart.Patches[i].Rgb[2] };
        if (c.colored == 0)
            colors[23] = { 255, 255, 255 };
        ChartShot bright = shot;
        bright.Cam.Exposure = 3; // white far beyond the top: clipped
        bright.Vignetting = 0;
        const KivPicture photo = MakeChartPhoto(360, 240, colors, bright);
        const KivChartMatch match = KivMatchChart(photo, geometry, chart, KivChartSizeDefault, Lab());
        EXPECT_EQ(match.Usable, c.colored);
        EXPECT_NE(match.Problem.find(c.problem), std::string::npos) << match.Problem;
        EXPECT_TRUE(match.Correction.Pairs.empty());
        const std::string table = KivFormatChartTable(match);
        EXPECT_EQ(table.find("nan"), std::string::npos) << table;
        EXPECT_EQ(table.find("0.00    0.00"), std::string::npos) << table;
        EXPECT_EQ(table.find("1 patches"), std::string::npos) << table;
    }
}

// The means cover every patch with pixels: one left out of the fit counts by where the fit
// of the others puts it, so that leaving out the hard ones cannot flatter the figure.
TEST(MatchChart, MeansCoverThePatchesLeftOut)
{
    const KivChartReference chart = KivColorChecker24(Lab());
    const ChartShot shot;
    KivPicture photo = MakeChartPhoto(360, 240, Colors(chart), shot);
    const KivChartGeometry geometry = Geometry(shot);
    for (const int patch : { 6, 13 }) { // glare over half of orange and of green
        const KivPointD centre = geometry.Center(patch / 6, patch % 6);
        for (int y = static_cast<int>(centre.Y) - 8; y <= centre.Y + 8; ++y)
            for (int x = static_cast<int>(centre.X); x <= centre.X + 8; ++x) {
                const double glare[3] = { 235, 235, 235 };
                PutPixel(photo, x, y, glare);
            }
    }
    const KivChartMatch match = KivMatchChart(photo, geometry, chart, KivChartSizeDefault, Lab());
    ASSERT_EQ(match.Usable, 22);
    double before = 0, after = 0;
    for (const KivChartRow& row : match.Rows) {
        ASSERT_FALSE(std::isnan(row.DeltaAfter)) << row.Id;
        before += row.DeltaBefore;
        after += row.DeltaAfter;
    }
    EXPECT_NEAR(match.MeanBefore, before / 24, 1e-9);
    EXPECT_NEAR(match.MeanAfter, after / 24, 1e-9);
    const std::string table = KivFormatChartTable(match);
    EXPECT_EQ(table.find("nan"), std::string::npos) << table;
}

// The color differences are measured against the published L*a*b*, not against the reference
// clipped to the picture's encoding: cyan lies outside sRGB, so a photo holding exactly its
// clipped color is still that far from the chart's cyan.
TEST(MatchChart, DeltaEIsMeasuredAgainstThePublishedLab)
{
    const KivChartReference chart = KivColorChecker24(Lab());
    // Each patch its reference color exactly, on an axis-aligned grid of 40-pixel patches.
    KivPicture photo(6 * 40, 4 * 40);
    for (int y = 0; y < photo.Height(); ++y)
        for (int x = 0; x < photo.Width(); ++x)
            PutPixel(photo, x, y, chart.At(y / 40, x / 40).Rgb);
    const KivPointD corners[4] = { { 20, 20 }, { 220, 20 }, { 220, 140 }, { 20, 140 } };
    const KivChartGeometry geometry(corners, 4, 6, photo.Width(), photo.Height());
    const KivChartMatch match = KivMatchChart(photo, geometry, chart, KivChartSizeDefault, Lab());
    // Cyan as X-Rite publishes it, against its clipped sRGB rounded to whole levels.
    const cmsCIELab published { 49.57, -29.71, -28.32 };
    double rounded[3];
    for (int c = 0; c < 3; ++c)
        rounded[c] = std::lround(chart.At(2, 5).Rgb[c]);
    const KivLab clipped = Lab().ToLab(rounded);
    const cmsCIELab measured { clipped.L, clipped.a, clipped.b };
    const double expected = cmsCIE2000DeltaE(&published, &measured, 1, 1, 1);
    ASSERT_GT(expected, 2.0);
    EXPECT_NEAR(match.Rows[17].DeltaBefore, expected, 0.05);
    EXPECT_LT(match.Rows[19].DeltaBefore, 0.5); // a gray inside sRGB: only the rounding
}

// A leaf over some patches gives pairs of one green to other references: those are left out
// with the reason, the fit of the rest holds, and pure white stays a light neutral rather than
// following the last few patches beyond their range.
TEST(MatchChart, PatchesThatDisagreeAreLeftOutAndWhiteStaysWhite)
{
    const KivChartReference chart = KivColorChecker24(Lab());
    const ChartShot shot;
    KivPicture photo = MakeChartPhoto(360, 240, Colors(chart), shot);
    PaintLeaf(photo, shot);
    const KivChartMatch match = KivMatchChart(photo, Geometry(shot), chart, KivChartSizeDefault, Lab());
    ASSERT_TRUE(match.Problem.empty()) << match.Problem;
    int disagreeing = 0;
    for (const KivChartRow& row : match.Rows)
        disagreeing += row.Why == "disagrees";
    EXPECT_EQ(match.Rows[14].Why, "disagrees") << KivFormatChartTable(match); // red under the leaf
    EXPECT_GE(disagreeing, 1);
    EXPECT_LT(match.MeanAfter, 6.0) << KivFormatChartTable(match);
    EXPECT_LT(match.MeanAfter, match.MeanBefore / 2);
    const KivFittedCorrection fitted(match.Correction);
    const double white[3] = { 255, 255, 255 };
    double out[3];
    fitted.Apply(white, out);
    EXPECT_GT(std::min({ out[0], out[1], out[2] }), 200) << out[0] << " " << out[1] << " " << out[2];
    EXPECT_LT(std::max({ out[0], out[1], out[2] }) - std::min({ out[0], out[1], out[2] }), 25)
        << out[0] << " " << out[1] << " " << out[2];
}

// A photo that already shows the reference: no fit beats leaving it alone, so none is made.
TEST(MatchChart, NoCorrectionWhereItWouldMakeThePatchesWorse)
{
    const KivChartReference chart = KivColorChecker24(Lab());
    ChartShot shot;
    shot.Cam = Camera();
    shot.Cam.Matrix[0][0] = shot.Cam.Matrix[1][1] = shot.Cam.Matrix[2][2] = 1;
    shot.Cam.Matrix[0][1] = shot.Cam.Matrix[0][2] = shot.Cam.Matrix[1][0] = shot.Cam.Matrix[1][2] = shot.Cam.Matrix[2][0]
        = shot.Cam.Matrix[2][1] = 0;
    const KivPicture photo = MakeChartPhoto(360, 240, Colors(chart), shot);
    // The photo through the inverse of the camera's tone curve and gains: the chart itself.
    const KivPicture plain = Transform(photo, [&](const double in[3], double out[3]) {
        for (int c = 0; c < 3; ++c) {
            // 255 (0.9 sqrt(x) + 0.1 x) = v, solved for x.
            const double v = in[c] / 255, s = (-0.9 + std::sqrt(0.81 + 0.4 * v)) / 0.2;
            out[c] = LinearToSrgb(s * s / (shot.Cam.Exposure * shot.Cam.Gains[c]));
        }
    });
    const KivChartMatch match = KivMatchChart(plain, Geometry(shot), chart, KivChartSizeDefault, Lab());
    EXPECT_LT(match.MeanBefore, 3.0) << KivFormatChartTable(match);
    if (!match.Problem.empty()) {
        EXPECT_NE(match.Problem.find("would not bring the patches nearer"), std::string::npos) << match.Problem;
        EXPECT_TRUE(match.Correction.Pairs.empty());
    } else {
        EXPECT_LT(std::min(match.MeanAfter, match.MeanMatrix), match.MeanBefore);
    }
}

// The anchors follow the data where it carries a corner of the cube elsewhere, and stay put
// otherwise: pairs made by a known matrix put each corner where that matrix does.
TEST(MatchAnchors, AnchorsFollowTheDataWhereItMovesTheCorners)
{
    struct Case {
        const char* what;
        double m[3][4];
        bool moved[5];
    };
    const Case cases[] = {
        { "identity", { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 } }, { false, false, false, false, false } },
        { "lifted black", { { 0.88, 0, 0, 20 }, { 0, 0.88, 0, 20 }, { 0, 0, 0.88, 20 } }, { true, true, true, true, true } },
        { "nearly identity", { { 0.99, 0, 0, 2 }, { 0, 1.01, 0, -1 }, { 0, 0, 1, 1 } }, { false, false, false, false, false } },
        { "cross-talk", { { 0.8, 0.2, 0, 0 }, { 0.1, 0.8, 0.1, 0 }, { 0, 0.25, 0.75, 0 } }, { false, true, true, true, false } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<KivMatchPair> pairs;
        for (int i = 0; i < 30; ++i) {
            KivMatchPair p;
            const double v[3] = { 30.0 + 6 * i, 40.0 + 5 * ((i * 7) % 30), 35.0 + 6 * ((i * 11) % 30) };
            for (int k = 0; k < 3; ++k) {
                p.Source[k] = v[k];
                p.Dest[k] = c.m[k][0] * v[0] + c.m[k][1] * v[1] + c.m[k][2] * v[2] + c.m[k][3];
            }
            pairs.push_back(p);
        }
        const KivMatchAnchors anchors = KivFindAnchors(pairs);
        const double corners[5][3] = { { 0, 0, 0 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 } };
        for (int a = 0; a < 5; ++a) {
            EXPECT_EQ(anchors.Moved[a], c.moved[a]) << a;
            for (int k = 0; k < 3; ++k) {
                const double x = c.m[k][0] * corners[a][0] + c.m[k][1] * corners[a][1] + c.m[k][2] * corners[a][2] + c.m[k][3];
                EXPECT_EQ(anchors.Dest[a][k], c.moved[a] ? std::lround(std::clamp(x, 0.0, 255.0)) : corners[a][k]) << a;
            }
        }
        // In the correction: moved anchors are two-color pairs of their corner, the rest plain.
        const KivCorrection correction = KivMatchCorrection(anchors, pairs);
        ASSERT_EQ(correction.Pairs.size(), 35u);
        for (int a = 0; a < 5; ++a) {
            EXPECT_EQ(correction.Pairs[a].TwoColors, c.moved[a]);
            EXPECT_EQ(correction.Pairs[a].Source[0], corners[a][0]);
        }
    }
}

// The best matrix of pairs made by a known matrix is that matrix.
TEST(MatchFit, AffineFitFindsAKnownMatrixAndRefusesAPlane)
{
    const double m[3][4] = { { 0.9, 0.1, -0.05, 12 }, { 0.05, 1.1, 0.02, -4 }, { -0.1, 0.2, 0.8, 7 } };
    std::vector<KivMatchPair> pairs;
    for (int i = 0; i < 20; ++i) {
        KivMatchPair p;
        const double s[3] = { 20.0 + (i * 37) % 200, 30.0 + (i * 53) % 190, 25.0 + (i * 71) % 180 };
        for (int c = 0; c < 3; ++c) {
            p.Source[c] = s[c];
            p.Dest[c] = m[c][0] * s[0] + m[c][1] * s[1] + m[c][2] * s[2] + m[c][3];
        }
        pairs.push_back(p);
    }
    const KivAffine affine = KivFitAffine(pairs);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(affine.M[c][k], m[c][k], 1e-6);
    for (KivMatchPair& p : pairs) // grays only: no matrix
        p.Source[1] = p.Source[2] = p.Source[0];
    EXPECT_EQ(ErrorOf([&] { KivFitAffine(pairs); }), "Match/Matrix");
}

const char* const LabFile = R"(CGATS.17
ORIGINATOR "test"
NUMBER_OF_FIELDS 4
BEGIN_DATA_FORMAT
SAMPLE_ID LAB_L LAB_A LAB_B
END_DATA_FORMAT
NUMBER_OF_SETS 6
BEGIN_DATA
A1 37.54 14.37 14.92
A2 64.66 19.27 17.50
A3 49.32 -3.82 -22.54
B1 95.19 -1.03 2.93
B2 50.76 -0.13 0.14
B3 20.64 0.07 -0.46
END_DATA
)";

TEST(MatchCgats, ReadsLabAndRgbGridsOfAnySize)
{
    const KivChartReference lab = KivParseCgats(LabFile, "ref.txt", Lab());
    EXPECT_EQ(lab.Rows, 2);
    EXPECT_EQ(lab.Columns, 3);
    const KivChartReference builtIn = KivColorChecker24(Lab());
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(lab.At(0, 0).Rgb[c], builtIn.At(0, 0).Rgb[c], 1e-9);
        EXPECT_NEAR(lab.At(1, 2).Rgb[c], builtIn.At(3, 5).Rgb[c], 1e-9);
    }
    const KivChartReference rgb = KivParseCgats("BEGIN_DATA_FORMAT\nRGB_B RGB_G SAMPLE_ID RGB_R\nEND_DATA_FORMAT\n"
                                                "BEGIN_DATA\n3 2 B1 1\n6 5 B2 4\n9 8 A1 7\n12 11 A2 10\nEND_DATA\n",
        "rgb.txt", Lab());
    EXPECT_EQ(rgb.Rows, 2);
    EXPECT_EQ(rgb.Columns, 2);
    EXPECT_EQ(rgb.At(0, 0).Rgb[0], 7);
    EXPECT_EQ(rgb.At(0, 0).Rgb[2], 9);
    EXPECT_EQ(rgb.At(1, 1).Rgb[1], 5);
    EXPECT_EQ(rgb.At(1, 1).Id, "B2");
}

// Reference files as X-Rite and ArgyllCMS write them: an "IT8.7/2" or date line and quoted
// notes in the header, lower-case field names, ids numbered with leading zeros, letters that
// count the columns (A1 .. F4), a decimal comma, and numbered samples laid out by LGOROWLENGTH.
TEST(MatchCgats, ReadsTheFilesChartMakersWrite)
{
    const std::string rows[4][6] = {
        { "37.54 14.37 14.92", "64.66 19.27 17.50", "49.32 -3.82 -22.54", "43.46 -12.74 22.72", "54.94 9.61 -24.79", "70.48 -32.26 -0.37" },
        { "62.73 35.83 56.50", "39.43 10.75 -45.17", "50.57 48.64 16.67", "30.10 22.54 -20.87", "71.77 -24.13 58.19", "71.51 18.24 67.37" },
        { "28.37 15.42 -49.80", "54.38 -39.72 32.27", "42.43 51.05 28.62", "81.80 2.67 80.41", "50.63 51.28 -14.12", "49.57 -29.71 -28.32" },
        { "95.19 -1.03 2.93", "81.29 -0.57 0.44", "66.89 -0.75 -0.06", "50.76 -0.13 0.14", "35.63 -0.46 -0.48", "20.64 0.07 -0.46" },
    };
    auto data = [&](const std::function<std::string(int, int)>& id, bool comma) {
        std::string text;
        for (int c = 0; c < 6; ++c) // column by column, as the makers list them
            for (int r = 0; r < 4; ++r) {
                std::string values = rows[r][c];
                if (comma)
                    std::replace(values.begin(), values.end(), '.', ',');
                text += id(r, c) + "\t" + values + "\n";
            }
        return text;
    };
    const std::string argyll = "IT8.7/2\n\nDESCRIPTOR \"ColorChecker\"\nORIGINATOR \"Argyll\"\nKEYWORD \"SAMPLE_ID\"\n"
                               "NUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\nSAMPLE_ID LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\n"
                               "NUMBER_OF_SETS 24\nBEGIN_DATA\n"
        + data([](int r, int c) { return std::string(1, char('A' + c)) + "0" + std::to_string(r + 1); }, false) + "END_DATA\n";
    const std::string xrite = "LGOROWLENGTH 12\nORIGINATOR \"ColorChecker24 - November2014 edition and newer\"\n"
                              "4/28/2015  # Time: 14:33\n\"i1Pro 2 ; Serial number 1001785\"\n\"MeasurementCondition=M0\tFilter=no\"\n"
                              "NUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\nSAMPLE_NAME Lab_L\tLab_a\tLab_b\nEND_DATA_FORMAT\n"
                              "NUMBER_OF_SETS 24\nBEGIN_DATA\n"
        + data([](int r, int c) { return std::string(1, char('A' + c)) + std::to_string(r + 1); }, true) + "END_DATA\n";
    std::string numbered = "CGATS.17\nLGOROWLENGTH 6\nBEGIN_DATA_FORMAT\nSAMPLE_ID LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\nBEGIN_DATA\n";
    for (int i = 0; i < 24; ++i)
        numbered += std::to_string(i + 1) + " " + rows[i / 6][i % 6] + "\n";
    numbered += "END_DATA\n";
    const KivChartReference builtIn = KivColorChecker24(Lab());
    for (const std::string& text : { argyll, xrite, numbered }) {
        SCOPED_TRACE(text.substr(0, 40));
        KivChartReference read;
        ASSERT_NO_THROW(read = KivParseCgats(text, "ref.txt", Lab()));
        ASSERT_EQ(read.Rows, 4);
        ASSERT_EQ(read.Columns, 6);
        for (int i = 0; i < 24; ++i)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(read.Patches[i].Rgb[c], builtIn.Patches[i].Rgb[c], 1e-9) << builtIn.Patches[i].Name;
    }
}

TEST(MatchCgats, FaultsAreNamedWithTheirLine)
{
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string base = LabFile;
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        { replace(base, "SAMPLE_ID LAB_L LAB_A LAB_B", "SAMPLE_ID LAB_L LAB_A"), "ref.txt:6: NUMBER_OF_FIELDS says 4, the format lists 3" },
        { replace(replace(base, "SAMPLE_ID LAB_L LAB_A LAB_B", "SAMPLE_ID LAB_L LAB_A XYZ_X"), "", ""), "ref.txt:6: missing field LAB_B" },
        { replace(base, "NUMBER_OF_FIELDS 4\n", "").replace(0, 0, ""), "" },
        { replace(base, "A2 64.66 19.27 17.50", "A2 64.66 19.27"), "ref.txt:10: expected 4 values, got 3" },
        { replace(base, "A2 64.66", "A2 6x.66"), "ref.txt:10: LAB_L '6x.66' is not a number" },
        { replace(base, "A2 64.66", "A2 164.66"), "ref.txt:10: LAB_L 164.66 is out of range (0 to 100)" },
        { replace(base, "B1 95.19", "A1 95.19"), "ref.txt:12: sample A1 given twice (first on line 9)" },
        { replace(base, "B3 20.64", "7 20.64"), "ref.txt:14: SAMPLE_ID '7' is not a row letter" },
        { replace(replace(base, "B3 20.64 0.07 -0.46\n", ""), "NUMBER_OF_SETS 6", "NUMBER_OF_SETS 5"), "sample B3 missing from the 2 x 3 grid" },
        { replace(base, "NUMBER_OF_SETS 6", "NUMBER_OF_SETS 7"), "ref.txt:7: NUMBER_OF_SETS says 7, the data hold 6" },
        { replace(base, "END_DATA\n", ""), "ref.txt:15: END_DATA missing" },
        { replace(base, "SAMPLE_ID LAB_L", "LAB_L").replace(base.find("NUMBER_OF_FIELDS 4"), 18, "NUMBER_OF_FIELDS 3"), "ref.txt:6: missing field SAMPLE_ID" },
        { "CGATS.17\nsample list\n", "ref.txt:2: unexpected 'sample'" },
        { "BEGIN_DATA_FORMAT\nSAMPLE_ID\nEND_DATA_FORMAT\n", "ref.txt:3: missing field LAB_L (the colors need LAB_L LAB_A LAB_B or RGB_R RGB_G RGB_B)" },
        { "", "ref.txt:1: no data" },
    };
    for (const Case& c : cases) {
        if (!*c.message)
            continue;
        SCOPED_TRACE(c.text);
        const std::string message = ErrorOf([&] { KivParseCgats(c.text, "ref.txt", Lab()); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    EXPECT_NE(ErrorOf([] { KivReadCgatsFile("/nonexistent/ref.txt", Lab()); }).find("cannot read"), std::string::npos);
}

} // namespace
