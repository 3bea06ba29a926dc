#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/KivMatrix.h"

// A 24-bit picture: rows from the top, three bytes per pixel in the order blue,
// green, red. Rows are padded to a multiple of 4 bytes, the layout of a BMP row and
// of a QImage scan line, so the UI can wrap the buffer without copying.
// Huge pages are 2 MiB; blocks from twice that on are worth aligning to them.
constexpr std::size_t KivHugePage = std::size_t { 2 } << 20;

// Asks for huge pages over the 2 MiB-aligned inside of a large block (pictures, the
// render's cube): such blocks are read and written all over, and small pages cost a TLB
// miss and a page fault (expensive in a virtual machine) every 4 KiB. Only a hint.
void KivPreferHugePages(void* block, std::size_t bytes);

// A block for pixels, to be released with std::free and written whole by the caller: large
// ones are aligned to huge pages and already faulted in. Throws std::bad_alloc.
std::uint8_t* KivAllocatePixels(std::size_t bytes);

class KivPicture {
public:
    KivPicture() = default;
    KivPicture(int width, int height) { SetSize(width, height); }
    KivPicture(const KivPicture& other) { *this = other; }
    KivPicture& operator=(const KivPicture& other);
    KivPicture(KivPicture&& other) noexcept;
    KivPicture& operator=(KivPicture&& other) noexcept;

    // Reallocates for width x height; the pixels are zero (black). A size of 0 or
    // less on either axis gives an empty picture.
    void SetSize(int width, int height);
    // As SetSize, but leaves the pixels uninitialised: for callers that write every row.
    void SetSizeUninitialised(int width, int height);
    void Clear() { SetSize(0, 0); }

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ <= 0 || height_ <= 0; }
    // Bytes from the start of one row to the next.
    int Stride() const { return stride_; }
    std::size_t ByteCount() const { return static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_); }

    std::uint8_t* Row(int y) { return data_.get() + static_cast<std::size_t>(y) * stride_; }
    const std::uint8_t* Row(int y) const { return data_.get() + static_cast<std::size_t>(y) * stride_; }
    std::uint8_t* Data() { return data_.get(); }
    const std::uint8_t* Data() const { return data_.get(); }

    // The pixel rows for a pixel matrix over this picture.
    operator KivPixelRows() { return { Empty() ? nullptr : Data(), stride_, width_, height_ }; }

    static int StrideFor(int width) { return (width * 3 + 3) & ~3; }

private:
    void Allocate(int width, int height, bool zero);

    struct FreeBytes {
        void operator()(std::uint8_t* bytes) const;
    };

    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    std::unique_ptr<std::uint8_t[], FreeBytes> data_;
};
