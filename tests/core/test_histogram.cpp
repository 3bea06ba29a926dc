/*
 * Tests how KivHistogram counts a picture into 256 levels for the red, green, blue and combined
 * channels. It also checks the 256 by 120 bar pictures drawn from those counts, the clip-range and
 * median-gamma queries, the downscaled Before preview, and the KivSort list. The fixture installs
 * a RecordingDisplay as the progress display for each test and removes it afterwards, so captions
 * and positions reported during a calculation can be checked. Helpers build a one-color picture
 * and measure the black bar in one column of a bar picture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "picture/KivPicture.h"
#include "base/KivError.h"
#include "base/KivMatrix.h"
#include "base/KivProgress.h"
#include "levels/KivHistogram.h"
#include "levels/KivSort.h"
#include "RecordingDisplay.h"

namespace {

using kivtest::RecordingDisplay;

// Installs the recorder before every test body and clears it after, so the progress display never
// points at a destroyed recorder.
struct HistogramTest : ::testing::Test {
    void SetUp() override { KivSetProgressDisplay(&display); }
    void TearDown() override { KivSetProgressDisplay(nullptr); }
    RecordingDisplay display;
};

// Builds a picture of one color; each pixel is three bytes, written in blue, green, red order.
KivPicture Filled(int width, int height, int r, int g, int b)
{
    KivPicture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = picture.Row(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(b);
            p[1] = static_cast<std::uint8_t>(g);
            p[2] = static_cast<std::uint8_t>(r);
        }
    return picture;
}

// Height of the black bar in column v, checking that the column is black from some row
// to the bottom and silver above it.
int BarHeight(const KivPicture& bar, int v)
{
    // Scans upward from the bottom row. A black pixel counts only while every row below it was
    // black, so any pixel that breaks the run must be silver (192, 192, 192) or the expectation
    // fails.
    int h = 0;
    for (int y = KivHistogram::BarHeight - 1; y >= 0; --y) {
        const std::uint8_t* p = bar.Row(y) + 3 * v;
        if (p[0] == 0 && p[1] == 0 && p[2] == 0 && h == KivHistogram::BarHeight - 1 - y)
            ++h;
        else {
            EXPECT_TRUE(p[0] == 192 && p[1] == 192 && p[2] == 192) << "column " << v << " row " << y;
        }
    }
    return h;
}

TEST_F(HistogramTest, OneColorGivesFullReferenceBars)
{
    // Odd width exercises the leftover pixel of the counting loop.
    KivPicture picture = Filled(7, 5, 10, 20, 30);
    // Offset 3 * 6 + 2 is the red byte of the last pixel in the last row, so red ends with 34
    // samples at level 10 and one at level 11, out of 35.
    picture.Row(4)[3 * 6 + 2] = 11; // one red sample elsewhere
    KivMatrix pixels(picture);
    KivHistogram histogram;
    histogram.CalculateHistograms(pixels);

    EXPECT_EQ(histogram.Counts[10][KivChannelRed], 34);
    EXPECT_EQ(histogram.Counts[11][KivChannelRed], 1);
    EXPECT_EQ(histogram.Counts[20][KivChannelGreen], 35);
    EXPECT_EQ(histogram.Counts[30][KivChannelBlue], 35);
    // Combined counts add the three channels per level, so level 10 holds only red's 34 and level
    // 20 only green's 35.
    EXPECT_EQ(histogram.Counts[10][KivChannelCombined], 34);
    EXPECT_EQ(histogram.Counts[20][KivChannelCombined], 35);
    EXPECT_EQ(histogram.Counts[30][KivChannelCombined], 35);
    EXPECT_EQ(histogram.Counts[0][KivChannelCombined], 0);

    for (const KivPicture& bar : histogram.Bars) {
        EXPECT_EQ(bar.Width(), 256);
        EXPECT_EQ(bar.Height(), 120);
    }
    // Green and blue: one level, z = 255, its bar is the reference.
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(BarHeight(histogram.Bars[KivChannelGreen], v), v == 20 ? 100 : 0);
        EXPECT_EQ(BarHeight(histogram.Bars[KivChannelBlue], v), v == 30 ? 100 : 0);
    }
    // Red: two levels, the larger one is the reference; 1/34 of it rounds to 3 pixels.
    EXPECT_EQ(BarHeight(histogram.Bars[KivChannelRed], 10), 100);
    EXPECT_EQ(BarHeight(histogram.Bars[KivChannelRed], 11), 3);
    // Combined: the reference is the largest of the three counts (35).
    EXPECT_EQ(BarHeight(histogram.Bars[KivChannelCombined], 20), 100);
    EXPECT_EQ(BarHeight(histogram.Bars[KivChannelCombined], 30), 100);
    // Red's 34 against the reference of 35 gives 100 * 34 / 35, about 97.1, drawn as 97 pixels.
    EXPECT_EQ(BarHeight(histogram.Bars[KivChannelCombined], 10), 97);
    EXPECT_EQ(BarHeight(histogram.Bars[KivChannelCombined], 11), 3);

    // A single caption covers the whole calculation, six positions 0 through 5 are reported for
    // this five-row picture, and the display ends hidden.
    ASSERT_EQ(display.captions, std::vector<std::string> { "Calculations of Histograms" });
    EXPECT_EQ(display.positions, (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
    EXPECT_FALSE(display.shown);
}

TEST_F(HistogramTest, PictureAndViewCountAlike)
{
    // Random bytes over an odd width and height; both the picture overload and the KivMatrix
    // overload of CalculateHistograms must match a count made directly here.
    KivPicture picture(33, 17);
    std::mt19937 random(7);
    for (int y = 0; y < picture.Height(); ++y)
        for (int i = 0; i < 3 * picture.Width(); ++i)
            picture.Row(y)[i] = static_cast<std::uint8_t>(random());
    KivHistogram fromPicture, fromView;
    fromPicture.CalculateHistograms(picture);
    KivMatrix pixels(picture);
    fromView.CalculateHistograms(pixels);

    std::int64_t expected[256][3] = {};
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x)
            for (int c = 0; c < 3; ++c)
                ++expected[picture.Row(y)[3 * x + 2 - c]][c];
    for (int v = 0; v < 256; ++v) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(fromPicture.Counts[v][c], expected[v][c]);
            EXPECT_EQ(fromView.Counts[v][c], expected[v][c]);
        }
        // Only the matrix-based result is checked for the combined column, index 3, which must be
        // the sum of the three channels.
        EXPECT_EQ(fromView.Counts[v][3], expected[v][0] + expected[v][1] + expected[v][2]);
    }
}

TEST_F(HistogramTest, EmptyPictureDrawsNoBars)
{
    KivHistogram histogram;
    // For an empty picture, every bar stays flat, ClipRange gives the full 0..255 range,
    // MedianGamma reports no gamma, and the display receives only position 0.
    histogram.CalculateHistograms(KivPicture());
    for (const KivPicture& bar : histogram.Bars)
        for (int v = 0; v < 256; ++v)
            EXPECT_EQ(BarHeight(bar, v), 0);
    int minimum = -1, maximum = -1;
    histogram.ClipRange(KivChannelCombined, minimum, maximum);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 255);
    long double gamma = 0;
    EXPECT_FALSE(histogram.MedianGamma(KivChannelRed, 0, 255, gamma));
    EXPECT_EQ(display.positions, std::vector<int> { 0 });
}

// The reference is the count at sorted position p, the 90 % point of the non-empty levels.
TEST_F(HistogramTest, ReferenceIsTheNinetyPercentPointOfNonEmptyLevels)
{
    struct Case {
        int empty; // levels 0 .. empty-1 hold nothing
        int position; // expected sorted position of the reference
    };
    // The expected positions fit the first non-empty level plus 0.9 times the number of non-empty
    // levels, rounded down: 0 + 230.4, 100 + 140.4, 200 + 50.4 and 254 + 1.8.
    for (const Case& c : { Case { 0, 230 }, Case { 100, 240 }, Case { 200, 250 }, Case { 254, 255 } }) {
        KivHistogram histogram;
        // Counts grow with the level, so sorted position k holds level k's count, and
        // steeply enough that the neighbours of the reference round to other heights.
        for (int v = 0; v < 256; ++v)
            histogram.Counts[v][KivChannelRed] = v < c.empty ? 0 : std::int64_t(v + 1) * (v + 1) * (v + 1);
        // DrawBars works straight from the Counts set by hand, without CalculateHistograms.
        histogram.DrawBars();
        const KivPicture& bar = histogram.Bars[KivChannelRed];
        EXPECT_EQ(BarHeight(bar, c.position), 100) << "empty " << c.empty;
        // Neighbours are checked only where they lie inside the non-empty levels.
        if (c.position > c.empty) {
            EXPECT_LT(BarHeight(bar, c.position - 1), 100) << "empty " << c.empty;
        }
        if (c.position < 255) {
            EXPECT_GT(BarHeight(bar, c.position + 1), 100) << "empty " << c.empty;
        }
    }
}

TEST_F(HistogramTest, TallBarsAreCutBelowTheTopRow)
{
    KivHistogram histogram;
    for (int v = 0; v < 256; ++v)
        histogram.Counts[v][KivChannelBlue] = 1;
    // One huge count against a reference of 1 would be far taller than the picture; it must be cut
    // to 119, while the empty level 8 draws nothing and an ordinary level draws 100.
    histogram.Counts[7][KivChannelBlue] = 1000000;
    histogram.Counts[8][KivChannelBlue] = 0;
    histogram.DrawBars();
    const KivPicture& bar = histogram.Bars[KivChannelBlue];
    EXPECT_EQ(BarHeight(bar, 7), 119); // row 0 stays silver
    EXPECT_EQ(BarHeight(bar, 8), 0);
    EXPECT_EQ(BarHeight(bar, 9), 100);
}

TEST(HistogramClip, ClipRangeCases)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::int64_t>> counts; // level, count
        int minimum, maximum;
    };
    // Only green counts are set. The cases fit a 1 % threshold of the total: with 1000 samples,
    // the lower bound is the first level where the running sum reaches 10 (5 + 5 at level 4), and
    // the upper bound is found the same way from the top (1 + 9 at level 200). Totals under 100
    // give 0..255.
    const std::vector<Case> cases = {
        { "empty", {}, 0, 255 },
        { "fewer than 100 samples", { { 50, 60 }, { 60, 39 } }, 0, 255 },
        { "1 % in level 0 and level 255", { { 0, 10 }, { 128, 980 }, { 255, 10 } }, 0, 255 },
        { "threshold reached inside", { { 3, 5 }, { 4, 5 }, { 100, 980 }, { 200, 9 }, { 201, 1 } }, 4, 200 },
        { "threshold reached one level later", { { 3, 5 }, { 4, 4 }, { 100, 991 } }, 100, 100 },
        { "all samples at the top", { { 255, 1000 } }, 255, 255 },
        { "all in level 0", { { 0, 1000 } }, 0, 0 },
    };
    for (const Case& c : cases) {
        KivHistogram histogram;
        for (const auto& [level, count] : c.counts)
            histogram.Counts[level][KivChannelGreen] = count;
        int minimum = -1, maximum = -1;
        histogram.ClipRange(KivChannelGreen, minimum, maximum);
        EXPECT_EQ(minimum, c.minimum) << c.name;
        EXPECT_EQ(maximum, c.maximum) << c.name;
    }
}

TEST(HistogramMedian, GammaPutsTheMedianHalfway)
{
    KivHistogram histogram;
    // Counts of 40, 20 and 40 make a total of 100, and the running sum passes half at level 64.
    // The gamma must therefore be log2(255 / 64), which makes 0.5 to that power times 255 land on
    // 64.
    histogram.Counts[10][KivChannelRed] = 40;
    histogram.Counts[64][KivChannelRed] = 20;
    histogram.Counts[200][KivChannelRed] = 40;
    long double gamma = 0;
    ASSERT_TRUE(histogram.MedianGamma(KivChannelRed, 0, 255, gamma));
    EXPECT_NEAR(static_cast<double>(gamma), std::log2(255.0 / 64.0), 1e-12); // about 1.99
    // The gamma marker lands on the median.
    EXPECT_EQ(static_cast<int>(std::floor(0 + std::pow(0.5L, gamma) * 255 + 0.5L)), 64);

    // With low 32 and high 96, the median 64 sits exactly halfway, so the gamma is 1.
    ASSERT_TRUE(histogram.MedianGamma(KivChannelRed, 32, 96, gamma));
    EXPECT_NEAR(static_cast<double>(gamma), 1.0, 1e-15);

    // The median equal to low or high, outside them, or an empty channel: no gamma.
    EXPECT_FALSE(histogram.MedianGamma(KivChannelRed, 64, 255, gamma));
    EXPECT_FALSE(histogram.MedianGamma(KivChannelRed, 0, 64, gamma));
    EXPECT_FALSE(histogram.MedianGamma(KivChannelRed, 70, 255, gamma));
    EXPECT_FALSE(histogram.MedianGamma(KivChannelGreen, 0, 255, gamma));
}

TEST(HistogramMedian, MedianIsTheFirstLevelPassingHalf)
{
    KivHistogram histogram;
    // Running sums 2 and 4 of a total of 4: level 10 only reaches half, level 20 passes it.
    histogram.Counts[10][KivChannelBlue] = 2;
    histogram.Counts[20][KivChannelBlue] = 2;
    long double gamma = 0;
    // With high 20 the median equals high, so there is no gamma; with 10..30 the median 20 is the
    // midpoint, giving gamma 1.
    EXPECT_FALSE(histogram.MedianGamma(KivChannelBlue, 0, 20, gamma));
    ASSERT_TRUE(histogram.MedianGamma(KivChannelBlue, 10, 30, gamma));
    EXPECT_NEAR(static_cast<double>(gamma), 1.0, 1e-15);
}

TEST_F(HistogramTest, ScaleImageFitsTheBeforeBox)
{
    // A 1000 by 100 picture must shrink to 200 by 20 and keep its color in the last pixel.
    // Progress positions stay within 0..255, and the display ends hidden; an empty picture gives
    // an 8 by 8 preview.
    KivPicture picture = Filled(1000, 100, 200, 100, 50);
    KivHistogram histogram;
    histogram.ScaleImage(picture);
    EXPECT_EQ(histogram.Before.Width(), 200); // block factor 5
    EXPECT_EQ(histogram.Before.Height(), 20);
    const std::uint8_t* p = histogram.Before.Row(19) + 3 * 199;
    EXPECT_EQ(p[0], 50);
    EXPECT_EQ(p[1], 100);
    EXPECT_EQ(p[2], 200);
    ASSERT_EQ(display.captions, std::vector<std::string> { "Image scaling" });
    ASSERT_FALSE(display.positions.empty());
    for (int position : display.positions)
        EXPECT_TRUE(position >= 0 && position < 256);
    EXPECT_FALSE(display.shown);

    histogram.ScaleImage(KivPicture());
    EXPECT_EQ(histogram.Before.Width(), 8);
    EXPECT_EQ(histogram.Before.Height(), 8);
}

TEST(Sort, OrdersRandomValuesOfAnySize)
{
    // Values 0..49 give many ties. Each list is filled to capacity, and one extra Add must be
    // ignored. After Sort, Next must return each pointer in non-decreasing order of value, then
    // null.
    std::mt19937 random(42);
    for (int size : { 1, 2, 3, 4, 5, 7, 8, 9, 17, 63, 256, 1000 }) {
        std::vector<std::int64_t> values(size);
        for (auto& v : values)
            v = static_cast<std::int64_t>(random() % 50); // many equal values
        KivSort sort(size);
        for (const auto& v : values)
            sort.Add(&v);
        sort.Add(&values[0]); // beyond the capacity: ignored
        sort.Sort();

        std::vector<const std::int64_t*> items;
        while (const std::int64_t* item = sort.Next())
            items.push_back(item);
        ASSERT_EQ(static_cast<int>(items.size()), size);
        EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), [](auto a, auto b) { return *a < *b; }))
            << "size " << size;
        // Every reference exactly once.
        std::vector<const std::int64_t*> expected;
        for (const auto& v : values)
            expected.push_back(&v);
        // Sorting the returned pointers by address and comparing them with the values' addresses
        // shows that no pointer is lost or repeated.
        std::sort(items.begin(), items.end());
        EXPECT_EQ(items, expected) << "size " << size;
    }
}

TEST(Sort, EmptyAndUnfilledLists)
{
    // A zero-capacity list ignores the Add and yields nothing; a list given fewer items than its
    // capacity throws KivError on Sort.
    KivSort empty(0);
    std::int64_t value = 1;
    empty.Add(&value);
    empty.Sort();
    EXPECT_EQ(empty.Next(), nullptr);

    KivSort partial(4);
    partial.Add(&value);
    EXPECT_THROW(partial.Sort(), KivError);
}

} // namespace
