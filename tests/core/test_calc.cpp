/*
 * Checks the level preview job, the gradient plane job and the calculation slots that schedule
 * them. The level tests compare KivLevelPreviewJob, and a reused KivLevelPreviewWork, byte for
 * byte with PlainLevelPreview, which evaluates each pixel on its own through three thin-plate
 * splines. They also check that a failed fit leaves an empty picture and no floating-point fault
 * flags raised. The plane tests compare KivGradientPlaneJob with PlainPlanePixel, which converts
 * each pixel's colour through the shared KivColor. The SlotsTest fixture drives KivCalcSlots pass
 * by pass and uses a gate mutex to hold a level job at its start, so reposts and cancels can land
 * while it runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "colorspace/KivColor.h"
#include "picture/KivPicture.h"
#include "calc/KivCalcJobs.h"
#include "calc/KivCalcSlots.h"
#include "engine/KivRender.h"
#include "base/KivFloat.h"
#include "base/KivMatrix.h"
#include "PictureTestUtil.h"

namespace {

// Channels in red, green, blue order; the defaulted equality lets whole pixels be compared and
// counted in one expression.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Pictures store each pixel as blue, green, red bytes, so byte 2 is red and byte 0 is blue.
Rgb PixelAt(const KivPicture& picture, int x, int y)
{
    const std::uint8_t* pixel = picture.Row(y) + 3 * x;
    return { pixel[2], pixel[1], pixel[0] };
}

// Writes the same blue, green, red byte order that PixelAt reads back.
void SetPixel(KivPicture& picture, int x, int y, Rgb c)
{
    std::uint8_t* pixel = picture.Row(y) + 3 * x;
    pixel[0] = static_cast<std::uint8_t>(c.b);
    pixel[1] = static_cast<std::uint8_t>(c.g);
    pixel[2] = static_cast<std::uint8_t>(c.r);
}

// Lets gtest print an Rgb in failure messages, for example (12, 0, 255).
std::ostream& operator<<(std::ostream& out, const Rgb& c) { return out << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

// The six input levels fill the first six entries and the six output levels the next six, in the
// order red low, red high, green low, green high, blue low, blue high. Each list is expected to
// hold six values, and the gammas default to 1.
KivLevelRequest Levels(std::initializer_list<int> in, std::initializer_list<int> out, long double gr = 1,
    long double gg = 1, long double gb = 1)
{
    KivLevelRequest request;
    int i = 0;
    for (int v : in)
        request.Levels[i++] = v;
    for (int v : out)
        request.Levels[i++] = v;
    request.Gammas[0] = gr;
    request.Gammas[1] = gg;
    request.Gammas[2] = gb;
    return request;
}

// The level preview written out plainly: q, T and O as formulas, the five pairs of the
// level table, every pixel evaluated on its own through the splines and powl.
long double PlainQ(int c) { return std::min(std::max(c, 0), 255) * (1.0L / 510) + 0.25L; }
// A target level is turned into linear space by the channel's gamma. For example, c = 128 with
// gamma 2 gives (128 / 255)^2 * 255 ≈ 64.25, and any target of 0 or below gives 0.
long double PlainT(int c, long double gamma) { return c < 0.001L ? 0 : powl(c * (1.0L / 255), gamma) * 255; }
// This inverts PlainT, so 64.25 with gamma 2 returns 128. Values below 0.001 give 0, values above
// 255 are capped, and ties round upward.
std::uint8_t PlainO(long double s, long double gamma)
{
    if (s < 0.001L)
        return 0;
    long double o = powl(s * (1.0L / 255), 1.0L / gamma) * 255;
    if (o > 255)
        o = 255;
    return static_cast<std::uint8_t>(floorl(o + 0.5L));
}

// The spline coordinates come from PlainQ, which clamps to 0..255 and maps that range onto
// 0.25..0.75. Each output channel is fitted separately, and its value at a pixel is passed back
// through the same gamma.
KivPicture PlainLevelPreview(const KivPicture& source, const KivLevelRequest& request)
{
    const int* l = request.Levels;
    const long double* g = request.Gammas;
    // Row k is the source of pair k: black, red alone, green alone, blue alone, and white, with
    // zero in the channels a pair leaves unlit.
    const int points[5][3] = { { l[0], l[2], l[4] }, { l[1], 0, 0 }, { 0, l[3], 0 }, { 0, 0, l[5] },
        { l[1], l[3], l[5] } };
    // Column k holds channel c's linear target at pair k. A channel's target is zero at the
    // single-channel pairs of the other two channels.
    const long double targets[3][5] = {
        { PlainT(l[6], g[0]), PlainT(l[7], g[0]), 0, 0, PlainT(l[7], g[0]) },
        { PlainT(l[8], g[1]), 0, PlainT(l[9], g[1]), 0, PlainT(l[9], g[1]) },
        { PlainT(l[10], g[2]), 0, 0, PlainT(l[11], g[2]), PlainT(l[11], g[2]) },
    };
    KivMatrix p(5, 3);
    for (int k = 0; k < 5; ++k)
        for (int c = 0; c < 3; ++c)
            p.Set(k, c, PlainQ(points[k][c]));
    // Each spline is fitted over the same five points and differs only in its targets.
    KivThinPlateSpline splines[3]; // red, green, blue
    for (int c = 0; c < 3; ++c) {
        KivVector v(5);
        for (int k = 0; k < 5; ++k)
            v.Set(k, targets[c][k]);
        // A failed fit makes the reference meaningless, so it is reported, but the comparison
        // still runs and shows its effect.
        EXPECT_TRUE(splines[c].Fit(p, v));
    }
    KivPicture out(source.Width(), source.Height());
    for (int y = 0; y < source.Height(); ++y)
        for (int x = 0; x < source.Width(); ++x) {
            const Rgb c = PixelAt(source, x, y);
            const long double px = PlainQ(c.r), py = PlainQ(c.g), pz = PlainQ(c.b);
            SetPixel(out, x, y,
                { PlainO(splines[0].Evaluate(px, py, pz), g[0]), PlainO(splines[1].Evaluate(px, py, pz), g[1]),
                    PlainO(splines[2].Evaluate(px, py, pz), g[2]) });
        }
    return out;
}

// Random colours with runs and repeats, as a reduced photograph has them.
KivPicture Before(int width, int height, unsigned seed)
{
    // Every second pixel of every third row copies its left neighbour, so exact repeats appear
    // among the noise. The seed makes the picture repeatable.
    KivPicture picture = kivtest::MakeNoise(width, height, seed);
    for (int y = 0; y < height; y += 3)
        for (int x = 1; x < width; x += 2)
            SetPixel(picture, x, y, PixelAt(picture, x - 1, y));
    return picture;
}

// A single default KivColor is built on first use and shared by the jobs and the references, so
// both convert through the same object.
const KivColor& Space()
{
    static const KivColor space;
    return space;
}

// A default KivLevelRequest must act as the identity. The ramp picture feeds all 256 values as
// greys and as each channel alone.
TEST(LevelPreviewJob, IdentityLevelsGiveTheBeforeImage)
{
    KivPicture before = Before(97, 61, 3);
    // Every grey and every channel alone too.
    KivPicture ramps(256, 4);
    for (int v = 0; v < 256; ++v) {
        SetPixel(ramps, v, 0, { v, v, v });
        SetPixel(ramps, v, 1, { v, 0, 0 });
        SetPixel(ramps, v, 2, { 0, v, 0 });
        SetPixel(ramps, v, 3, { 0, 0, v });
    }
    for (const KivPicture* source : { &before, &ramps }) {
        KivPicture result;
        ASSERT_TRUE(KivLevelPreviewJob(*source, result, KivLevelRequest {}));
        EXPECT_TRUE(kivtest::SamePixels(result, *source));
    }
}

// Each pair's source, placed as a pixel, must come out within 1 of its target in each channel.
// This allows for rounding after the spline and gamma.
TEST(LevelPreviewJob, LevelPairSourcesMapToTheirTargets)
{
    struct Case {
        KivLevelRequest request;
    };
    const KivLevelRequest cases[] = {
        Levels({ 0, 255, 0, 255, 0, 255 }, { 0, 255, 0, 255, 0, 255 }),
        Levels({ 20, 230, 10, 240, 30, 200 }, { 5, 250, 0, 255, 40, 220 }),
        Levels({ 20, 230, 10, 240, 30, 200 }, { 5, 250, 0, 255, 40, 220 }, 2, 0.5L, 1.7L),
        Levels({ 60, 180, 0, 255, 15, 255 }, { 0, 128, 30, 200, 12, 90 }, 0.4L, 3, 1),
    };
    for (const KivLevelRequest& request : cases) {
        const int* l = request.Levels;
        // Sources and targets of the five level pairs, red, green, blue.
        const Rgb sources[5] = { { l[0], l[2], l[4] }, { l[1], 0, 0 }, { 0, l[3], 0 }, { 0, 0, l[5] },
            { l[1], l[3], l[5] } };
        const Rgb targets[5] = { { l[6], l[8], l[10] }, { l[7], 0, 0 }, { 0, l[9], 0 }, { 0, 0, l[11] },
            { l[7], l[9], l[11] } };
        KivPicture source(5, 1);
        for (int k = 0; k < 5; ++k)
            SetPixel(source, k, 0, sources[k]);
        KivPicture result;
        ASSERT_TRUE(KivLevelPreviewJob(source, result, request));
        for (int k = 0; k < 5; ++k) {
            SCOPED_TRACE(testing::Message() << "pair " << k << " levels " << l[0] << ".." << l[1] << " gamma "
                                            << static_cast<double>(request.Gammas[0]));
            const Rgb got = PixelAt(result, k, 0);
            EXPECT_NEAR(got.r, targets[k].r, 1);
            EXPECT_NEAR(got.g, targets[k].g, 1);
            EXPECT_NEAR(got.b, targets[k].b, 1);
        }
    }
}

// The job must match the plain evaluation in every pixel, including the rounding ties. It must
// also leave none of the KivFaultFlags raised.
TEST(LevelPreviewJob, EqualsThePlainPerPixelEvaluation)
{
    const KivLevelRequest cases[] = {
        Levels({ 0, 255, 0, 255, 0, 255 }, { 0, 255, 0, 255, 0, 255 }),
        Levels({ 20, 230, 10, 240, 30, 200 }, { 5, 250, 0, 255, 40, 220 }, 2, 0.5L, 1.7L),
        Levels({ 60, 180, 0, 255, 15, 255 }, { 0, 128, 30, 200, 12, 90 }, 0.4L, 3, 1),
        Levels({ 0, 100, 0, 100, 0, 100 }, { 0, 255, 0, 255, 0, 255 }, 1.3L, 1.3L, 1.3L),
        // Levels outside 0 .. 255: coordinates clamp, targets do not.
        Levels({ -20, 300, 0, 255, 0, 255 }, { 0, 300, -5, 255, 0, 400 }, 0.8L, 1, 2.5L),
        // Halved: every odd channel value lands on a rounding tie, which the last bits of
        // the spline value split; the exact bytes are remembered by value, here many times.
        Levels({ 0, 254, 0, 254, 0, 254 }, { 0, 127, 0, 127, 0, 127 }),
        Levels({ 0, 254, 0, 254, 0, 254 }, { 0, 127, 0, 127, 0, 127 }, 1.7752560986751871518L, 1.3L, 0.6L),
    };
    const KivPicture before = Before(200, 150, 11);
    for (const KivLevelRequest& request : cases) {
        SCOPED_TRACE(testing::Message() << "levels " << request.Levels[0] << ".." << request.Levels[1]);
        KivPicture result;
        ASSERT_TRUE(KivLevelPreviewJob(before, result, request));
        const KivPicture plain = PlainLevelPreview(before, request);
        ASSERT_EQ(result.Width(), before.Width());
        ASSERT_EQ(result.Height(), before.Height());
        // Mismatches are counted instead of stopping at the first one, so a failure reports how
        // widespread it is.
        long differences = 0;
        for (int y = 0; y < before.Height(); ++y)
            for (int x = 0; x < before.Width(); ++x)
                differences += !(PixelAt(result, x, y) == PixelAt(plain, x, y));
        EXPECT_EQ(differences, 0);
        EXPECT_EQ(std::fetestexcept(KivFaultFlags), 0);
    }
}

// One KivLevelPreviewWork is reused across steps that change the red levels, swap the red and blue
// gammas, reset the gammas to 1 and then raise green alone. Each result must equal a fresh plain
// evaluation, so any kept work has to follow these changes.
TEST(LevelPreviewJob, KeptWorkFollowsChangingGammas)
{
    const KivLevelRequest steps[] = {
        Levels({ 10, 240, 0, 255, 5, 250 }, { 0, 255, 0, 230, 20, 255 }, 1.2L, 0.9L, 1.5L),
        Levels({ 30, 200, 0, 255, 5, 250 }, { 0, 255, 0, 230, 20, 255 }, 1.2L, 0.9L, 1.5L),
        Levels({ 30, 200, 0, 255, 5, 250 }, { 0, 255, 0, 230, 20, 255 }, 1.5L, 0.9L, 1.2L),
        Levels({ 30, 200, 0, 255, 5, 250 }, { 0, 255, 0, 230, 20, 255 }, 1, 1, 1),
        Levels({ 30, 200, 0, 255, 5, 250 }, { 0, 255, 0, 230, 20, 255 }, 1, 2.5L, 1),
    };
    const KivPicture before = Before(60, 40, 21);
    KivLevelPreviewWork work;
    for (const KivLevelRequest& request : steps) {
        SCOPED_TRACE(testing::Message() << "gammas " << static_cast<double>(request.Gammas[0]) << " "
                                        << static_cast<double>(request.Gammas[1]) << " "
                                        << static_cast<double>(request.Gammas[2]));
        KivPicture result;
        ASSERT_TRUE(work.Run(before, result, request));
        EXPECT_TRUE(kivtest::SamePixels(result, PlainLevelPreview(before, request)));
    }
}

// Each failing request must make the job return false, leave the result empty and raise no fault
// flags.
TEST(LevelPreviewJob, FailedFitLeavesAnEmptyPictureAndNoFault)
{
    struct Failure {
        const char* name;
        KivLevelRequest request;
    };
    // NaN as a gamma makes the targets NaN, which the fit must refuse.
    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    const Failure failures[] = {
        // Pair 1 at pair 0's source: two control points in one place.
        { "red input range of zero width at black", Levels({ 0, 0, 0, 255, 0, 255 }, { 0, 255, 0, 255, 0, 255 }) },
        { "all input ranges of zero width at black", Levels({ 0, 0, 0, 0, 0, 0 }, { 0, 255, 0, 255, 0, 255 }) },
        { "gamma not a number", Levels({ 0, 255, 0, 255, 0, 255 }, { 0, 255, 0, 255, 0, 255 }, 1, nan, 1) },
        { "target overflows", Levels({ 0, 255, 0, 255, 0, 255 }, { 0, 1, 0, 255, 0, 255 }, -1e4000L, 1, 1) },
    };
    const KivPicture before = Before(20, 10, 4);
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        KivPicture result;
        // A successful identity run first fills the result, so the emptiness checked afterwards
        // proves that the failed run cleared it.
        ASSERT_TRUE(KivLevelPreviewJob(before, result, KivLevelRequest {}));
        EXPECT_FALSE(KivLevelPreviewJob(before, result, failure.request));
        EXPECT_TRUE(result.Empty());
        EXPECT_EQ(std::fetestexcept(KivFaultFlags), 0);
    }
}

// The plane as the rules read: colour of pixel (i, j) formed in the test, converted, limited, rounded.
Rgb PlainPlanePixel(const KivPlaneRequest& request, int i, int j)
{
    // Ranges holds a low and a high value per channel. Index 0 gives the low value and index 255
    // gives the high one, so a range of 0..255 gives along(k, i) = i.
    const long double* r = request.Ranges;
    auto along = [&](int k, int index) { return r[2 * k] + index * ((r[2 * k + 1] - r[2 * k]) * (1.0L / 255)); };
    ColorTriple color;
    // The channel named by Axis is held at Fixed. The row index i runs the first remaining channel
    // and the column index j runs the second.
    if (request.Axis == 0)
        color = { request.Fixed, along(1, i), along(2, j) };
    else if (request.Axis == 1)
        color = { along(0, i), request.Fixed, along(2, j) };
    else
        color = { along(0, i), along(1, j), request.Fixed };
    ColorTriple rgb = { 0, 0, 0 };
    // A conversion that throws blackens only this pixel.
    try {
        Space().SpaceToRgb(color, rgb, request.Space);
    } catch (const KivError&) {
        return { 0, 0, 0 };
    }
    // NaN and negative values give 0, values above 255 give 255, and the rest round half up, so
    // 127.5 becomes 128.
    auto limit = [](long double v) {
        if (std::isnan(v) || v < 0)
            return 0;
        if (v > 255)
            return 255;
        return static_cast<int>(floorl(v + 0.5L));
    };
    return { limit(rgb[0]), limit(rgb[1]), limit(rgb[2]) };
}

// With blue fixed at zero in RGB, row i is red i and column j is green j, so pixel (x = j, y = i)
// must be (i, j, 0).
TEST(GradientPlaneJob, RgbWithBlueFixedAtZeroHasRedDownAndGreenAcross)
{
    KivPlaneRequest request;
    request.Axis = 2;
    request.Fixed = 0;
    request.Space = KivSpaceRgb;
    KivPicture plane;
    KivGradientPlaneJob(Space(), request, plane);
    ASSERT_EQ(plane.Width(), 256);
    ASSERT_EQ(plane.Height(), 256);
    long wrong = 0;
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j)
            wrong += !(PixelAt(plane, j, i) == Rgb { i, j, 0 });
    EXPECT_EQ(wrong, 0);
}

// The nine spaces and three axes are each checked on a grid of every fifth row and every third
// column. Fixed sits at 0.4 of low plus high, so a range of 0..100 holds the fixed channel at 40.
TEST(GradientPlaneJob, EveryAxisOfEverySpaceFollowsItsConversion)
{
    for (int space = 0; space <= 8; ++space)
        for (int axis = 0; axis < 3; ++axis) {
            SCOPED_TRACE(testing::Message() << "space " << space << " axis " << axis);
            KivPlaneRequest request;
            ChannelRanges ranges;
            Space().SpaceRanges(space, ranges);
            std::copy(ranges.begin(), ranges.end(), request.Ranges);
            request.Axis = axis;
            request.Fixed = (ranges[2 * axis] + ranges[2 * axis + 1]) * 0.4L;
            request.Space = space;
            KivPicture plane;
            KivGradientPlaneJob(Space(), request, plane);
            long wrong = 0;
            for (int i = 0; i < 256; i += 5)
                for (int j = 0; j < 256; j += 3)
                    wrong += !(PixelAt(plane, j, i) == PlainPlanePixel(request, i, j));
            EXPECT_EQ(wrong, 0);
        }
}

TEST(GradientPlaneJob, ValuesAreLimitedAndRounded)
{
    // Red runs -100 .. 410 down the rows (steps of 2), green 0 .. 127.5 across (steps of 0.5).
    KivPlaneRequest request;
    request.Ranges[0] = -100;
    request.Ranges[1] = 410;
    request.Ranges[2] = 0;
    request.Ranges[3] = 127.5L;
    request.Axis = 2;
    // Blue is fixed at 300, above 255, so every pixel's blue limits to 255.
    request.Fixed = 300;
    KivPicture plane;
    KivGradientPlaneJob(Space(), request, plane);
    struct Expect {
        int i, j;
        Rgb color;
    };
    const Expect expected[] = {
        { 0, 0, { 0, 0, 255 } }, // red -100 below 0, blue 300 above 255
        { 49, 1, { 0, 1, 255 } }, // red -2, green 0.5 rounds up
        { 50, 3, { 0, 2, 255 } }, // red 0, green 1.5 rounds up
        { 51, 5, { 2, 3, 255 } },
        { 177, 255, { 254, 128, 255 } }, // red 254, green 127.5
        { 178, 254, { 255, 127, 255 } }, // red 256 above 255
        { 255, 0, { 255, 0, 255 } },
    };
    for (const Expect& e : expected)
        EXPECT_EQ(PixelAt(plane, e.j, e.i), e.color) << "pixel " << e.i << ", " << e.j;
}

// The values of 1e4932 lie near the top of long double's range. Only the far corner, where both
// free channels reach them, is expected to fail its conversion.
TEST(GradientPlaneJob, AFaultingConversionGivesABlackPixelOnly)
{
    // XYZ far beyond its range: the conversion's matrix overflows towards the far corner.
    KivPlaneRequest request;
    request.Ranges[0] = 0;
    request.Ranges[1] = 1;
    request.Ranges[2] = 0;
    request.Ranges[3] = 1e4932L;
    request.Ranges[4] = 0;
    request.Ranges[5] = 1e4932L;
    request.Axis = 0;
    request.Fixed = 0.5L;
    request.Space = KivSpaceXyz;
    ColorTriple far = { 0.5L, 1e4932L, 1e4932L }, rgb;
    // This guards the fixture: if the conversion stops throwing, the test below would prove
    // nothing.
    ASSERT_THROW(Space().SpaceToRgb(far, rgb, KivSpaceXyz), KivError) << "the fixture no longer faults";

    KivPicture plane;
    ASSERT_NO_THROW(KivGradientPlaneJob(Space(), request, plane));
    EXPECT_EQ(PixelAt(plane, 255, 255), (Rgb { 0, 0, 0 }));
    // Pixel (0, 0) converts normally, so the blackening is shown to be per pixel and not for the
    // whole plane.
    EXPECT_NE(PixelAt(plane, 0, 0), (Rgb { 0, 0, 0 }));
    long wrong = 0;
    for (int i = 0; i < 256; i += 3)
        for (int j = 0; j < 256; j += 3)
            wrong += !(PixelAt(plane, j, i) == PlainPlanePixel(request, i, j));
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(std::fetestexcept(KivFaultFlags), 0);
}

// An axis of 3 names no channel. The plane still has its full 256-pixel width but has no lit
// pixel.
TEST(GradientPlaneJob, AnAxisOutsideTheChannelsGivesABlackPlane)
{
    KivPlaneRequest request;
    request.Axis = 3;
    KivPicture plane;
    KivGradientPlaneJob(Space(), request, plane);
    ASSERT_EQ(plane.Width(), 256);
    long lit = 0;
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j)
            lit += !(PixelAt(plane, j, i) == Rgb { 0, 0, 0 });
    EXPECT_EQ(lit, 0);
}

// The slots, driven pass by pass.
struct SlotsTest : ::testing::Test {
    // The slots call the hook at a level job's start and it briefly takes this mutex. While a test
    // holds the lock, the job waits in the running state.
    std::mutex gate; // held by a test to keep a level job at its start
    // This is handed to the slots, which report through it; it starts true, as
    // StartsIdleWithParametersFree checks.
    std::atomic<bool> parametersFree { false };
    KivCalcSlots slots { Space(), parametersFree, [this] { std::lock_guard lock(gate); } };

    std::vector<int> delivered;
    std::vector<KivPicture> pictures;
    // Each completion is recorded by slot, and its picture is taken at once. A completion whose
    // result cannot be taken fails the test.
    std::function<void(KivCalcSlot)> deliver = [this](KivCalcSlot slot) {
        delivered.push_back(slot);
        EXPECT_TRUE(slots.TakeResult(slot, [this](const KivPicture& p) { pictures.push_back(p); }));
    };

    // Blue is fixed at the given value and the other fields keep their defaults.
    static KivPlaneRequest Plane(long double fixed)
    {
        KivPlaneRequest request;
        request.Axis = 2;
        request.Fixed = fixed;
        return request;
    }
    static KivPicture PlaneOf(const KivPlaneRequest& request)
    {
        KivPicture plane;
        KivGradientPlaneJob(Space(), request, plane);
        return plane;
    }
    KivPicture LevelOf(const KivPicture& before, const KivLevelRequest& request)
    {
        KivPicture result;
        KivLevelPreviewJob(before, result, request);
        return result;
    }
};

// A pass with nothing requested returns -1 and delivers nothing.
TEST_F(SlotsTest, StartsIdleWithParametersFree)
{
    EXPECT_TRUE(parametersFree.load());
    for (int slot = 0; slot < KivSlotCount; ++slot)
        EXPECT_EQ(slots.JobState(static_cast<KivCalcSlot>(slot)), KivJobIdle);
    EXPECT_EQ(slots.RunPass(deliver), -1);
    EXPECT_TRUE(delivered.empty());
}

// Posted in the order plane B, plane A, level, the slots still run level, plane A, plane B, one
// per pass. The state check by index assumes those slots are numbered 0, 1 and 2.
TEST_F(SlotsTest, SlotsPostedTogetherRunInPriorityOrderOnePerPass)
{
    const KivPicture before = Before(30, 20, 8);
    const KivLevelRequest level = Levels({ 10, 200, 0, 255, 0, 255 }, { 0, 255, 20, 255, 0, 255 }, 1.5L);
    slots.PostPlane(KivSlotPlaneB, Plane(200));
    slots.PostPlane(KivSlotPlaneA, Plane(100));
    slots.PostLevelPreview(level, before);

    const int expected[] = { KivSlotLevel, KivSlotPlaneA, KivSlotPlaneB };
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(testing::Message() << "pass " << pass);
        EXPECT_EQ(slots.RunPass(deliver), expected[pass]);
        ASSERT_EQ(delivered.size(), static_cast<std::size_t>(pass + 1));
        EXPECT_EQ(delivered.back(), expected[pass]);
        for (int slot = 0; slot < 3; ++slot)
            EXPECT_EQ(slots.JobState(static_cast<KivCalcSlot>(slot)), slot <= pass ? KivJobDone : KivJobRequested);
    }
    EXPECT_EQ(slots.RunPass(deliver), -1);
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_TRUE(kivtest::SamePixels(pictures[0], LevelOf(before, level)));
    EXPECT_TRUE(kivtest::SamePixels(pictures[1], PlaneOf(Plane(100))));
    EXPECT_TRUE(kivtest::SamePixels(pictures[2], PlaneOf(Plane(200))));
    // The level job started only once for one posted request.
    EXPECT_EQ(slots.LevelJobsStarted(), 1);
}

// A repost while the job runs throws away the running result. The slot returns to requested, and
// the next pass delivers only the newer request.
TEST_F(SlotsTest, ARepostDuringTheRunGivesOneCompletionWithTheNewestRequest)
{
    const KivPicture before = Before(40, 30, 9);
    const KivLevelRequest first = Levels({ 0, 255, 0, 255, 0, 255 }, { 0, 128, 0, 128, 0, 128 });
    const KivLevelRequest second = Levels({ 30, 220, 0, 255, 10, 255 }, { 0, 255, 50, 255, 0, 200 }, 0.7L);
    // The lock is taken before posting, so the pass thread blocks at the job's start.
    std::unique_lock hold(gate); // keeps the job at its start
    slots.PostLevelPreview(first, before);
    int ran = -2;
    std::thread thread([&] { ran = slots.RunPass(deliver); });
    // This spins until the job is running, so the repost is certain to land mid-run.
    while (slots.JobState(KivSlotLevel) != KivJobRunning)
        std::this_thread::yield();
    slots.PostLevelPreview(second, before);
    hold.unlock();
    thread.join();
    EXPECT_EQ(ran, KivSlotLevel);
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(slots.JobState(KivSlotLevel), KivJobRequested);
    EXPECT_FALSE(slots.TakeResult(KivSlotLevel, [](const KivPicture&) { ADD_FAILURE() << "stale result taken"; }));

    EXPECT_EQ(slots.RunPass(deliver), KivSlotLevel);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(kivtest::SamePixels(pictures[0], LevelOf(before, second)));
    EXPECT_EQ(slots.RunPass(deliver), -1);
    EXPECT_EQ(delivered.size(), 1u);
}

// A cancel while the job runs must drop its result and return the slot to idle, with nothing left
// for a later pass.
TEST_F(SlotsTest, ACancelDuringTheRunDropsTheResult)
{
    const KivPicture before = Before(10, 10, 2);
    std::unique_lock hold(gate);
    slots.PostLevelPreview(KivLevelRequest {}, before);
    std::thread thread([&] { slots.RunPass(deliver); });
    while (slots.JobState(KivSlotLevel) != KivJobRunning)
        std::this_thread::yield();
    slots.Cancel(KivSlotLevel);
    hold.unlock();
    thread.join();
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(slots.JobState(KivSlotLevel), KivJobIdle);
    EXPECT_EQ(slots.RunPass(deliver), -1);
}

TEST_F(SlotsTest, TheBeforeImageIsCopiedWhenPosted)
{
    KivPicture before = Before(33, 17, 5);
    const KivPicture original = before;
    const KivLevelRequest request = Levels({ 0, 200, 0, 255, 0, 255 }, { 0, 255, 0, 255, 0, 255 }, 1.2L);
    slots.PostLevelPreview(request, before);
    // Replacing and clearing the caller's picture after the post must not change the result, which
    // must still match the original.
    before = Before(33, 17, 6);
    before.Clear();
    EXPECT_EQ(slots.RunPass(deliver), KivSlotLevel);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_TRUE(kivtest::SamePixels(pictures[0], LevelOf(original, request)));
}

// The zero-width levels make the fit fail. An empty picture is still delivered, the next slot
// still runs, and a later level request works normally.
TEST_F(SlotsTest, AFailedLevelJobDeliversAnEmptyPictureAndTheThreadGoesOn)
{
    const KivPicture before = Before(12, 12, 1);
    slots.PostLevelPreview(Levels({ 0, 0, 0, 0, 0, 0 }, { 0, 255, 0, 255, 0, 255 }), before);
    slots.PostPlane(KivSlotPlaneA, Plane(0));
    EXPECT_EQ(slots.RunPass(deliver), KivSlotLevel);
    EXPECT_EQ(slots.RunPass(deliver), KivSlotPlaneA);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_TRUE(pictures[0].Empty());
    EXPECT_TRUE(kivtest::SamePixels(pictures[1], PlaneOf(Plane(0))));

    slots.PostLevelPreview(KivLevelRequest {}, before);
    EXPECT_EQ(slots.RunPass(deliver), KivSlotLevel);
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_TRUE(kivtest::SamePixels(pictures[2], before));
}

// Posts from this thread while another runs passes without pause: every slot ends
// with one completion of its newest request.
TEST_F(SlotsTest, PostsRacingWithPassesEndInTheNewestResults)
{
    const KivPicture before = Before(24, 16, 12);
    std::atomic<bool> stop { false };
    std::mutex seenLock;
    KivPicture seen[KivSlotCount];
    int completions[KivSlotCount] = {};
    // This thread runs passes without pause until stop is set, yielding only when a pass finds
    // nothing to do.
    std::thread thread([&] {
        auto record = [&](KivCalcSlot slot) {
            slots.TakeResult(slot, [&](const KivPicture& p) {
                std::lock_guard lock(seenLock);
                // The lock guards seen and completions, which the main thread reads after joining.
                seen[slot] = p;
                ++completions[slot];
            });
        };
        while (!stop.load())
            if (slots.RunPass(record) < 0)
                std::this_thread::yield();
    });
    // After the loop this holds the last posted level request, which the final result must match.
    KivLevelRequest level;
    for (int round = 0; round < 40; ++round) {
        level = Levels({ round, 255 - round, 0, 255, 0, 255 }, { 0, 255, round, 255, 0, 255 });
        slots.PostLevelPreview(level, before);
        slots.PostPlane(KivSlotPlaneA, Plane(round));
        slots.PostPlane(KivSlotPlaneB, Plane(255 - round));
        // Short pauses let passes complete between posts, so both the finished runs and the
        // superseded ones are exercised.
        if (round % 8 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto allDone = [&] {
        for (int slot = 0; slot < KivSlotCount; ++slot)
            if (slots.JobState(static_cast<KivCalcSlot>(slot)) != KivJobDone)
                return false;
        return true;
    };
    // Waiting for every slot to reach done ensures the final posts have run before the thread is
    // stopped.
    while (!allDone())
        std::this_thread::yield();
    stop = true;
    thread.join();
    EXPECT_TRUE(kivtest::SamePixels(seen[KivSlotLevel], LevelOf(before, level)));
    EXPECT_TRUE(kivtest::SamePixels(seen[KivSlotPlaneA], PlaneOf(Plane(39))));
    EXPECT_TRUE(kivtest::SamePixels(seen[KivSlotPlaneB], PlaneOf(Plane(255 - 39))));
    for (int slot = 0; slot < KivSlotCount; ++slot) {
        // Reposts can merge into one run, so a slot completes at least once and at most once per
        // posted round.
        EXPECT_GE(completions[slot], 1);
        EXPECT_LE(completions[slot], 40);
    }
}

} // namespace
