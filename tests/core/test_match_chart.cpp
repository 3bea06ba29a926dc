#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <cmath>
#include <string>
#include <vector>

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

const KivLabConverter& Lab()
{
    static const KivLabConverter lab;
    return lab;
}

std::vector<std::array<double, 3>> Colors(const KivChartReference& chart)
{
    std::vector<std::array<double, 3>> colors;
    for (const KivChartPatch& p : chart.Patches)
        colors.push_back({ p.Rgb[0], p.Rgb[1], p.Rgb[2] });
    return colors;
}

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
        { "outside", { { 10, 10 }, { 400, 10 }, { 300, 200 }, { 10, 200 } }, "lies outside the picture" },
        { "negative", { { -1, 10 }, { 300, 10 }, { 300, 200 }, { 10, 200 } }, "lies outside the picture" },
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
    EXPECT_TRUE(std::isnan(match.Rows[6].DeltaAfter));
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
