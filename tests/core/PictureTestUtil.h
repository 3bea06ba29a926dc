#pragma once
// Helpers shared by the picture tests: a scratch folder, synthetic pictures and raw files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "picture/KivPicture.h"
#include "picture/KivPictureMaster.h"

namespace kivtest {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kivpic-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& Path() const { return path_; }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        return names;
    }

private:
    std::filesystem::path path_;
};

// Smooth gradients with a little texture: compresses like a photograph.
inline KivPicture MakePhoto(int width, int height, unsigned seed = 1)
{
    KivPicture picture(width, height);
    unsigned state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture.Row(y);
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = static_cast<int>(state >> 28) - 8;
            const int b = 40 + 160 * x / std::max(width, 1) + noise;
            const int g = 30 + 180 * y / std::max(height, 1) + noise;
            const int r = 128 + int(90 * std::sin(x / 9.0) * std::cos(y / 7.0)) + noise;
            row[3 * x] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
            row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
            row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
        }
    }
    return picture;
}

// Pseudo-random bytes in every pixel.
inline KivPicture MakeNoise(int width, int height, unsigned seed = 7)
{
    KivPicture picture(width, height);
    unsigned state = seed;
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * 3; ++i) {
            state = state * 1664525u + 1013904223u;
            picture.Row(y)[i] = static_cast<std::uint8_t>(state >> 24);
        }
    return picture;
}

inline bool SamePixels(const KivPicture& a, const KivPicture& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (!std::equal(a.Row(y), a.Row(y) + a.Width() * 3, b.Row(y)))
            return false;
    return true;
}

inline double MeanAbsDifference(const KivPicture& a, const KivPicture& b)
{
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int i = 0; i < a.Width() * 3; ++i)
            sum += std::abs(int(a.Row(y)[i]) - int(b.Row(y)[i]));
    return sum / (double(a.Width()) * a.Height() * 3);
}

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void Put16(Bytes& b, std::size_t at, unsigned v)
{
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// A BMP file with a 40-byte info header; pixel data as given (sized for the header's
// claim unless the test wants otherwise).
inline Bytes MakeBmp(
    int width, int height, int bits, std::uint32_t compression, const Bytes& pixels, std::uint32_t paletteBytes = 0)
{
    Bytes b(54 + paletteBytes, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, std::uint32_t(b.size() + pixels.size()));
    Put32(b, 10, 54 + paletteBytes);
    Put32(b, 14, 40);
    Put32(b, 18, std::uint32_t(width));
    Put32(b, 22, std::uint32_t(height));
    Put16(b, 26, 1);
    Put16(b, 28, unsigned(bits));
    Put32(b, 30, compression);
    Put32(b, 34, std::uint32_t(pixels.size()));
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// The start of an 8 x 8 JPEG of 12 bits per sample (which libjpeg's 8-bit build refuses):
// frame header, scan header, a little data and the end marker.
inline Bytes TwelveBitJpeg()
{
    return { 0xFF, 0xD8, // start of image
        0xFF, 0xC0, 0x00, 17, 12, 0x00, 8, 0x00, 8, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, // frame, 12 bits
        0xFF, 0xDA, 0x00, 12, 3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0, // scan
        0x12, 0x34, 0x56, 0x78, 0xFF, 0xD9 };
}

// Same size, channels and every sample.
inline bool SameSamples(const KivPictureMaster& a, const KivPictureMaster& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.Channels() != b.Channels())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (!std::equal(a.Row(y), a.Row(y) + a.SamplesPerRow(), b.Row(y)))
            return false;
    return true;
}

} // namespace kivtest
