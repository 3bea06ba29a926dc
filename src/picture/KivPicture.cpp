#include "picture/KivPicture.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "base/KivParallel.h"

namespace {

// Faults in a fresh block about to be written whole, on every core. Fresh memory costs
// the hypervisor a fault per page on first touch, far more than the kernel's zeroing, and
// several cores take those faults side by side. Huge-page pieces are handed out in turn,
// as some pages come slower than others. Writes a zero every 4 KiB: a huge page may not
// be available, and then each small page faults on its own.
void TouchPages(std::uint8_t* block, std::size_t bytes)
{
    constexpr std::size_t kSmallPage = 4096;
    constexpr std::size_t kWorthThreads = std::size_t { 16 } << 20;
    const int pieces = static_cast<int>((bytes + KivHugePage - 1) / KivHugePage);
    auto* bytesAt = reinterpret_cast<volatile std::uint8_t*>(block);
    KivRunParallel(bytes < kWorthThreads ? 1 : std::min(KivThreadCount(0), 4), pieces,
        [bytesAt, bytes](int piece) {
            const std::size_t end = std::min(bytes, (piece + std::size_t { 1 }) * KivHugePage);
            for (std::size_t i = piece * KivHugePage; i < end; i += kSmallPage)
                bytesAt[i] = 0;
        },
        {});
}

} // namespace

std::uint8_t* KivAllocatePixels(std::size_t bytes)
{
    if (bytes < 2 * KivHugePage) {
        auto* block = static_cast<std::uint8_t*>(std::malloc(bytes));
        if (!block)
            throw std::bad_alloc();
        return block;
    }
    const std::size_t rounded = (bytes + KivHugePage - 1) & ~(KivHugePage - 1);
    auto* block = static_cast<std::uint8_t*>(std::aligned_alloc(KivHugePage, rounded));
    if (!block)
        throw std::bad_alloc();
    KivPreferHugePages(block, rounded);
    TouchPages(block, bytes);
    return block;
}

void KivPreferHugePages(void* block, std::size_t bytes)
{
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + KivHugePage - 1) & ~(KivHugePage - 1);
    const std::uintptr_t last = (start + bytes) & ~(KivHugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void KivPicture::FreeBytes::operator()(std::uint8_t* bytes) const { std::free(bytes); }

void KivPicture::Allocate(int width, int height, bool zero)
{
    if (width <= 0 || height <= 0) {
        width_ = height_ = stride_ = 0;
        data_.reset();
        return;
    }
    const int stride = StrideFor(width);
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    data_.reset(KivAllocatePixels(bytes));
    if (zero)
        std::memset(data_.get(), 0, bytes);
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
