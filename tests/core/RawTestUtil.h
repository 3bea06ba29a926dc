#pragma once
// A DNG written through libtiff, for the tests of the raw reader and of saving raw documents.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <tiffio.h>

namespace kivtest {

// A DNG as a camera writes one, through libtiff: a 16-bit RGGB Bayer mosaic of a smooth scene,
// with the camera's color matrix, its white balance as shot and an orientation.
inline void WriteDng(const std::string& path, int width, int height, int orientation, bool truncate = false)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return; // the reader then finds no file
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803); // CFA
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(t, TIFFTAG_MAKE, "Kiv");
    TIFFSetField(t, TIFFTAG_MODEL, "Test Camera");
    const std::uint8_t version[4] = { 1, 4, 0, 0 };
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, version);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Kiv Test Camera");
    const std::uint16_t repeat[2] = { 2, 2 };
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    const std::uint8_t pattern[4] = { 0, 1, 1, 2 }; // red, green / green, blue
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
    // XYZ (D65) to camera: sRGB's own matrix, so the camera "is" linear sRGB.
    const float matrix[9] = { 3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.2040f, 1.0570f };
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21); // D65
    const float neutral[3] = { 0.8f, 1.0f, 0.7f };
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    const std::uint32_t white[1] = { 65535 };
    TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, white);
    std::vector<std::uint16_t> mosaic(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int channel = (y % 2) + (x % 2); // 0 red, 1 green, 2 blue
            const double scene[3] = { 0.2 + 0.6 * x / width, 0.3 + 0.4 * y / height,
                0.5 + 0.3 * std::sin(x / 7.0) * std::cos(y / 5.0) };
            mosaic[static_cast<std::size_t>(y) * width + x]
                = static_cast<std::uint16_t>(std::lround(scene[channel] * neutral[channel] * 40000));
        }
    const std::size_t bytes = mosaic.size() * 2 / (truncate ? 3 : 1);
    TIFFWriteEncodedStrip(t, 0, mosaic.data(), static_cast<tmsize_t>(bytes));
    TIFFClose(t);
}

} // namespace kivtest
