/*
 * Holds a picture's samples as 16-bit values in one packed block, rebuilds that block on each
 * resize, and derives two things from it: the 8-bit BGR picture the rest of the program draws, and
 * the mean color of a rectangle. Both read rows through Row(y), so they need a master whose size
 * is set and whose samples are filled.
 */
#include "picture/KivPictureMaster.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "picture/KivPicture.h"

// The samples are released with std::free, so KivAllocatePixels must hand out memory that
// std::free accepts.
void KivPictureMaster::FreeSamples::operator()(std::uint16_t* samples) const { std::free(samples); }

// Any channel count other than 4 becomes 3, and any depth other than 8 becomes 16. Every sample
// takes two bytes even at depth 8. For example, 100 x 50 RGBA gives 100 * 50 * 4 * 2 = 40000
// bytes.
void KivPictureMaster::SetSize(int width, int height, int channels, int depth)
{
    channels_ = channels == 4 ? 4 : 3;
    depth_ = depth == 8 ? 8 : 16;
    if (width <= 0 || height <= 0) {
        width_ = height_ = 0;
        data_.reset();
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * channels_ * 2;
    data_.reset(reinterpret_cast<std::uint16_t*>(KivAllocatePixels(bytes)));
    width_ = width;
    height_ = height;
}

KivPictureMaster& KivPictureMaster::operator=(const KivPictureMaster& other)
{
    // Without this check, SetSize would free the source's own samples before they are copied.
    if (this == &other)
        return *this;
    SetSize(other.width_, other.height_, other.channels_, other.depth_);
    if (!Empty())
        std::memcpy(data_.get(), other.data_.get(), SamplesPerRow() * height_ * 2);
    return *this;
}

// Swaps red and blue into BGR, and steps over alpha by advancing the input by Channels(). Each
// sample is rounded by KivByteOf16, so 65535 gives (65535 + 128) / 257 = 255.
void KivMakeRendition(const KivPictureMaster& master, KivPicture& picture)
{
    picture.SetSizeUninitialised(master.Width(), master.Height());
    const int channels = master.Channels();
    for (int y = 0; y < master.Height(); ++y) {
        const std::uint16_t* in = master.Row(y);
        std::uint8_t* out = picture.Row(y);
        for (int x = 0; x < master.Width(); ++x, in += channels, out += 3) {
            out[0] = KivByteOf16(in[2]);
            out[1] = KivByteOf16(in[1]);
            out[2] = KivByteOf16(in[0]);
        }
        // The picture is set up uninitialised, so the bytes between the last pixel and the row's
        // stride are zeroed here.
        std::memset(out, 0, picture.Row(y) + picture.Stride() - out);
    }
}

void KivMasterMeanColor(
    const KivPictureMaster& master, int c0, int r0, int c1, int r1, int& red, int& green, int& blue)
{
    std::uint64_t sum[3] = {};
    const int channels = master.Channels();
    for (int y = r0; y <= r1; ++y) {
        const std::uint16_t* p = master.Row(y) + static_cast<std::size_t>(c0) * channels;
        std::uint64_t row[3] = {}; // a row of 2^31 pixels stays far below 2^64
        for (int x = c0; x <= c1; ++x, p += channels) {
            row[0] += p[0];
            row[1] += p[1];
            row[2] += p[2];
        }
        for (int c = 0; c < 3; ++c)
            sum[c] += row[c];
    }
    // floor(sum / (257 n) + 0.5) in exact integers.
    const std::uint64_t n = static_cast<std::uint64_t>(c1 - c0 + 1) * static_cast<std::uint64_t>(r1 - r0 + 1);
    // Adding 257n to 2s and dividing by 514n is s / (257n) + 0.5, floored. For one pixel with s =
    // 51400: (102800 + 257) / 514 = 200.
    const auto mean = [n](std::uint64_t s) { return static_cast<int>((2 * s + 257 * n) / (514 * n)); };
    red = mean(sum[0]);
    green = mean(sum[1]);
    blue = mean(sum[2]);
}
