#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "picture/KivPicture.h"
#include "engine/KivPoints.h"
#include "base/KivError.h"
#include "base/KivFloat.h"
#include "base/KivProgress.h"
#include "engine/KivFit.h"
#include "engine/KivRenderCells.h"
#include "engine/KivRenderOutput.h"
#include "engine/KivRenderMaster.h"
#include "engine/KivRenderPipeline.h"
#include "document/KivLutExport.h"
#include "picture/KivPictureMaster.h"
#include "PictureTestUtil.h"
#include "RecordingDisplay.h"

namespace {

struct Rgb {
    int r, g, b;
};

using kivtest::RecordingDisplay;

KivPicture MakePicture(int width, int height, const std::function<Rgb(int, int)>& color)
{
    KivPicture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = color(x, y);
            std::uint8_t* pixel = picture.Row(y) + 3 * x;
            pixel[0] = static_cast<std::uint8_t>(c.b);
            pixel[1] = static_cast<std::uint8_t>(c.g);
            pixel[2] = static_cast<std::uint8_t>(c.r);
        }
    return picture;
}

Rgb PixelAt(const KivPicture& picture, int x, int y)
{
    const std::uint8_t* pixel = picture.Row(y) + 3 * x;
    return { pixel[2], pixel[1], pixel[0] };
}

// Mostly distinct random colours, then the given ones at the end.
KivPicture ManyColors(int width, int height, unsigned seed, const std::vector<Rgb>& extra = {})
{
    std::mt19937 random(seed);
    std::vector<Rgb> colors(static_cast<std::size_t>(width) * height);
    for (Rgb& c : colors) {
        const unsigned v = random();
        c = { static_cast<int>(v & 255), static_cast<int>((v >> 8) & 255), static_cast<int>((v >> 16) & 255) };
    }
    std::copy(extra.begin(), extra.end(), colors.end() - static_cast<long>(extra.size()));
    return MakePicture(width, height, [&](int x, int y) { return colors[static_cast<std::size_t>(y) * width + x]; });
}

void SetPair(KivPoint* pair, Rgb source, Rgb dest, bool twoColors = true)
{
    pair->SourceR = source.r;
    pair->SourceG = source.g;
    pair->SourceB = source.b;
    pair->DestR = dest.r;
    pair->DestG = dest.g;
    pair->DestB = dest.b;
    pair->TwoColors = twoColors;
}

// The anchors plus fifteen pairs at distinct sources, a few of them flat.
void AddCorrection(KivPoints& pairs)
{
    std::mt19937 random(77);
    std::uniform_int_distribution<int> component(20, 235);
    for (int i = 0; i < 15; ++i) {
        const Rgb source { component(random), component(random), component(random) };
        const Rgb dest { component(random), component(random), component(random) };
        SetPair(pairs.AddPair(), source, i % 5 == 0 ? source : dest, i % 5 != 0);
    }
}

// Fits whose weights grow large: pairs one step apart with far-apart targets.
void AddSteepCorrection(KivPoints& pairs)
{
    SetPair(pairs.AddPair(), { 100, 100, 100 }, { 20, 200, 90 });
    SetPair(pairs.AddPair(), { 101, 100, 100 }, { 230, 10, 160 });
    SetPair(pairs.AddPair(), { 100, 101, 100 }, { 0, 255, 40 });
    SetPair(pairs.AddPair(), { 180, 60, 30 }, { 180, 60, 30 }, false);
}

// The straightforward render: every pixel from the corner colour of its cell, each
// spline evaluated on its own, the output through powl.
std::uint8_t PlainByte(long double s, long double gamma)
{
    if (s < 0.001L)
        return 0;
    long double o = powl(s * (1.0L / 255), 1.0L / gamma) * 255;
    if (o > 255)
        o = 255;
    return static_cast<std::uint8_t>(floorl(o + 0.5L));
}

long double PlainCoordinate(int c) { return std::min(std::max(c, 0), 255) * (1.0L / 510) + 0.25L; }

KivPicture PlainRender(const KivFitted& engine, const KivPicture& source, int bits)
{
    const int h = 8 - bits;
    KivPicture out(source.Width(), source.Height());
    std::unordered_map<int, Rgb> cells;
    for (int y = 0; y < source.Height(); ++y)
        for (int x = 0; x < source.Width(); ++x) {
            const Rgb c = PixelAt(source, x, y);
            const int key = ((c.b >> h) << 16) | ((c.g >> h) << 8) | (c.r >> h);
            auto found = cells.find(key);
            if (found == cells.end()) {
                const long double px = PlainCoordinate(std::min((c.r >> h) << h, 255));
                const long double py = PlainCoordinate(std::min((c.g >> h) << h, 255));
                const long double pz = PlainCoordinate(std::min((c.b >> h) << h, 255));
                const Rgb o { PlainByte(engine.Splines[2].Evaluate(px, py, pz), engine.Gammas[0]),
                    PlainByte(engine.Splines[1].Evaluate(px, py, pz), engine.Gammas[1]),
                    PlainByte(engine.Splines[0].Evaluate(px, py, pz), engine.Gammas[2]) };
                found = cells.emplace(key, o).first;
            }
            std::uint8_t* pixel = out.Row(y) + 3 * x;
            pixel[0] = static_cast<std::uint8_t>(found->second.b);
            pixel[1] = static_cast<std::uint8_t>(found->second.g);
            pixel[2] = static_cast<std::uint8_t>(found->second.r);
        }
    return out;
}

// Number of bytes that differ, rows compared over their whole stride.
long CountDifferences(const KivPicture& a, const KivPicture& b)
{
    EXPECT_EQ(a.Width(), b.Width());
    EXPECT_EQ(a.Height(), b.Height());
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return -1;
    long differences = 0;
    for (std::size_t i = 0; i < a.ByteCount(); ++i)
        differences += a.Data()[i] != b.Data()[i];
    return differences;
}

// Renders through the pairs fitted with the gammas, the fit kept in fitted; without pairs
// ("Last render") through the fit kept, the gammas passed unused.
std::unique_ptr<KivPicture> Render(std::shared_ptr<const KivFitted>& fitted, KivPicture& picture,
    const KivPoints* pairs, long double gammaR, long double gammaG, long double gammaB, int bits, int threads = 0)
{
    if (pairs)
        fitted = KivFit(KivCorrection::FromPoints(*pairs, gammaR, gammaG, gammaB));
    KivMatrix view(picture);
    KivRenderStats stats;
    stats.Threads = threads;
    return KivRenderPicture(*fitted, view, bits, &stats);
}

struct RenderTest : ::testing::Test {
    void SetUp() override { KivSetProgressDisplay(&display); }
    void TearDown() override { KivSetProgressDisplay(nullptr); }
    RecordingDisplay display;
    std::shared_ptr<const KivFitted> fitted;
};

TEST_F(RenderTest, AnchorsAloneWithUnitGammasReproduceThePicture)
{
    // Every red and green value, blue stepping through all values too; width 257 leaves row padding.
    KivPicture picture = MakePicture(257, 300, [](int x, int y) {
        return Rgb { x % 256, y % 256, (x * 7 + y * 13) % 256 };
    });
    KivPoints pairs;
    auto result = Render(fitted, picture, &pairs, 1, 1, 1, 8);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(CountDifferences(*result, picture), 0);
}

struct Case {
    int bits;
    long double gammaR, gammaG, gammaB;
};

TEST_F(RenderTest, EqualsThePlainRenderByteForByte)
{
    const Case cases[] = {
        { 8, 1, 1, 1 },
        { 8, 1.0L, 1.3L, 0.8L },
        { 8, 2.2L, 0.45L, 3.0L },
        { 6, 1.3L, 1.0L, 0.8L },
    };
    KivPicture picture = ManyColors(256, 192, 1);
    KivPicture other = ManyColors(128, 96, 2);
    KivPoints pairs;
    AddCorrection(pairs);
    AddSteepCorrection(pairs);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << " gammas " << static_cast<double>(c.gammaR) << " "
                                        << static_cast<double>(c.gammaG) << " " << static_cast<double>(c.gammaB));
        std::unique_ptr<KivPicture> expected;
        for (int threads : { 1, 2, 5 }) {
            auto result = Render(fitted, picture, &pairs, c.gammaR, c.gammaG, c.gammaB, c.bits, threads);
            ASSERT_NE(result, nullptr);
            if (!expected)
                expected = std::make_unique<KivPicture>(PlainRender(*fitted, picture, c.bits));
            EXPECT_EQ(CountDifferences(*result, *expected), 0) << "threads " << threads;
        }
        // "Last render" keeps the fitted gammas and ignores the ones passed.
        auto again = Render(fitted, other, nullptr, 5, 5, 5, c.bits, 3);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(CountDifferences(*again, PlainRender(*fitted, other, c.bits)), 0);
    }
}

// A two-color pair with any one of its six components unset is not fitted: read as a
// target or a source of 0 it would pull the whole picture. The anchors alone keep it as it is.
TEST_F(RenderTest, APairWithAnyComponentUnsetIsLeftOut)
{
    KivPicture picture = MakePicture(16, 2, [](int x, int y) { return Rgb { 200 - 9 * x, 100 + 7 * y, 52 + 11 * x }; });
    const KivPicture original = picture;
    for (int unset = 0; unset < 6; ++unset) {
        SCOPED_TRACE("component " + std::to_string(unset));
        KivPoints pairs;
        KivPoint* pair = pairs.AddPair();
        SetPair(pair, { 200, 100, 52 }, { 20, 240, 230 });
        int* const fields[6] = { &pair->SourceR, &pair->SourceG, &pair->SourceB, &pair->DestR, &pair->DestG,
            &pair->DestB };
        *fields[unset] = -1;
        EXPECT_EQ(KivUsablePairCount(pairs), 5);
        const auto result = Render(fitted, picture, &pairs, 1, 1, 1, 8);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(CountDifferences(*result, original), 0);
    }
}

// Above the limit the fit is refused before it starts; at the limit it goes on (here to the
// next check, two equal sources, which is quick).
TEST_F(RenderTest, TooManyUsablePairsAreRefusedUpFront)
{
    for (const int extra : { KivMaxUsablePairs - 5 + 1, KivMaxUsablePairs - 5 }) {
        KivPoints pairs;
        for (int i = 0; i < extra; ++i)
            SetPair(pairs.AddPair(), { 10 + i % 200, 20 + i / 200, 30 }, { 40, 50, 60 });
        pairs.AddPair(); // nothing set: never counted
        if (extra + 5 <= KivMaxUsablePairs)
            SetPair(pairs.FindPair(6), { 10, 20, 30 }, { 0, 0, 0 }); // the source of pair 6 again
        EXPECT_EQ(KivUsablePairCount(pairs), extra + 5);
        try {
            KivFit(KivCorrection::FromPoints(pairs, 1, 1, 1));
            ADD_FAILURE() << "fitted";
        } catch (const KivRenderFitError& error) {
            if (extra + 5 > KivMaxUsablePairs)
                EXPECT_EQ(error.Cause(), "501 usable pairs, more than the 500 a correction may have.");
            else
                EXPECT_EQ(std::string(error.what()), "Render/Same source");
        }
    }
}

TEST_F(RenderTest, PairSourcesMapToTheirTargetsWhateverTheGamma)
{
    KivPoints pairs;
    AddCorrection(pairs);
    SetPair(pairs.AddPair(), { 200, 40, 90 }, { 128, 0, 255 });
    // A destination component unset: the pair is skipped, or it would repeat white's source.
    SetPair(pairs.AddPair(), { 255, 255, 255 }, { 0, -1, 0 });

    std::vector<Rgb> sources, targets;
    for (int i = 0; i < pairs.Count; ++i) {
        const KivPoint* p = pairs.FindPair(i);
        if (p->DestG < 0)
            continue;
        sources.push_back({ p->SourceR, p->SourceG, p->SourceB });
        targets.push_back(p->TwoColors ? Rgb { p->DestR, p->DestG, p->DestB } : sources.back());
    }
    KivPicture picture = MakePicture(static_cast<int>(sources.size()), 1, [&](int x, int) { return sources[x]; });
    for (const Case& c : { Case { 8, 2, 0.5L, 1.3L }, Case { 8, 0.45L, 1, 2.2L } }) {
        auto result = Render(fitted, picture, &pairs, c.gammaR, c.gammaG, c.gammaB, 8);
        ASSERT_NE(result, nullptr);
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const Rgb got = PixelAt(*result, static_cast<int>(i), 0);
            EXPECT_EQ((std::vector<int> { got.r, got.g, got.b }),
                (std::vector<int> { targets[i].r, targets[i].g, targets[i].b }))
                << "pair " << i << " gamma red " << static_cast<double>(c.gammaR);
        }
    }
}

TEST_F(RenderTest, SixBitsPutValuesFourToSevenIntoOneCell)
{
    KivPoints pairs;
    AddCorrection(pairs);
    KivPicture picture = MakePicture(4, 1, [](int x, int) {
        const Rgb colors[] = { { 4, 4, 4 }, { 7, 7, 7 }, { 4, 100, 201 }, { 7, 103, 202 } };
        return colors[x];
    });
    auto result = Render(fitted, picture, &pairs, 1.3L, 1, 0.8L, 6);
    ASSERT_NE(result, nullptr);
    for (int x : { 0, 2 }) {
        const Rgb a = PixelAt(*result, x, 0), b = PixelAt(*result, x + 1, 0);
        EXPECT_EQ((std::vector<int> { a.r, a.g, a.b }), (std::vector<int> { b.r, b.g, b.b })) << "pixel " << x;
    }
    EXPECT_EQ(CountDifferences(*result, PlainRender(*fitted, picture, 6)), 0);
}

TEST_F(RenderTest, ProgressRunsThroughThePhasesAndEndsHidden)
{
    KivPicture picture = ManyColors(100, 203, 3);
    KivPoints pairs;
    AddCorrection(pairs);
    struct Phases {
        int bits, cubeEnd, evaluateEnd;
    };
    for (const Phases& p : { Phases { 8, 64, 319 }, Phases { 6, 16, 127 } }) {
        SCOPED_TRACE(testing::Message() << "bits " << p.bits);
        ASSERT_NE(Render(fitted, picture, &pairs, 1, 1.3L, 0.8L, p.bits, 2), nullptr);
        EXPECT_EQ(display.Maximum(), 384);
        EXPECT_EQ(display.captions.back(), "Rendering");
        EXPECT_FALSE(display.shown);
        const std::vector<int>& at = display.positions;
        ASSERT_FALSE(at.empty());
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
        for (int position : { p.cubeEnd, p.evaluateEnd, 320, 384 })
            EXPECT_NE(std::find(at.begin(), at.end(), position), at.end()) << position;
        EXPECT_EQ(at.back(), 384);
        // Nothing between the end of the cube and the first plane, nor between the phases' ends.
        for (int position : at)
            EXPECT_TRUE(position <= p.cubeEnd || (position >= 64 && position <= p.evaluateEnd) || position >= 320)
                << position;
    }
}

// Last render before any render is the main window's (tests/ui). A fit alone shows no
// progress: it may run on any thread.
TEST_F(RenderTest, AFitShowsNothing)
{
    KivPoints pairs;
    AddCorrection(pairs);
    ASSERT_NE(KivFit(KivCorrection::FromPoints(pairs, 1, 1.3L, 0.8L)), nullptr);
    EXPECT_EQ(display.starts, 0);
}

TEST_F(RenderTest, FailedFitEndsTheRenderWithAnError)
{
    struct Failure {
        const char* name;
        std::function<void(KivPoints&)> spoil;
        int bits;
    };
    const Failure failures[] = {
        { "two usable pairs with one source",
            [](KivPoints& p) {
                SetPair(p.AddPair(), { 10, 20, 30 }, { 40, 50, 60 });
                SetPair(p.AddPair(), { 10, 20, 30 }, { 10, 20, 30 }, false);
            },
            8 },
        { "four usable pairs", [](KivPoints& p) { p.FindPair(4)->SourceG = -1; }, 8 },
        { "no pairs at all",
            [](KivPoints& p) {
                for (int i = 0; i < 5; ++i)
                    p.FindPair(i)->SourceR = -1;
            },
            6 },
        { "a cube of nine bits", [](KivPoints&) {}, 9 },
    };
    KivPicture picture = ManyColors(16, 16, 5);
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        KivPoints good;
        ASSERT_NE(Render(fitted, picture, &good, 1, 1, 1, 8), nullptr);

        KivPoints pairs;
        failure.spoil(pairs);
        EXPECT_THROW(Render(fitted, picture, &pairs, 1, 1, 1, failure.bits), KivError);
        EXPECT_FALSE(display.shown);
    }
}

// The cause a user reads under the rendering error, checked before anything is fitted:
// the splines keep the previous fit.
TEST_F(RenderTest, PairsThatCannotBeFittedSayWhy)
{
    struct Failure {
        const char* name;
        std::function<void(KivPoints&)> spoil;
        const char* cause;
    };
    const Failure failures[] = {
        { "a pair sharing the red anchor's source",
            [](KivPoints& p) { SetPair(p.AddPair(), { 255, 0, 0 }, { 0, 0, 255 }); },
            "Pairs 2 and 6 have the same source color (255, 0, 0)." },
        // These two sources meet no exact zero pivot: the spline fit alone "succeeds"
        // with wild weights.
        { "two added pairs with one source",
            [](KivPoints& p) {
                SetPair(p.AddPair(), { 215, 233, 241 }, { 40, 50, 60 });
                SetPair(p.AddPair(), { 30, 30, 30 }, { 30, 30, 30 }, false);
                SetPair(p.AddPair(), { 215, 233, 241 }, { 215, 233, 241 }, false);
            },
            "Pairs 6 and 8 have the same source color (215, 233, 241)." },
        { "an unusable pair in between keeps the numbers of the list",
            [](KivPoints& p) {
                SetPair(p.AddPair(), { 9, 9, 9 }, { -1, 9, 9 });
                SetPair(p.AddPair(), { 255, 255, 255 }, { 0, 0, 0 });
            },
            "Pairs 5 and 7 have the same source color (255, 255, 255)." },
        { "four usable pairs", [](KivPoints& p) { p.FindPair(4)->SourceG = -1; }, "Fewer than five usable pairs." },
        // All sources in the plane blue = 0: the affine part has no unique fit.
        { "sources in one plane",
            [](KivPoints& p) {
                SetPair(p.FindPair(3), { 255, 255, 0 }, { 255, 255, 0 }, false);
                SetPair(p.FindPair(4), { 100, 50, 0 }, { 100, 50, 0 }, false);
            },
            "The colors are too close together to fit a smooth correction." },
    };
    KivPicture picture = ManyColors(16, 16, 5);
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        KivPoints good;
        ASSERT_NE(Render(fitted, picture, &good, 1, 1, 1, 8), nullptr);
        KivPoints pairs;
        failure.spoil(pairs);
        try {
            Render(fitted, picture, &pairs, 1, 1.3L, 1, 8);
            ADD_FAILURE() << "no error";
        } catch (const KivRenderFitError& error) {
            EXPECT_EQ(error.Cause(), failure.cause);
        }
        EXPECT_FALSE(display.shown);
        if (failure.cause[0] != 'T') {
            for (const KivThinPlateSpline& spline : fitted->Splines)
                EXPECT_EQ(spline.n, 5);
        }
    }
}

TEST_F(RenderTest, FaultInAnyThreadsEvaluationEndsTheRender)
{
    // White is the last cell of the cube: whichever thread evaluates it meets 0 * inf there,
    // and every other cell only sees -inf, which maps to 0 without a fault.
    KivPicture picture = ManyColors(64, 64, 6, { { 255, 255, 255 } });
    KivPoints pairs;
    AddCorrection(pairs);
    for (int threads : { 1, 2, 4, 4, 4 }) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        ASSERT_NE(Render(fitted, picture, &pairs, 1, 1, 1, 8), nullptr);
        const int white = 4;
        std::array<KivThinPlateSpline, 3> splines = fitted->Splines;
        for (KivThinPlateSpline& spline : splines)
            spline.Weights.Set(white, std::numeric_limits<long double>::infinity());
        fitted = std::make_shared<const KivFitted>(splines, fitted->Gammas);
        try {
            Render(fitted, picture, nullptr, 1, 1, 1, 8, threads);
            ADD_FAILURE() << "no error";
        } catch (const KivError& error) {
            EXPECT_STREQ(error.what(), "Floating point/Invalid operation");
        }
        EXPECT_FALSE(display.shown);
        EXPECT_EQ(std::fetestexcept(KivFaultFlags), 0);
    }
}

TEST_F(RenderTest, CellValuesMatchTheSplinesAndTheEstimateKeepsItsBound)
{
    struct Fit {
        const char* name;
        std::function<void(KivPoints&)> pairs;
    };
    const Fit fits[] = { { "correction", AddCorrection }, { "steep", AddSteepCorrection },
        { "anchors alone, as in the tie cases", [](KivPoints&) {} } };
    KivPicture one = ManyColors(1, 1, 9);
    std::mt19937 random(10);
    std::uniform_int_distribution<int> index(0, 255);
    for (const Fit& fit : fits) {
        SCOPED_TRACE(fit.name);
        KivPoints pairs;
        fit.pairs(pairs);
        ASSERT_NE(Render(fitted, one, &pairs, 1.3L, 1, 0.8L, 8), nullptr);
        const KivRenderCells cells(*fitted, 8);
        ASSERT_TRUE(cells.HasEstimate());
        long double worst[3] = {};
        for (int i = 0; i < 20000; ++i) {
            const int plane = index(random), row = index(random), cell = i < 256 ? i : index(random);
            long double exact[3];
            double estimate[3];
            cells.Exact(plane, row, cell, exact);
            cells.Estimate(plane, row, cell, estimate);
            const long double x = PlainCoordinate(cell), y = PlainCoordinate(row), z = PlainCoordinate(plane);
            for (int c = 0; c < 3; ++c) {
                const long double spline = fitted->Splines[c].Evaluate(x, y, z);
                ASSERT_EQ(std::memcmp(&exact[c], &spline, 10), 0) << "cell " << plane << " " << row << " " << cell;
                worst[c] = std::max(worst[c], std::fabs(estimate[c] - exact[c]));
            }
        }
        // The bound carries a fourfold margin; the error must stay inside the bound without it.
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(worst[c], cells.Bound(c) / 4) << "spline " << c;
    }
}

// A block of colors whose exact output lies on a half step: the five anchors alone fit
// the identity, and at this gamma 255 (100 / 255)^(1 / gamma) = 150.5, so every color
// with a channel of 100 rounds to 150 or 151 by the last bits of its spline value.
// How many go up is fixed by the order of the fit's and the evaluation's extended
// arithmetic (the affine part summed in another order moves 75 of them; double
// arithmetic sends all 768 up). The counts were taken from the straightforward render
// above (spline by spline, powl), which this render must match byte for byte.
TEST_F(RenderTest, RoundingTiesSplitAsTheExtendedArithmeticSays)
{
    constexpr long double TieGamma = 1.7752560986751871518L;
    ASSERT_NEAR(static_cast<double>(powl(100.0L / 255, 1 / TieGamma) * 255), 150.5, 1e-15);
    // Colors with one channel at 100 and the two others on a grid of 16 steps.
    std::vector<Rgb> colors;
    for (int channel = 0; channel < 3; ++channel)
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j) {
                int c[3];
                c[channel] = 100;
                c[(channel + 1) % 3] = i * 16 + 8 * (channel == 2);
                c[(channel + 2) % 3] = j * 17;
                colors.push_back({ c[0], c[1], c[2] });
            }
    const KivPicture picture
        = MakePicture(16, static_cast<int>(colors.size()) / 16, [&](int x, int y) { return colors[y * 16 + x]; });

    struct Case {
        int bits;
        int up[3]; // colors with red, green, blue at 100 whose channel gives 151
    };
    const Case cases[] = { { 8, { 193, 152, 33 } }, { 6, { 195, 154, 30 } } };
    KivPoints anchors;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits);
        KivPicture source = picture;
        auto result = Render(fitted, source, &anchors, TieGamma, TieGamma, TieGamma, c.bits);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(CountDifferences(*result, PlainRender(*fitted, picture, c.bits)), 0);
        int up[3] = {}, down[3] = {};
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < 16; ++x) {
                const Rgb in = PixelAt(picture, x, y), out = PixelAt(*result, x, y);
                const int ins[3] = { in.r, in.g, in.b }, outs[3] = { out.r, out.g, out.b };
                for (int k = 0; k < 3; ++k)
                    if (ins[k] == 100) {
                        up[k] += outs[k] == 151;
                        down[k] += outs[k] == 150;
                    }
            }
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(up[k] + down[k], 256) << "channel " << k;
            EXPECT_EQ(up[k], c.up[k]) << "channel " << k;
        }
    }
}

TEST(RenderOutput, ShortcutsAgreeWithPowlAtEveryByteBoundary)
{
    std::mt19937 random(8);
    std::uniform_real_distribution<double> anywhere(0, 600);
    for (long double gamma : { 1.0L, 0.8L, 1.3L, 2.2L, 0.45L, 0.01L, 10.0L, 100.0L, 0.005L, 250.0L }) {
        SCOPED_TRACE(testing::Message() << "gamma " << static_cast<double>(gamma));
        const KivRenderChannelOutput output(gamma);
        std::vector<long double> probes = { 0, 0.000999L, 0.001L, 255, 512, 513, 1e6L, -5, 1e40L, 1e60L, 1e300L,
            std::numeric_limits<long double>::max(), std::numeric_limits<long double>::infinity() };
        // Around 0.001, where the output jumps from 0 (to 225 at gamma 100).
        long double near = 0.001L;
        for (int step = 0; step < 3000; ++step)
            probes.push_back(near = nextafterl(near, 0));
        near = 0.001L;
        for (int step = 0; step < 3000; ++step)
            probes.push_back(near = nextafterl(near, 1));
        for (int k = 1; k < 256; ++k) {
            const long double t = powl((k - 0.5L) / 255, gamma) * 255;
            long double below = t, above = t;
            for (int step = 0; step < 6; ++step) {
                probes.push_back(below = nextafterl(below, 0));
                probes.push_back(above = nextafterl(above, 1000));
            }
            for (long double relative : { 1e-12L, 1e-10L, 1e-9L, 2e-9L, 1e-8L })
                probes.insert(probes.end(), { t * (1 - relative), t * (1 + relative) });
        }
        for (int i = 0; i < 2000; ++i)
            probes.push_back(anywhere(random));
        int wrong = 0;
        for (long double s : probes)
            wrong += output.Byte(s) != PlainByte(s, gamma);
        EXPECT_EQ(wrong, 0);
    }

    // An interval is settled only when every value in it gives the settled byte.
    std::uniform_real_distribution<double> width(0, 3);
    for (long double gamma : { 1.0L, 1.3L, 0.45L }) {
        const KivRenderChannelOutput output(gamma);
        int settled = 0;
        for (int i = 0; i < 20000; ++i) {
            const long double low = anywhere(random) - 10, high = low + powl(10, -12 + 4 * width(random));
            const int byte = output.Certain(low, high);
            if (byte < 0)
                continue;
            ++settled;
            for (long double s : { low, (low + high) / 2, high })
                ASSERT_EQ(byte, PlainByte(s, gamma))
                    << static_cast<double>(s) << " gamma " << static_cast<double>(gamma);
        }
        EXPECT_GT(settled, 15000);
    }

    // Far above 255 the byte is 255 without powl, but where powl overflows the fault stays.
    for (long double gamma : { 0.01L, 0.0125L, 1.3L }) {
        SCOPED_TRACE(testing::Message() << "gamma " << static_cast<double>(gamma));
        const KivRenderChannelOutput output(gamma);
        for (long double s : { 1e30L, 1e45L, 1e60L, 1e4000L }) {
            const bool overflows = log10l(s / 255) / gamma > 4932.08L; // log10 of the largest long double
            KivClearFaults();
            EXPECT_EQ(output.Byte(s), 255);
            EXPECT_EQ(std::fetestexcept(FE_OVERFLOW) != 0, overflows) << static_cast<double>(log10l(s));
            const double d = static_cast<double>(s);
            if (std::isfinite(d)) {
                EXPECT_EQ(output.Certain(d, d * (1 + 1e-12)), overflows ? -1 : 255);
            }
        }
    }
    KivClearFaults();

    // NaN has no byte: it is a fault.
    KivClearFaults();
    EXPECT_EQ(KivRenderChannelOutput(1.3L).Byte(std::numeric_limits<long double>::quiet_NaN()), 0);
    EXPECT_THROW(KivCheckFaults(), KivError);
}

// One fit read by several threads at once, as live correction reads it: the 8-bit render,
// the 16-bit render, the LUT and the splines themselves give every thread the bytes one
// thread gets alone. Run under ThreadSanitizer too, where a write to the shared fit or a
// memo in it would show.
TEST(SharedFit, ThreadsReadingOneFitGetTheBytesOfOneThread)
{
    KivPoints pairs;
    AddCorrection(pairs);
    AddSteepCorrection(pairs);
    const std::shared_ptr<const KivFitted> fitted = KivFit(KivCorrection::FromPoints(pairs, 1.3L, 1, 0.8L));
    const KivPicture picture = ManyColors(48, 32, 13);
    KivPictureMaster master(48, 32, 4, 16);
    std::mt19937 random(14);
    for (int y = 0; y < master.Height(); ++y)
        for (int x = 0; x < 4 * master.Width(); ++x)
            master.Row(y)[x] = static_cast<std::uint16_t>(random());

    struct Outcome {
        std::unique_ptr<KivPicture> eight, six;
        std::unique_ptr<KivPictureMaster> sixteen;
        KivLut lut;
        std::vector<long double> values;
    };
    auto work = [&](Outcome& out) {
        KivRenderStats one;
        one.Threads = 1;
        KivPicture source = picture;
        KivMatrix view(source);
        out.eight = KivRenderPicture(*fitted, view, 8, &one);
        out.six = KivRenderPicture(*fitted, view, 6, &one);
        out.sixteen = KivRenderMaster(*fitted, master, &one);
        out.lut = KivComputeLut(*fitted, 9, 1);
        for (int k = 0; k < 64; ++k) {
            const long double x = KivRenderCoordinate(k * 4), y = KivRenderCoordinate(255 - k), z = KivRenderCoordinate(k);
            for (const KivThinPlateSpline& spline : fitted->Splines)
                out.values.push_back(spline.Evaluate(x, y, z));
        }
    };
    Outcome alone;
    work(alone);
    ASSERT_TRUE(alone.eight && alone.six && alone.sixteen);

    constexpr int Threads = 4;
    std::vector<Outcome> outcomes(Threads);
    std::vector<std::thread> threads;
    for (Outcome& outcome : outcomes)
        threads.emplace_back([&work, &outcome] { work(outcome); });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < Threads; ++t) {
        SCOPED_TRACE(testing::Message() << "thread " << t);
        const Outcome& got = outcomes[t];
        ASSERT_TRUE(got.eight && got.six && got.sixteen);
        EXPECT_EQ(CountDifferences(*got.eight, *alone.eight), 0);
        EXPECT_EQ(CountDifferences(*got.six, *alone.six), 0);
        EXPECT_TRUE(kivtest::SameSamples(*got.sixteen, *alone.sixteen));
        EXPECT_EQ(got.lut.Values, alone.lut.Values);
        ASSERT_EQ(got.values.size(), alone.values.size());
        for (std::size_t i = 0; i < got.values.size(); ++i)
            ASSERT_EQ(std::memcmp(&got.values[i], &alone.values[i], 10), 0) << i; // the value bytes, not the padding
    }
}

} // namespace
