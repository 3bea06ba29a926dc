#pragma once
#include <cstdint>

#include "picture/KivPicture.h"

class KivMatrix;

// Channel indexes of the histogram table and the bar images.
enum KivHistogramChannel : int {
    KivChannelRed = 0,
    KivChannelGreen = 1,
    KivChannelBlue = 2,
    KivChannelCombined = 3,
};

// The numbers behind the Level adjust dialog: the four histograms of the full-size
// picture, a bar image for each, the automatic clip range and median gamma, and the
// reduced Before image.
class KivHistogram {
public:
    static constexpr int BarWidth = 256;
    static constexpr int BarHeight = 120;
    static constexpr int BeforeWidth = 200;
    static constexpr int BeforeHeight = 150;

    KivHistogram();

    // Counts[level][channel]; the combined count holds three samples per pixel.
    // 64-bit so that very large pictures cannot overflow a count or a sum.
    std::int64_t Counts[256][4] = {};
    KivPicture Bars[4];
    KivPicture Before;

    // Counts the table from the pixel-matrix view of level 0 and redraws the bar images.
    void CalculateHistograms(const KivMatrix& pixels);
    void CalculateHistograms(const KivPicture& picture);
    // Redraws the four bar images from the table.
    void DrawBars();
    // Makes the Before image from level 0's bitmap.
    void ScaleImage(const KivPicture& bitmap);

    // Levels where the lowest and the highest 1 % of the channel's samples end.
    void ClipRange(int channel, int& minimum, int& maximum) const;
    // The gamma that puts the channel's median level halfway between low and high;
    // false for an empty histogram or a median on or outside low and high.
    bool MedianGamma(int channel, int low, int high, long double& gamma) const;

private:
    template <class RowSource> void Count(int width, int height, RowSource row);
};
