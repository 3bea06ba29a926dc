#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "PictureTestUtil.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureBitmap.h"
#include "picture/KivPictureFile.h"

using namespace kivtest;

namespace {

// The two-thirds rule written out plainly: per axis the source position p = 3i/2 with
// weights (2, 1), (1, 2), or (1, 0) where p + 1 runs off the picture; positions past
// the picture read its last pixel.
KivPicture ReferenceTwoThirds(const KivPicture& s)
{
    const int w = s.Width(), h = s.Height();
    const int ow = std::max((2 * w + 2) / 3, 8), oh = std::max((2 * h + 2) / 3, 8);
    KivPicture out(ow, oh);
    auto taps = [](int i, int n, int& p, int& wa, int& wb) {
        p = 3 * i / 2;
        if (p + 1 >= n) {
            wa = 1;
            wb = 0;
        } else {
            wa = i % 2 ? 1 : 2;
            wb = 3 - wa;
        }
    };
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            int q, ya, yb, p, xa, xb;
            taps(y, h, q, ya, yb);
            taps(x, w, p, xa, xb);
            for (int c = 0; c < 3; ++c) {
                long double sum = 0;
                const int ys[2] = { q, q + 1 }, yw[2] = { ya, yb }, xs[2] = { p, p + 1 }, xw[2] = { xa, xb };
                for (int i = 0; i < 2; ++i)
                    for (int j = 0; j < 2; ++j)
                        if (yw[i] != 0 && xw[j] != 0)
                            sum += yw[i] * xw[j] * s.Row(std::min(ys[i], h - 1))[3 * std::min(xs[j], w - 1) + c];
                const long double v = std::min(sum / ((xa + xb) * (ya + yb)), 255.0L);
                out.Row(y)[3 * x + c] = std::uint8_t(std::floor(v + 0.5L));
            }
        }
    return out;
}

std::vector<long double> Fractions(int height)
{
    std::vector<long double> f;
    for (int y = 0; y < height; ++y)
        f.push_back(static_cast<long double>(y) / height);
    return f;
}

void Fill(KivPicture& p, std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    for (int y = 0; y < p.Height(); ++y)
        for (int x = 0; x < p.Width(); ++x) {
            p.Row(y)[3 * x] = b;
            p.Row(y)[3 * x + 1] = g;
            p.Row(y)[3 * x + 2] = r;
        }
}

} // namespace

TEST(ReduceBox, SizesAveragesAndBlackOutside)
{
    const KivPicture source = MakeNoise(100, 30);
    std::vector<long double> reported;
    const KivFractionCallback record = [&](long double f) { reported.push_back(f); };

    // d = 1: an unchanged copy.
    KivPicture same;
    ReduceBox(source, same, 124, 124, record);
    EXPECT_TRUE(SamePixels(same, source));
    EXPECT_EQ(reported, Fractions(30));

    // d = 10: 10 x 3 covered pixels, raised to 10 x 8 with black rows.
    KivPicture small;
    reported.clear();
    ReduceBox(source, small, 10, 10, record);
    ASSERT_EQ(small.Width(), 10);
    ASSERT_EQ(small.Height(), 8);
    EXPECT_EQ(reported, Fractions(8));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            for (int c = 0; c < 3; ++c) {
                unsigned sum = 0;
                if (y < 3)
                    for (int r = 0; r < 10; ++r)
                        for (int k = 0; k < 10; ++k)
                            sum += source.Row(10 * y + r)[3 * (10 * x + k) + c];
                ASSERT_EQ(small.Row(y)[3 * x + c], sum / 100) << x << "," << y; // truncated mean; 0 below
            }
}

TEST(ReduceBox, CutBlocksAtTheEdgeAverageWhatTheyCover)
{
    // 7 x 5 at d = 3 (limits 3 x 3): 3 x 2 covered pixels; the last column covers one
    // source column, the last row two source rows.
    KivPicture source(7, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            source.Row(y)[3 * x] = std::uint8_t(10 * x + y);
    KivPicture out;
    ReduceBox(source, out, 3, 3, {});
    ASSERT_EQ(out.Width(), 8);
    ASSERT_EQ(out.Height(), 8);
    EXPECT_EQ(out.Row(0)[0], (0 + 1 + 2 + 10 + 11 + 12 + 20 + 21 + 22) / 9);
    EXPECT_EQ(out.Row(0)[3 * 2], (60 + 61 + 62) / 3);
    EXPECT_EQ(out.Row(1)[3 * 2], (63 + 64) / 2);
    EXPECT_EQ(out.Row(1)[3 * 1], (33 + 34 + 43 + 44 + 53 + 54) / 6);
    EXPECT_EQ(out.Row(0)[3 * 3], 0);
    EXPECT_EQ(out.Row(2)[0], 0);
}

TEST(ReduceBox, LargeBlocksDoNotOverflow)
{
    // 4200 x 4200 white pixels summed into one: 4.5e9, past 32 bits.
    KivPicture white(4200, 4200);
    Fill(white, 255, 255, 255);
    KivPicture out;
    ReduceBox(white, out, 1, 1, {});
    ASSERT_EQ(out.Width(), 8);
    EXPECT_EQ(out.Row(0)[0], 255);
    EXPECT_EQ(out.Row(0)[2], 255);
    EXPECT_EQ(out.Row(0)[3], 0);
}

TEST(ReduceBox, DegenerateInputsStayDefined)
{
    KivPicture empty, out;
    ReduceBox(empty, out, 10, 10, {});
    EXPECT_EQ(out.Width(), 8);
    EXPECT_EQ(out.Height(), 8);
    EXPECT_EQ(out.Row(7)[23], 0);
    KivPicture source = MakeNoise(20, 20);
    ReduceBox(source, out, 0, -5, {}); // limits below 1 count as 1
    EXPECT_EQ(out.Width(), 8);
    // In place: the source is read before it is replaced.
    const KivPicture copy = source;
    ReduceBox(source, source, 10, 10, {});
    ASSERT_EQ(source.Width(), 10);
    EXPECT_EQ(source.Row(0)[0], (copy.Row(0)[0] + copy.Row(0)[3] + copy.Row(1)[0] + copy.Row(1)[3]) / 4);
}

TEST(ReduceTwoThirds, WeightsOfTheThreeByThreeBlock)
{
    // One bright source pixel at a time in the top-left 3 x 3 block: its share of
    // output pixel (0, 0) is its weight / 9, of (1, 1) the mirrored weight.
    const int weights[3][3] = { { 4, 2, 0 }, { 2, 1, 0 }, { 0, 0, 0 } };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            KivPicture source(12, 12);
            source.Row(r)[3 * c + 1] = 225;
            KivPicture out;
            ReduceTwoThirds(source, out, {});
            ASSERT_EQ(out.Width(), 8);
            const int w00 = weights[r][c], w11 = weights[2 - r][2 - c];
            EXPECT_EQ(out.Row(0)[1], std::floor(225.0 * w00 / 9 + 0.5)) << r << "," << c;
            EXPECT_EQ(out.Row(1)[3 + 1], std::floor(225.0 * w11 / 9 + 0.5)) << r << "," << c;
            EXPECT_EQ(out.Row(0)[0], 0);
        }
}

TEST(ReduceTwoThirds, RightAndBottomEdgeTakeTheLastPixelAlone)
{
    // Width 13: output 9 columns; column 8 starts at source column 12, the last one.
    KivPicture source(13, 13);
    Fill(source, 0, 0, 0);
    for (int y = 0; y < 13; ++y) {
        source.Row(y)[3 * 11] = 30;
        source.Row(y)[3 * 12] = 200;
    }
    source.Row(12)[3 * 12 + 2] = 90; // bottom-right corner, red
    KivPicture out;
    ReduceTwoThirds(source, out, {});
    ASSERT_EQ(out.Width(), 9);
    ASSERT_EQ(out.Height(), 9);
    EXPECT_EQ(out.Row(3)[3 * 8], 200);
    EXPECT_EQ(out.Row(3)[3 * 7], 20); // odd column 7: source 10 and 11, weights 1 and 2, none on 12
    EXPECT_EQ(out.Row(8)[3 * 8 + 2], 90);
    EXPECT_EQ(out.Row(7)[3 * 8 + 2], 0);
}

TEST(ReduceTwoThirds, MatchesThePlainRuleOnManySizes)
{
    std::vector<long double> reported;
    for (auto [w, h] : std::vector<std::pair<int, int>> {
             { 12, 12 }, { 13, 7 }, { 100, 31 }, { 31, 100 }, { 14, 15 }, { 5, 3 }, { 1, 1 }, { 2, 11 },
             { 1400, 1000 } }) { // the last on every core
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const KivPicture source = MakeNoise(w, h, unsigned(w * 31 + h));
        KivPicture out;
        reported.clear();
        ReduceTwoThirds(source, out, [&](long double f) { reported.push_back(f); });
        EXPECT_TRUE(SamePixels(out, ReferenceTwoThirds(source)));
        if (source.ByteCount() < (std::size_t { 4 } << 20)) {
            EXPECT_EQ(reported, Fractions(out.Height()));
        } else {
            ASSERT_FALSE(reported.empty());
            EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
            EXPECT_EQ(reported.back(), static_cast<long double>(out.Height() - 1) / out.Height());
        }
    }
}

TEST(PictureBitmap, FrameOfLevelZero)
{
    for (auto [w, h, x0, y0] : std::vector<std::tuple<int, int, long double, long double>> {
             { 400, 300, -1, -0.75L }, { 300, 400, -0.75L, -1 }, { 250, 250, -1, -1 } }) {
        KivPictureBitmapOne level(std::make_unique<KivPicture>(w, h), w, 1, h);
        EXPECT_EQ(level.X0, x0);
        EXPECT_EQ(level.Y0, y0);
        EXPECT_EQ(level.X1, -x0);
        EXPECT_EQ(level.Y1, -y0);
        EXPECT_EQ(level.Step, 2.0L / std::max(w, h));
        EXPECT_EQ(level.Pixels.Rows(), h);
        EXPECT_EQ(level.Pixels.Columns(), w);
        EXPECT_EQ(level.Pixels.RawRow(h - 1), level.Bitmap->Row(h - 1));
    }
}

TEST(PictureBitmap, LevelsOfA1000By600Picture)
{
    std::vector<long double> reported;
    KivPictureBitmap pyramid(
        std::make_unique<KivPicture>(MakePhoto(1000, 600)), 0, [&](long double f) { reported.push_back(f); });
    // Only level 0 until a view asks for more; then the level asked for and its source.
    ASSERT_EQ(pyramid.LevelCount(), 1);
    EXPECT_TRUE(reported.empty());
    pyramid.EnsureLevel(1, [&](long double f) { reported.push_back(f); });
    EXPECT_EQ(reported, Fractions(400)); // level 1's rows
    const KivPictureBitmapOne* level1 = pyramid.Levels[1].get();
    pyramid.EnsureLevel(7);
    ASSERT_EQ(pyramid.LevelCount(), 8);
    EXPECT_EQ(pyramid.Levels[1].get(), level1); // kept, not rebuilt
    for (int k = 2; k < 7; ++k)
        EXPECT_FALSE(pyramid.HasLevel(k)) << k;

    struct Expected {
        int width, height;
        long double scale;
    };
    const Expected expected[] = { { 1000, 600, 1 }, { 667, 400, 1.5L }, { 500, 300, 2 }, { 334, 200, 3 },
        { 250, 150, 4 }, { 167, 100, 6 }, { 125, 75, 8 }, { 84, 50, 12 } };
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        int width = 0, height = 0;
        pyramid.LevelSize(k, width, height); // before the level is built
        EXPECT_EQ(width, expected[k].width);
        EXPECT_EQ(height, expected[k].height);
        pyramid.EnsureLevel(k);
        const KivPictureBitmapOne& level = pyramid.Level(k);
        EXPECT_EQ(level.Bitmap->Width(), expected[k].width);
        EXPECT_EQ(level.Bitmap->Height(), expected[k].height);
        EXPECT_EQ(level.Scale, expected[k].scale);
        EXPECT_EQ(level.FullWidth, 1000);
        EXPECT_EQ(level.FullHeight, 600);
        EXPECT_EQ(level.Pixels.Columns(), expected[k].width);
        EXPECT_EQ(level.X0, -1);
        EXPECT_EQ(level.Y0, -0.6L);
        EXPECT_EQ(level.X1, (2 * std::ceil(expected[k].scale * expected[k].width) - 1000) / 1000.0L);
        EXPECT_NEAR(double(level.Step), double(level.Scale) * 2 / 1000, 1e-5);
    }
    // Level 2 is a box reduction of level 0, level 3 of level 1.
    KivPicture direct;
    ReduceBox(*pyramid.Level(0).Bitmap, direct, 500, 300, {});
    EXPECT_TRUE(SamePixels(direct, *pyramid.Level(2).Bitmap));
    ReduceBox(*pyramid.Level(1).Bitmap, direct, 334, 200, {});
    EXPECT_TRUE(SamePixels(direct, *pyramid.Level(3).Bitmap));

    pyramid.EnsureLevel(3);
    EXPECT_EQ(pyramid.LevelCount(), 8);

    // Levels wanted in the constructor.
    KivPictureBitmap wanted(std::make_unique<KivPicture>(40, 30), 3, {});
    EXPECT_EQ(wanted.LevelCount(), 4);
    EXPECT_EQ(wanted.Level(3).Bitmap->Width(), 14); // from level 1, 27 x 20
}

namespace {

// The box rule written out plainly: block (x, y) of size d averages the source pixels it covers, truncating;
// output pixels that cover none (the minimum size of 8) are black.
KivPicture ReferenceBox(const KivPicture& s, int d)
{
    const int w = s.Width(), h = s.Height();
    KivPicture out(std::max((w + d - 1) / d, 8), std::max((h + d - 1) / d, 8));
    for (int y = 0; y * d < h; ++y)
        for (int x = 0; x * d < w; ++x)
            for (int c = 0; c < 3; ++c) {
                unsigned long long sum = 0, n = 0;
                for (int r = y * d; r < std::min(h, y * d + d); ++r)
                    for (int q = x * d; q < std::min(w, x * d + d); ++q, ++n)
                        sum += s.Row(r)[3 * q + c];
                out.Row(y)[3 * x + c] = std::uint8_t(sum / n);
            }
    return out;
}

} // namespace

TEST(ReduceBoxes, EveryOutputIsThePlainBoxOfItsBlockSize)
{
    struct Case {
        int w, h;
        std::vector<int> factors;
    };
    // Sizes that divide and that leave cut blocks on either edge, block sizes that do not divide
    // each other, tiny pictures, and pictures large enough for every core (from 4 MB), whose
    // smaller blocks straddle the rows of the largest ones that the threads share out.
    const Case cases[] = { { 64, 48, { 2, 4, 8 } }, { 100, 30, { 2, 3 } }, { 37, 23, { 1, 5, 7 } },
        { 101, 67, { 3, 49 } }, { 5, 3, { 2 } }, { 1, 1, { 1, 3 } }, { 250, 9, { 5, 10 } }, { 33, 130, { 4, 4 } },
        { 1400, 1100, { 8, 49 } }, { 1301, 1103, { 3, 7, 45 } } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " first block " << c.factors[0]);
        const KivPicture source = MakePhoto(c.w, c.h);
        std::vector<KivPicture> out;
        std::vector<long double> reported;
        ReduceBoxes(source, c.factors, out, [&](long double f) { reported.push_back(f); });
        ASSERT_EQ(out.size(), c.factors.size());
        for (std::size_t i = 0; i < c.factors.size(); ++i) {
            SCOPED_TRACE(c.factors[i]);
            EXPECT_TRUE(SamePixels(out[i], ReferenceBox(source, c.factors[i])));
        }
        // By the rows of the largest blocks: every one on a single core, climbing to below 1 on several.
        const int largest = *std::max_element(c.factors.begin(), c.factors.end());
        const int rows = std::max((c.h + largest - 1) / largest, 8);
        if (source.ByteCount() < (std::size_t { 4 } << 20)) {
            EXPECT_EQ(reported, Fractions(rows));
        } else {
            ASSERT_FALSE(reported.empty());
            EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
            EXPECT_EQ(reported.back(), static_cast<long double>(rows - 1) / rows);
        }
    }
}

TEST(ReduceBoxes, WhiteStaysWhiteInLargeBlocks)
{
    // Sums of 263 x 263 blocks and up, in 64-bit columns; the largest block's one pixel averages all 4200 x 4200.
    KivPicture white(4200, 4200);
    Fill(white, 255, 255, 255);
    std::vector<KivPicture> out;
    ReduceBoxes(white, { 263, 4200, 16 }, out, {});
    for (const KivPicture& level : out)
        EXPECT_EQ(level.Row(0)[0], 255);
    ASSERT_EQ(out[0].Width(), 16); // 4200 / 263, cut at the edge
    EXPECT_EQ(out[0].Row(15)[3 * 15 + 2], 255);
    ASSERT_EQ(out[1].Width(), 8);
    EXPECT_EQ(out[1].Row(0)[2], 255);
    EXPECT_EQ(out[1].Row(0)[3], 0);
    EXPECT_EQ(out[1].Row(1)[0], 0);
    EXPECT_EQ(out[2].Row(262)[3 * 262 + 1], 255);
    EXPECT_THROW(ReduceBoxes(white, { 4, 0 }, out, {}), std::invalid_argument);
}

TEST(PictureBitmap, ThumbnailAlongsideTheFirstLevel)
{
    // The level wanted reduced from the full picture (even), from the two-thirds level (odd), none.
    for (int level : { 0, 1, 4, 5, 6 }) {
        SCOPED_TRACE(level);
        const KivPicture source = MakePhoto(700, 450);
        KivPicture thumbnail, direct;
        std::vector<long double> reported;
        KivPictureBitmap pyramid(std::make_unique<KivPicture>(source), level,
            [&](long double f) { reported.push_back(f); }, &thumbnail, 124, 124);
        ReduceBox(source, direct, 124, 124, {});
        EXPECT_TRUE(SamePixels(thumbnail, direct));
        ASSERT_TRUE(pyramid.HasLevel(level));
        KivPictureBitmap alone(std::make_unique<KivPicture>(source), level, {});
        EXPECT_TRUE(SamePixels(*pyramid.Level(level).Bitmap, *alone.Level(level).Bitmap));
        EXPECT_EQ(pyramid.Level(level).Scale, alone.Level(level).Scale);
        EXPECT_EQ(pyramid.LevelCount(), alone.LevelCount());
        if (level > 0) {
            ASSERT_FALSE(reported.empty());
            EXPECT_LT(reported.back(), 1);
        }
    }
}

TEST(PictureBitmap, EveryLevelIsTheBoxReductionOfItsSource)
{
    // Pictures whose level sizes halve evenly and pictures where the block size of a level is not
    // twice that of the level two below (100 x 30: blocks 2, 4, 8, 15, ...).
    for (auto [w, h] : std::vector<std::pair<int, int>> { { 640, 480 }, { 100, 30 }, { 301, 97 }, { 7, 5 } }) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        KivPictureBitmap pyramid(std::make_unique<KivPicture>(MakePhoto(w, h)), 0, {});
        pyramid.EnsureLevel(4);
        pyramid.EnsureLevel(12);
        ASSERT_EQ(pyramid.LevelCount(), 13);
        for (int k = 2; k <= 12; ++k) {
            SCOPED_TRACE(k);
            int width = 0, height = 0;
            pyramid.LevelSize(k, width, height);
            pyramid.EnsureLevel(k);
            EXPECT_EQ(pyramid.Level(k).Bitmap->Width(), width);
            EXPECT_EQ(pyramid.Level(k).Bitmap->Height(), height);
            const KivPicture& source = *pyramid.Level(k % 2).Bitmap;
            const long double f = std::ldexp(1.0L, k / 2);
            KivPicture direct;
            ReduceBox(source, direct, int(std::ceil(source.Width() / f)), int(std::ceil(source.Height() / f)), {});
            EXPECT_TRUE(SamePixels(direct, *pyramid.Level(k).Bitmap));
            EXPECT_EQ(pyramid.Level(k).Scale, f * pyramid.Level(k % 2).Scale);
        }
    }
}
