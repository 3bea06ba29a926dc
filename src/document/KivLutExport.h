#pragma once
#include <string>
#include <vector>

struct KivCorrection;
class KivFitted;

// A correction sampled on a regular grid of colors, as 3D LUT files hold it. Node
// (r, g, b), each index 0 .. Size - 1, stands for the color 255 * index / (Size - 1) per
// channel; its value is the render's spline output O for that color, before rounding,
// limited to 0 .. 255 and scaled to 0 .. 1.
struct KivLut {
    int Size = 0;
    // Red, green, blue of each node; red index fastest, then green, then blue.
    std::vector<double> Values;

    const double* Node(int r, int g, int b) const
    {
        return Values.data() + ((static_cast<std::size_t>(b) * Size + g) * Size + r) * 3;
    }
};

// Grid sizes of the .cube writer: the format allows 2 to 256 points per axis. The usual
// choices are 17, 33 (the default) and 65.
constexpr int KivLutMinSize = 2;
constexpr int KivLutMaxSize = 256;
constexpr int KivCubeDefaultSize = 33;
// A Hald CLUT of level 8: a 64-point grid in a picture of 512 x 512 pixels.
constexpr int KivHaldLevel = 8;
constexpr int KivHaldSize = KivHaldLevel * KivHaldLevel;

// Evaluates a fitted correction on the grid as the render does. threads: 0 for one per core.
KivLut KivComputeLut(const KivFitted& fitted, int size, int threads = 0);
// The same, fitting the correction first; throws KivError as KivFit does when it fails.
KivLut KivComputeLut(const KivCorrection& correction, int size, int threads = 0);

// The text of a .cube file: comment, TITLE, LUT_3D_SIZE, then one "R G B" line per node
// with red varying fastest. Quotes and line breaks in the title become spaces.
std::string KivFormatCube(const KivLut& lut, const std::string& title);

// Writers: an existing file is only ever replaced whole. Throw KivError.
void KivWriteCubeFile(const KivLut& lut, const std::string& title, const std::string& fileName);
// The Hald picture needs a grid of KivHaldSize points: 16-bit RGB PNG, pixel i (rows
// from the top, i = y * 512 + x) holding node (i mod 64, i / 64 mod 64, i / 4096).
void KivWriteHaldFile(const KivLut& lut, const std::string& fileName);
