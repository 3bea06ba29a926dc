/*
 * Samples a fitted correction on a cubic grid of colors and writes the grid as .cube text or as a
 * 16-bit Hald picture. KivComputeLut builds render cells for the grid coordinates once, then fills
 * one blue plane per parallel unit with spline outputs scaled to 0 .. 1. KivFormatCube prints
 * those values as fixed seven-decimal text, and the Hald writer copies them into pixels in the
 * same red-fastest order.
 */
#include "document/KivLutExport.h"

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "document/KivCorrectionFile.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureIo.h"
#include "picture/KivPictureMaster.h"
#include "base/KivError.h"
#include "base/KivProgress.h"
#include "engine/KivFit.h"
#include "engine/KivRenderCells.h"
#include "engine/KivRenderOutput.h"
#include "base/KivParallel.h"

namespace {

// O of the render for one channel, scaled to 0 .. 1. NaN has no place in a LUT and
// would be the render's fault too.
double NodeValue(long double o)
{
    if (std::isnan(o)) {
        // The invalid-operation flag is raised and the node gets 0, so the text stays a number.
        std::feraiseexcept(FE_INVALID);
        return 0;
    }
    // Example: O = 127.5 gives 0.5; O = 300 is limited to 255 and gives 1.
    return static_cast<double>(std::clamp(o, 0.0L, 255.0L) / 255);
}

// "0.1234567": seven decimals are far below a 16-bit step and keep the file small.
char* PutValue(char* out, double value)
{
    // Example: 0.5 becomes 5000000 and is written 0.5000000; 1.0 becomes 10000000, leading digit 1
    // and remainder 0, giving 1.0000000. The clamp keeps the leading digit at 0 or 1, so each
    // value takes exactly nine characters.
    long long scaled = std::llround(std::clamp(value, 0.0, 1.0) * 1e7);
    *out++ = static_cast<char>('0' + scaled / 10000000);
    *out++ = '.';
    scaled %= 10000000;
    for (int i = 6; i >= 0; --i) {
        out[i] = static_cast<char>('0' + scaled % 10);
        scaled /= 10;
    }
    return out + 7;
}

std::string CleanTitle(const std::string& title)
{
    std::string clean;
    for (char c : title)
        clean += (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    return clean.empty() ? std::string("Kiv Color correction") : clean;
}

void CheckSize(int size)
{
    if (size < KivLutMinSize || size > KivLutMaxSize)
        throw KivError("LUT/Size");
}

} // namespace

KivLut KivComputeLut(const KivFitted& fitted, int size, int threads)
{
    CheckSize(size);

    std::vector<long double> coordinates(size);
    // Example: with size 33, k = 16 stands for 127.5. CheckSize keeps size at least 2, so size - 1
    // is never zero.
    for (int k = 0; k < size; ++k)
        coordinates[k] = KivRenderCoordinate(255.0L * k / (size - 1));
    const KivRenderCells cells(fitted, coordinates);

    const double gammas[3] = { static_cast<double>(fitted.Gammas[0]), static_cast<double>(fitted.Gammas[1]),
        static_cast<double>(fitted.Gammas[2]) };
    KivLut lut;
    lut.Size = size;
    lut.Values.resize(static_cast<std::size_t>(size) * size * size * 3);
    KivProgress progress(size, "Exporting LUT");
    // A unit is one plane of constant blue.
    KivRunParallel(
        KivThreadCount(threads), size,
        [&](int b) {
            // Each unit writes only its own plane of size * size nodes, so threads never share
            // output.
            double* out = lut.Values.data() + static_cast<std::size_t>(b) * size * size * 3;
            long double f[3];
            double estimate[3];
            for (int g = 0; g < size; ++g)
                for (int r = 0; r < size; ++r, out += 3) {
                    // Splines 0 blue, 1 green, 2 red. Where the render has its double-precision
                    // estimate (within about 1e-12 of the exact value) the output follows in
                    // double too: far below what a LUT holds, and ten times faster than powl.
                    if (cells.HasEstimate()) {
                        cells.Estimate(b, g, r, estimate);
                        for (int c = 0; c < 3; ++c)
                            out[c] = NodeValue(KivRenderOutputEstimate(estimate[2 - c], gammas[c]));
                    } else {
                        cells.Exact(b, g, r, f);
                        for (int c = 0; c < 3; ++c)
                            out[c] = NodeValue(KivRenderChannelOutput::Exact(f[2 - c], fitted.Gammas[c]));
                    }
                }
        },
        [&](int done) { progress.SetPosition(done); });
    return lut;
}

KivLut KivComputeLut(const KivCorrection& correction, int size, int threads)
{
    CheckSize(size);
    // The size is checked before fitting, so a bad size fails without the cost of the fit.
    return KivComputeLut(*KivFit(correction), size, threads);
}

std::string KivFormatCube(const KivLut& lut, const std::string& title)
{
    std::string text = "# Made by Kiv Color: its correction sampled on a " + std::to_string(lut.Size)
        + "-point grid, red varying fastest\n";
    text += "TITLE \"" + CleanTitle(title) + "\"\n";
    text += "LUT_3D_SIZE " + std::to_string(lut.Size) + "\n";
    const std::size_t nodes = lut.Values.size() / 3;
    const std::size_t header = text.size();
    // Every node line is thirty characters, so the text is sized once and filled through a
    // pointer; the final resize trims to what was written.
    text.resize(header + nodes * 30); // "0.1234567 0.1234567 0.1234567\n"
    char* out = text.data() + header;
    const double* value = lut.Values.data();
    for (std::size_t i = 0; i < nodes; ++i, value += 3) {
        out = PutValue(out, value[0]);
        *out++ = ' ';
        out = PutValue(out, value[1]);
        *out++ = ' ';
        out = PutValue(out, value[2]);
        *out++ = '\n';
    }
    text.resize(static_cast<std::size_t>(out - text.data()));
    return text;
}

void KivWriteCubeFile(const KivLut& lut, const std::string& title, const std::string& fileName)
{
    const std::string text = KivFormatCube(lut, title);
    KivReplaceFile out(fileName);
    // errno is cleared so a short write without an error code is reported as EIO.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out.File()) != text.size())
        out.Fail(std::strerror(errno ? errno : EIO));
    out.Commit();
}

void KivWriteHaldFile(const KivLut& lut, const std::string& fileName)
{
    // Only a 64-point grid fills the picture: 64 * 64 * 64 nodes equal 512 * 512 pixels.
    if (lut.Size != KivHaldSize)
        throw KivError("LUT/Hald size");
    constexpr int Side = KivHaldLevel * KivHaldLevel * KivHaldLevel;
    KivPictureMaster pixels(Side, Side, 3, 16);
    const std::size_t samples = static_cast<std::size_t>(Side) * Side * 3;
    std::uint16_t* sample = pixels.Row(0);
    // Values are copied as one run from the first row. Example: 0.5 becomes 32768.
    for (std::size_t i = 0; i < samples; ++i)
        sample[i] = static_cast<std::uint16_t>(std::lround(std::clamp(lut.Values[i], 0.0, 1.0) * 65535));
    KivSavePicture(KivHaldPictureFormat(), KivPicture(), &pixels, fileName, 16, 0);
}
