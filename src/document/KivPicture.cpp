/*
 * Owns one picture's pixel buffer with its width, height and row stride; every size change goes
 * through Allocate, which empties the picture for a non-positive size and otherwise replaces the
 * buffer, zeroed or not.
 */
#include "document/KivPicture.h"

#include <cstring>

void KivPicture::Allocate(int width, int height, bool zero)
{
    if (width <= 0 || height <= 0) {
        width_ = height_ = stride_ = 0;
        data_.reset();
        return;
    }
    const int stride = StrideFor(width);
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    // The trailing () zeroes the bytes; without it their contents are left unset.
    data_.reset(zero ? new std::uint8_t[bytes]() : new std::uint8_t[bytes]);
    width_ = width;
    height_ = height;
    stride_ = stride;
}

void KivPicture::SetSize(int width, int height) { Allocate(width, height, true); }

void KivPicture::SetSizeUninitialised(int width, int height) { Allocate(width, height, false); }

KivPicture& KivPicture::operator=(const KivPicture& other)
{
    if (this == &other)
        return *this;
    // No zeroing is needed, since the copy overwrites every byte.
    Allocate(other.width_, other.height_, false);
    if (!Empty())
        std::memcpy(data_.get(), other.data_.get(), ByteCount());
    return *this;
}

KivPicture::KivPicture(KivPicture&& other) noexcept { *this = std::move(other); }

KivPicture& KivPicture::operator=(KivPicture&& other) noexcept
{
    if (this == &other)
        return *this;
    width_ = other.width_;
    height_ = other.height_;
    stride_ = other.stride_;
    data_ = std::move(other.data_);
    other.width_ = other.height_ = other.stride_ = 0;
    return *this;
}
