/*
 * Tests that rendering a 16-bit master picture through a fitted correction gives, sample for
 * sample, what a plain extended-precision computation gives. That computation evaluates each
 * channel's spline at the sample's coordinate, raises the result to the inverse gamma, clamps it
 * at 255 and scales it by 257. Helpers build one-row masters from RGB triples, random correction
 * pairs and fits, and count samples where a render departs from the plain result. The tests use
 * random colors, spline values placed at rounding boundaries, bytes widened by 257 and compared
 * with the 8-bit render, and an alpha channel. The last test checks the per-channel output tables
 * against the exact sample at each step.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "base/KivMatrix.h"
#include "base/KivProgress.h"
#include "engine/KivPoints.h"
#include "engine/KivFit.h"
#include "engine/KivRenderCells.h"
#include "engine/KivRenderMaster.h"
#include "engine/KivRenderOutput.h"
#include "engine/KivRenderPipeline.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureMaster.h"

namespace {

// The output sample the long way: coordinate q(c / 257), each spline on its own, then
// floor(257 O + 0.5) with O = min(255, 255 (s / 255)^(1 / gamma)) through powl.
long double Coordinate16(unsigned c) { return static_cast<long double>(c) / 257 * (1.0L / 510) + 0.25L; }

// Values below 0.001 map straight to zero without calling powl; any larger power is clamped at
// 255.
long double PlainO(long double s, long double gamma)
{
    if (s < 0.001L)
        return 0;
    const long double o = powl(s * (1.0L / 255), 1.0L / gamma) * 255;
    return o > 255 ? 255 : o;
}

void PlainColor16(const KivFitted& engine, const std::uint16_t in[3], std::uint16_t out[3], long double o[3] = nullptr)
{
    // Coordinates run from 0.25 at sample 0 to 0.75 at sample 65535, since 65535 / 257 = 255 and
    // 255 / 510 = 0.5.
    const long double x = Coordinate16(in[0]), y = Coordinate16(in[1]), z = Coordinate16(in[2]);
    for (int c = 0; c < 3; ++c) { // out red, green, blue: splines 2, 1, 0
        // Output red takes spline 2 but gamma 0, so the splines are stored in the reverse channel
        // order of the gammas.
        const long double value = PlainO(engine.Splines[2 - c].Evaluate(x, y, z), engine.Gammas[c]);
        // Example: O = 128 gives floor(257 * 128 + 0.5) = 32896, the value the output-table test
        // also expects.
        out[c] = static_cast<std::uint16_t>(floorl(257 * value + 0.5L));
        if (o)
            o[c] = value;
    }
}

void SetPair(KivPoint* pair, int sr, int sg, int sb, int dr, int dg, int db)
{
    // Sets a source color and the destination it should map to, and marks the point as a two-color
    // pair.
    pair->SourceR = sr, pair->SourceG = sg, pair->SourceB = sb;
    pair->DestR = dr, pair->DestG = dg, pair->DestB = db;
    pair->TwoColors = true;
}

// The anchors and fifteen pairs: twenty in all.
void AddCorrection(KivPoints& pairs)
{
    // The fixed seed yields the same fifteen pairs on each run, so a failure reproduces; each
    // component lies in 20 to 235.
    std::mt19937 random(77);
    std::uniform_int_distribution<int> component(20, 235);
    for (int i = 0; i < 15; ++i) {
        // Declaring the source components in one statement fixes the order in which they draw from
        // the generator.
        const int sr = component(random), sg = component(random), sb = component(random);
        SetPair(pairs.AddPair(), sr, sg, sb, component(random), component(random), component(random));
    }
}

KivPictureMaster MasterOf(const std::vector<std::uint16_t>& rgb, int channels = 3)
{
    // The width is the number of whole triples; integer division drops any trailing partial
    // triple.
    const int pixels = static_cast<int>(rgb.size() / 3);
    KivPictureMaster master(pixels, 1, channels, 16);
    for (int i = 0; i < pixels; ++i) {
        for (int c = 0; c < 3; ++c)
            master.Row(0)[i * channels + c] = rgb[i * 3 + c];
        if (channels == 4)
            master.Row(0)[i * channels + 3] = static_cast<std::uint16_t>(i * 7919);
    }
    return master;
}

// Counts differing samples, not pixels, and compares only the first three channels, so the source
// and result may differ in channel count and alpha is ignored.
long CountAgainstPlain(const KivFitted& engine, const KivPictureMaster& source, const KivPictureMaster& result)
{
    long differences = 0;
    for (int x = 0; x < source.Width(); ++x) {
        const std::uint16_t* in = source.Row(0) + x * source.Channels();
        const std::uint16_t* out = result.Row(0) + x * result.Channels();
        std::uint16_t expected[3];
        PlainColor16(engine, in, expected);
        for (int c = 0; c < 3; ++c)
            differences += out[c] != expected[c];
    }
    return differences;
}

// The three gammas are given in red, green, blue order.
std::shared_ptr<const KivFitted> FitOf(const KivPoints& pairs, long double gammaR, long double gammaG, long double gammaB)
{
    return KivFit(KivCorrection::FromPoints(pairs, gammaR, gammaG, gammaB));
}

struct RenderMasterTest : ::testing::Test {
    // Each test replaces this fit before rendering with it.
    std::shared_ptr<const KivFitted> fitted;
};

} // namespace

TEST_F(RenderMasterTest, RandomColorsEqualThePlainComputation)
{
    KivPoints pairs;
    AddCorrection(pairs);
    std::mt19937 random(3);
    std::vector<std::uint16_t> rgb(3 * 4000);
    for (auto& c : rgb)
        c = static_cast<std::uint16_t>(random());
    // Makes the first pixel black (samples 0 to 2) and the second white (samples 3 to 5).
    for (int i = 0; i < 6; ++i) // the extremes
        rgb[i] = i < 3 ? 0 : 65535;
    const KivPictureMaster source = MasterOf(rgb);
    // Runs once with unit gammas and once with unequal ones.
    for (const auto& gammas : { std::array<long double, 3> { 1, 1, 1 }, { 1.2L, 0.8L, 2.2L } }) {
        KivRenderStats stats;
        fitted = FitOf(pairs, gammas[0], gammas[1], gammas[2]);
        auto result = KivRenderMaster(*fitted, source, &stats);
        ASSERT_TRUE(result);
        EXPECT_EQ(CountAgainstPlain(*fitted, source, *result), 0);
        // Among 4000 random 48-bit colors repeats are rare, so the cell count should stay above
        // 3990.
        EXPECT_GT(stats.Cells, 3990); // each distinct color once
    }
}

// The double-precision estimate, from coordinates rounded to double, against each spline
// evaluated on its own in extended precision: inside a quarter of the bound (the bound
// carries a fourfold margin), on random colors and on colors at and next to the points,
// where the kernel's slope is steepest.
TEST_F(RenderMasterTest, EstimateAtSixteenBitColorsKeepsItsBound)
{
    const auto steep = [](KivPoints& pairs) {
        // Three pairs whose sources lie within four units of each other but whose destinations lie
        // far apart.
        SetPair(pairs.AddPair(), 100, 100, 100, 0, 255, 0);
        SetPair(pairs.AddPair(), 103, 100, 101, 255, 0, 255);
        SetPair(pairs.AddPair(), 100, 104, 98, 30, 30, 220);
    };
    const std::vector<std::pair<const char*, std::function<void(KivPoints&)>>> fits = {
        { "correction", AddCorrection }, { "steep", steep }, { "anchors alone", [](KivPoints&) {} } };
    for (const auto& [name, fit] : fits) {
        SCOPED_TRACE(name);
        KivPoints pairs;
        fit(pairs);
        fitted = FitOf(pairs, 1.3L, 1, 0.8L);
        // The fit must render a single pixel before its estimate is examined.
        ASSERT_TRUE(KivRenderMaster(*fitted, MasterOf({ 1, 2, 3 })));
        const KivRenderCells cells(*fitted, std::vector<long double> {});
        ASSERT_TRUE(cells.HasEstimate());
        std::vector<std::array<unsigned, 3>> colors;
        std::mt19937 random(5);
        for (int i = 0; i < 20000; ++i)
            colors.push_back({ static_cast<unsigned>(random() & 0xffff), static_cast<unsigned>(random() & 0xffff),
                static_cast<unsigned>(random() & 0xffff) });
        const int n = fitted->Splines[0].n;
        for (int i = 0; i < n; ++i) // each point, and its neighbours one sample away
            for (int step = -1; step <= 1; ++step) {
                std::array<unsigned, 3> color;
                for (int k = 0; k < 3; ++k) {
                    // Inverts Coordinate16 to find the sample at a point. For example, a
                    // coordinate of 0.5 gives 0.25 * 510 * 257 = 32767.5, which llroundl rounds to
                    // 32768.
                    const long double v = (fitted->Splines[0].Points.Get(i, k) - 0.25L) * 510 * 257;
                    // The step moves only green, one sample either way, and the result is clamped
                    // to the 16-bit range.
                    color[k] = static_cast<unsigned>(std::clamp(llroundl(v) + step * (k == 1), 0LL, 65535LL));
                }
                colors.push_back(color);
            }
        long double worst[3] = {};
        for (const auto& color : colors) {
            const long double x = Coordinate16(color[0]), y = Coordinate16(color[1]), z = Coordinate16(color[2]);
            double estimate[3];
            // The coordinates are rounded to double here, as the estimate receives them.
            cells.EstimateAt(static_cast<double>(x), static_cast<double>(y), static_cast<double>(z), estimate);
            for (int c = 0; c < 3; ++c)
                worst[c] = std::max(worst[c], std::fabs(estimate[c] - fitted->Splines[c].Evaluate(x, y, z)));
        }
        for (int c = 0; c < 3; ++c) {
            EXPECT_LE(worst[c], cells.Bound(c) / 4) << "spline " << c;
            EXPECT_GT(worst[c], 0) << "spline " << c; // the comparison saw the estimate's rounding
        }
    }
}

// Splines fitted by hand through random 48-bit colors, each valued so that its O lies
// within 1e-9 of a rounding boundary of the 16-bit samples, on either side.
TEST_F(RenderMasterTest, ColorsAtRoundingBoundariesEqualThePlainComputation)
{
    std::mt19937 random(11);
    const int n = 30;
    const long double gammas[3] = { 1, 2.2L, 0.45L }; // red, green, blue
    std::vector<std::uint16_t> rgb;
    KivMatrix points(n, 3);
    KivVector values[3] = { KivVector(n), KivVector(n), KivVector(n) }; // red, green, blue
    for (int i = 0; i < n; ++i) {
        std::uint16_t color[3];
        for (int c = 0; c < 3; ++c) {
            color[c] = static_cast<std::uint16_t>(random());
            rgb.push_back(color[c]);
            points.Set(i, c, Coordinate16(color[c]));
            // k runs from 1 to 65535 and picks which output step the value sits at.
            const int k = 1 + static_cast<int>(random() % 65535);
            const long double offsets[] = { 0, 1e-10L, -1e-10L, 9e-10L, -9e-10L, 3e-12L };
            // (k - 0.5) / 257 is the O at which floor(257 O + 0.5) steps from k - 1 to k. For k =
            // 1, 257 O + 0.5 is exactly 1. The offset cycles through six choices by pixel and
            // channel.
            const long double o = (k - 0.5L) / 257 + offsets[(i + c) % 6];
            // Storing 255 (o / 255)^gamma makes PlainO return o, because it raises the value to 1
            // / gamma.
            values[c].Set(i, powl(o / 255, gammas[c]) * 255);
        }
    }
    std::array<KivThinPlateSpline, 3> splines;
    // Red values go into spline 2 and blue into spline 0, matching the reversal in PlainColor16.
    ASSERT_TRUE(splines[2].Fit(points, values[0]));
    ASSERT_TRUE(splines[1].Fit(points, values[1]));
    ASSERT_TRUE(splines[0].Fit(points, values[2]));
    fitted = std::make_shared<const KivFitted>(splines, std::array<long double, 3> { gammas[0], gammas[1], gammas[2] });
    // Appends 3000 random colors after the 30 fitted ones; only the fitted ones are checked for
    // nearness below.
    for (int i = 0; i < 3000; ++i)
        rgb.push_back(static_cast<std::uint16_t>(random()));

    // The fit keeps the boundary values far closer than 1e-9.
    int near = 0;
    for (int i = 0; i < n; ++i) {
        std::uint16_t out[3];
        long double o[3];
        PlainColor16(*fitted, &rgb[i * 3], out, o);
        for (int c = 0; c < 3; ++c) {
            const long double half = 257 * o[c] + 0.5L;
            // A distance under 257e-9 from an integer means O lies within 1e-9 of a rounding
            // boundary.
            near += std::fabs(half - std::round(half)) < 257e-9L;
        }
    }
    EXPECT_EQ(near, 3 * n);

    const KivPictureMaster source = MasterOf(rgb);
    auto result = KivRenderMaster(*fitted, source);
    ASSERT_TRUE(result);
    EXPECT_EQ(CountAgainstPlain(*fitted, source, *result), 0);
}

// Samples that are multiples of 257 are the bytes: reduced to bytes, the 16-bit render is
// the 8-bit one, except where O comes within 1/257 of a half step.
TEST_F(RenderMasterTest, MultiplesOf257ReduceToTheEightBitRender)
{
    KivPoints pairs;
    AddCorrection(pairs);
    std::mt19937 random(5);
    const int w = 64, h = 48;
    KivPicture bytes(w, h);
    KivPictureMaster master(w, h, 3, 16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const auto v = static_cast<std::uint8_t>(random());
                // The 8-bit picture holds channels in reverse order, while the master holds them
                // in RGB; v * 257 widens byte 255 to 65535.
                bytes.Row(y)[x * 3 + 2 - c] = v;
                master.Row(y)[x * 3 + c] = static_cast<std::uint16_t>(v * 257);
            }
    KivMatrix view(bytes);
    fitted = FitOf(pairs, 1.1L, 0.9L, 1);
    auto eight = KivRenderPicture(*fitted, view, 8);
    auto sixteen = KivRenderMaster(*fitted, master);
    ASSERT_TRUE(eight && sixteen);
    long differences = 0, excused = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint16_t expected[3];
            long double o[3];
            PlainColor16(*fitted, master.Row(y) + x * 3, expected, o);
            for (int c = 0; c < 3; ++c) {
                const int reduced = KivByteOf16(sixteen->Row(y)[x * 3 + c]);
                if (reduced == eight->Row(y)[x * 3 + 2 - c])
                    continue;
                // Only the fractional part of O matters, because the byte and 16-bit roundings can
                // only split near a half step.
                const long double fraction = o[c] - floorl(o[c]);
                if (std::fabs(fraction - 0.5L) < 1.0L / 257)
                    ++excused;
                else
                    ++differences;
            }
        }
    EXPECT_EQ(differences, 0);
    // The excused samples must stay under 2% of all samples: 64 * 48 * 3 / 50 = 184.
    EXPECT_LT(excused, w * h * 3 / 50);
}

TEST_F(RenderMasterTest, AlphaPassesUnchangedAndLastRenderRepeats)
{
    KivPoints pairs;
    AddCorrection(pairs);
    std::mt19937 random(9);
    std::vector<std::uint16_t> rgb(3 * 500);
    for (auto& c : rgb)
        c = static_cast<std::uint16_t>(random());
    const KivPictureMaster plain = MasterOf(rgb, 3);
    const KivPictureMaster alpha = MasterOf(rgb, 4);
    fitted = FitOf(pairs, 1, 1.3L, 1);
    auto a = KivRenderMaster(*fitted, alpha);
    auto b = KivRenderMaster(*fitted, plain); // Last render: the same correction
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->HasAlpha());
    for (int x = 0; x < 500; ++x) {
        // The alpha sample is copied unchanged.
        EXPECT_EQ(a->Row(0)[x * 4 + 3], alpha.Row(0)[x * 4 + 3]);
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(a->Row(0)[x * 4 + c], b->Row(0)[x * 3 + c]) << x;
    }
}

// The tables decide exactly as the extended arithmetic at every step of the samples.
TEST(RenderOutput16, SamplesAgreeWithPowlAtEverySampleBoundary)
{
    // Includes the extreme gammas 0.01 and 100 besides the common ones.
    for (long double gamma : { 1.0L, 2.2L, 0.45L, 0.01L, 100.0L }) {
        const KivRenderChannelOutput16 output(gamma);
        long wrong = 0;
        // Unit gamma checks every step; other gammas check every fifth step, 13107 steps in all.
        for (int k = 1; k < 65536; k += gamma == 1 ? 1 : 5) {
            const long double o = (k - 0.5L) / 257;
            // s is the source value whose output lands exactly on the boundary between steps k - 1
            // and k.
            const long double s = gamma == 1 ? o : powl(o / 255, gamma) * 255;
            // A few units of the last place either side, where the exact step lies, and
            // values just outside the guard.
            std::vector<long double> near = { s * (1 - 2e-9L), s * (1 + 2e-9L) };
            long double up = s, down = s;
            near.push_back(s);
            for (int i = 0; i < 4; ++i)
                near.push_back(up = nextafterl(up, 1e9L)), near.push_back(down = nextafterl(down, 0));
            for (long double t : near) {
                wrong += output.Sample(t) != KivRenderChannelOutput16::ExactSample(t, gamma);
                const int certain = output.Certain(static_cast<double>(t), static_cast<double>(t));
                // A negative result from Certain means it could not decide; only a nonnegative
                // answer has to match the exact sample.
                wrong += certain >= 0 && certain != KivRenderChannelOutput16::ExactSample(t, gamma);
            }
            // Intervals as the estimate gives them, ending just short of the step or
            // reaching over it: certain only when both ends agree with the exact sample.
            for (long double width : { 1e-13L, 1e-10L, 1e-7L })
                for (long double end : { s * (1 - 2e-11L), s * (1 + 2e-11L) }) {
                    // The interval runs from end(1 - width) up to end, both rounded to double.
                    const double low = static_cast<double>(end * (1 - width)), high = static_cast<double>(end);
                    const int certain = output.Certain(low, high);
                    wrong += certain >= 0
                        && (certain != KivRenderChannelOutput16::ExactSample(low, gamma)
                            || certain != KivRenderChannelOutput16::ExactSample(high, gamma));
                }
        }
        EXPECT_EQ(wrong, 0) << static_cast<double>(gamma);
    }
    const KivRenderChannelOutput16 unit(1);
    // 0.0005 lies below the 0.001 cutoff, so its sample is 0. 255 and anything above it clamp to
    // 65535, and 128 gives 32896.
    EXPECT_EQ(unit.Sample(0.0005L), 0);
    EXPECT_EQ(unit.Sample(255), 65535);
    EXPECT_EQ(unit.Sample(1e6L), 65535);
    EXPECT_EQ(unit.Sample(128), 32896);
}
