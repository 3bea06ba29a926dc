#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

class KivPicture;

// The picture as its file holds it when that is more than 24-bit BGR: 16-bit samples
// in the order red, green, blue (and alpha), rows from the top, packed. An 8-bit file
// with alpha keeps its bytes times 257 and Depth() 8. The document keeps it beside the
// 8-bit rendition that the view, the pyramid and the histograms use.
class KivPictureMaster {
public:
    KivPictureMaster() = default;
    KivPictureMaster(int width, int height, int channels, int depth) { SetSize(width, height, channels, depth); }
    KivPictureMaster(const KivPictureMaster& other) { *this = other; }
    KivPictureMaster& operator=(const KivPictureMaster& other);
    KivPictureMaster(KivPictureMaster&&) noexcept = default;
    KivPictureMaster& operator=(KivPictureMaster&&) noexcept = default;

    // channels 3 (RGB) or 4 (RGBA), depth 8 or 16; samples left uninitialised.
    void SetSize(int width, int height, int channels, int depth);
    void Clear() { SetSize(0, 0, 3, 16); }

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ <= 0 || height_ <= 0; }
    int Channels() const { return channels_; }
    bool HasAlpha() const { return channels_ == 4; }
    // Bits per sample of the file it came from (8 or 16): what a save keeps by default.
    int Depth() const { return depth_; }
    void SetDepth(int depth) { depth_ = depth; }
    std::size_t SamplesPerRow() const { return static_cast<std::size_t>(width_) * channels_; }

    std::uint16_t* Row(int y) { return data_.get() + static_cast<std::size_t>(y) * SamplesPerRow(); }
    const std::uint16_t* Row(int y) const { return data_.get() + static_cast<std::size_t>(y) * SamplesPerRow(); }

private:
    struct FreeSamples {
        void operator()(std::uint16_t* samples) const;
    };

    int width_ = 0;
    int height_ = 0;
    int channels_ = 3;
    int depth_ = 16;
    std::unique_ptr<std::uint16_t[], FreeSamples> data_;
};

// The byte nearest to a 16-bit sample: round(c / 257).
inline std::uint8_t KivByteOf16(std::uint16_t c) { return static_cast<std::uint8_t>((c + 128u) / 257u); }

// The 8-bit BGR rendition of the master's colors (alpha left out).
void KivMakeRendition(const KivPictureMaster& master, KivPicture& picture);

// Picking from a master: the mean of c / 257 over the pixels of columns c0 .. c1 and rows
// r0 .. r1 (inside the picture), rounded to a whole 0 .. 255 per channel.
void KivMasterMeanColor(
    const KivPictureMaster& master, int c0, int r0, int c1, int r1, int& red, int& green, int& blue);
