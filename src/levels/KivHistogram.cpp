/*
 * Builds the level histograms of a 24-bit picture and the images drawn from them. Count reads the
 * rows of either a pixel matrix or a picture through a row callback. It tallies each pixel's three
 * byte samples into interleaved 32-bit tables, then folds them into the 64-bit Counts table with a
 * combined column. It ends in DrawBars, so the bars always follow a recount. ClipRange and
 * MedianGamma only read Counts, so they answer for the last count; ScaleImage fills the Before
 * image apart from the table.
 */
#include "levels/KivHistogram.h"

#include <cmath>
#include <cstring>

#include "picture/KivPictureFile.h"
#include "base/KivError.h"
#include "base/KivMatrix.h"
#include "base/KivProgress.h"
#include "levels/KivSort.h"

namespace {

// Background gray of the bar images; the bars are drawn over it in black.
constexpr std::uint8_t Silver = 192;

// Sum of one column of the table, the number of samples counted for that channel; the combined
// column gives three samples per pixel.
std::int64_t ChannelTotal(const std::int64_t (&counts)[256][4], int channel)
{
    std::int64_t total = 0;
    for (int v = 0; v < 256; ++v)
        total += counts[v][channel];
    return total;
}

// Rejects indexes outside the four table columns before they can index Counts.
int CheckedChannel(int channel)
{
    if (channel < 0 || channel > 3)
        throw KivError("Histogram/Unknown channel");
    return channel;
}

} // namespace

// Gives each bar image its fixed BarWidth x BarHeight size, so all four bars have their size
// before the first count.
KivHistogram::KivHistogram()
{
    for (KivPicture& bar : Bars)
        bar.SetSize(BarWidth, BarHeight);
}

// Expects each row to start with width pixels of three bytes each; row(y) is called once per row,
// in order from 0 to height - 1.
template <class RowSource> void KivHistogram::Count(int width, int height, RowSource row)
{
    KivProgress progress(height, "Calculations of Histograms");
    std::memset(Counts, 0, sizeof Counts);

    // Two interleaved tables per channel: runs of one color would otherwise make every
    // increment wait for the previous store to the same counter. 32-bit counters are
    // flushed into the 64-bit table before they could overflow.
    std::uint32_t block[2][3][256] = {};
    std::int64_t total[2][3][256] = {};
    auto flush = [&block, &total] {
        for (int t = 0; t < 2; ++t)
            for (int c = 0; c < 3; ++c)
                for (int v = 0; v < 256; ++v)
                    total[t][c][v] += block[t][c][v];
        std::memset(block, 0, sizeof block);
    };
    // Pixels counted since the last flush. A 32-bit counter grows by at most one per counted
    // pixel, so flushing before the block passes 0x7fffffff pixels keeps every counter below its
    // limit; with width 40000 a block holds 53687 rows.
    std::int64_t blockPixels = 0;
    for (int y = 0; y < height; ++y) {
        progress.SetPosition(y);
        if (blockPixels + width > 0x7fffffff) {
            flush();
            blockPixels = 0;
        }
        blockPixels += width;
        const std::uint8_t* p = row(y);
        int x = 0;
        // Two pixels per pass: the first pixel's three bytes go to table 0, the second's to table
        // 1.
        for (; x + 1 < width; x += 2, p += 6) {
            ++block[0][0][p[0]];
            ++block[0][1][p[1]];
            ++block[0][2][p[2]];
            ++block[1][0][p[3]];
            ++block[1][1][p[4]];
            ++block[1][2][p[5]];
        }
        // An odd width leaves one pixel, which is counted into table 0.
        if (x < width) {
            ++block[0][0][p[0]];
            ++block[0][1][p[1]];
            ++block[0][2][p[2]];
        }
    }
    // Moves the last block's counts into the totals.
    flush();
    progress.SetPosition(height);

    // Pixels hold blue, green, red; the table lists red, green, blue.
    for (int v = 0; v < 256; ++v) {
        Counts[v][KivChannelRed] = total[0][2][v] + total[1][2][v];
        Counts[v][KivChannelGreen] = total[0][1][v] + total[1][1][v];
        Counts[v][KivChannelBlue] = total[0][0][v] + total[1][0][v];
        Counts[v][KivChannelCombined]
            = Counts[v][KivChannelRed] + Counts[v][KivChannelGreen] + Counts[v][KivChannelBlue];
    }

    DrawBars();
}

void KivHistogram::CalculateHistograms(const KivMatrix& pixels)
{
    if (pixels.Type() != KivTypePixel)
        throw KivError("Histogram/Unknown type");
    Count(pixels.Columns(), pixels.Rows(), [&pixels](int y) { return pixels.RawRow(y); });
}

void KivHistogram::CalculateHistograms(const KivPicture& picture)
{
    Count(picture.Width(), picture.Height(), [&picture](int y) { return picture.Row(y); });
}

void KivHistogram::DrawBars()
{
    // The reference sits at 90 % of the non-empty levels in ascending order of count,
    // so a few very full levels do not flatten all the others.
    const long double share = 0.9;
    const long double zeroWeight = 1.0L - share;
    // offset = 0.9 * 255 + 0.5 = 230, so the reference position p below is floor(0.1 * z + 230)
    // for z empty levels: 230 with none, 240 with 100, 255 with 255.
    const long double offset = share * 255 + 0.5L;

    for (int channel = 0; channel < 4; ++channel) {
        // References into this channel's column, ordered by count; the counts themselves stay in
        // place.
        KivSort sorted(256);
        for (int v = 0; v < 256; ++v)
            sorted.Add(&Counts[v][channel]);
        sorted.Sort();

        KivPicture& bar = Bars[channel];
        // Each pass repaints the whole bar from silver before drawing the columns.
        bar.SetSizeUninitialised(BarWidth, BarHeight);
        for (int y = 0; y < BarHeight; ++y)
            std::memset(bar.Row(y), Silver, static_cast<std::size_t>(bar.Stride()));

        // z counts the empty levels at the start of the ascending order, capped at 255, so at
        // least one level is left for the reference.
        int z = 0;
        while (z < 255) {
            const std::int64_t* item = sorted.Next();
            if (!item || *item != 0)
                break;
            ++z;
        }
        int p = static_cast<int>(std::floor(zeroWeight * z + offset));
        if (p > 255)
            p = 255;
        // The count at sorted position p is the reference; a zero reference is raised to 1 so the
        // scale stays finite.
        std::int64_t reference = *sorted.At(p);
        if (reference < 1)
            reference = 1;
        // The reference level draws 100 pixels high; a reference of 5000 and a count of 2500 give
        // a 50-pixel column.
        const long double scale = 100.0L / static_cast<long double>(reference);

        for (int v = 0; v < 256; ++v) {
            const long double height = std::floor(static_cast<long double>(Counts[v][channel]) * scale + 0.5L);
            // Taller columns are cut at BarHeight - 1 = 119 rows; level v's column is filled black
            // from the bottom up, h rows, at byte 3 * v of each row.
            const int h = height > BarHeight - 1 ? BarHeight - 1 : static_cast<int>(height);
            for (int y = BarHeight - h; y < BarHeight; ++y) {
                std::uint8_t* pixel = bar.Row(y) + 3 * v;
                pixel[0] = pixel[1] = pixel[2] = 0;
            }
        }
    }
}

void KivHistogram::ScaleImage(const KivPicture& bitmap)
{
    // Progress over 256 steps; ReduceBox reports its share of the work through the callback.
    KivProgress progress(256, "Image scaling");
    if (bitmap.Empty()) {
        // A box reduction of nothing has no block factor; show the smallest black image.
        Before.SetSize(8, 8);
        return;
    }
    ReduceBox(bitmap, Before, BeforeWidth, BeforeHeight,
        [&progress](long double fraction) { progress.SetFraction(fraction); });
}

void KivHistogram::ClipRange(int channel, int& minimum, int& maximum) const
{
    CheckedChannel(channel);
    // Integer one percent of the channel's samples: 1000 samples give 10, and an empty channel
    // gives 0, so its range becomes 0 to 255.
    const std::int64_t threshold = ChannelTotal(Counts, channel) / 100;

    int level = 0;
    std::int64_t sum = 0;
    // Upward from level 0, stopping at the first level where the running sum reaches the
    // threshold; stops at 255 without reading that level.
    while (level < 255) {
        sum += Counts[level][channel];
        if (sum >= threshold)
            break;
        ++level;
    }
    minimum = level;

    level = 255;
    sum = 0;
    // Downward from 255 in the same way; the full sum equals the total, which is never below the
    // threshold, so the loop stops by level 0.
    while (level >= 0) {
        sum += Counts[level][channel];
        if (sum >= threshold)
            break;
        --level;
    }
    maximum = level;
}

bool KivHistogram::MedianGamma(int channel, int low, int high, long double& gamma) const
{
    CheckedChannel(channel);
    // Half the channel's samples; the median is the first level whose running sum exceeds it. An
    // empty channel has no median.
    const std::int64_t half = ChannelTotal(Counts, channel) / 2;

    int median = -1;
    std::int64_t sum = 0;
    for (int v = 0; v < 256; ++v) {
        sum += Counts[v][channel];
        if (sum > half) {
            median = v;
            break;
        }
    }
    if (median < 0 || median <= low || median >= high)
        return false;

    // ratio lies strictly between 0 and 1 here, so gamma is positive. With low 0, high 255 and
    // median 64, ratio is 0.251 and gamma about 1.99; 0.5 ^ gamma * (high - low) + low then brings
    // the median back to 64.
    const double ratio = static_cast<double>(median - low) / static_cast<double>(high - low);
    gamma = static_cast<long double>(std::log(ratio)) / static_cast<long double>(std::log(0.5));
    return true;
}
