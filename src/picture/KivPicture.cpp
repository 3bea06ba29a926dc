#include "picture/KivPicture.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>

namespace {

std::uint8_t* AllocateBytes(std::size_t bytes)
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
    KivTouchPages(block, bytes);
    return block;
}

} // namespace

void KivTouchPages(void* block, std::size_t bytes)
{
    constexpr std::size_t kSmallPage = 4096;
    constexpr std::size_t kWorthThreads = std::size_t { 16 } << 20;
    const unsigned cores = std::thread::hardware_concurrency();
    const std::size_t parts = bytes < kWorthThreads || cores < 2 ? 1 : std::min<std::size_t>(cores, 4);
    auto* bytesAt = static_cast<volatile std::uint8_t*>(block);
    // Huge-page pieces taken in turn: the hypervisor serves some pages slower than others,
    // so fixed shares would leave one core waiting for the other.
    const std::size_t pieces = (bytes + KivHugePage - 1) / KivHugePage;
    std::atomic<std::size_t> next { 0 };
    // Every small page: a huge page may not be available, and then each 4 KiB faults on its own.
    const auto touch = [&] {
        for (std::size_t piece; (piece = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
            const std::size_t end = std::min(bytes, (piece + 1) * KivHugePage);
            for (std::size_t i = piece * KivHugePage; i < end; i += kSmallPage)
                bytesAt[i] = 0;
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t part = 1; part < parts; ++part) {
        try {
            helpers.emplace_back(touch);
        } catch (const std::system_error&) {
            break; // the threads there are take the rest
        }
    }
    touch();
    for (auto& helper : helpers)
        helper.join();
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
    data_.reset(AllocateBytes(bytes));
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
