#include "engine/KivRenderPipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "base/KivError.h"
#include "base/KivFloat.h"
#include "base/KivProgress.h"
#include "engine/KivRenderCells.h"
#include "engine/KivRenderOutput.h"
#include "base/KivParallel.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PictureRowsPerUnit = 8;
constexpr int CubeRowsPerUnit = 4;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sets a position only when it moves: the mapping alone would repaint thousands of times.
class Positions {
public:
    explicit Positions(KivProgress& progress)
        : progress_(progress)
    { }
    void Set(int position)
    {
        if (position == last_)
            return;
        last_ = position;
        progress_.SetPosition(position);
    }

private:
    KivProgress& progress_;
    int last_ = -1;
};

// The zero-filled blocks of the colour map. Large maps are mapped directly, so that
// their zero pages arrive only when touched and go back to the system at once.
class ZeroMemory {
public:
    explicit ZeroMemory(std::size_t bytes)
    {
        if (bytes < 2 * KivHugePage) {
            bytes_ = static_cast<std::uint8_t*>(std::calloc(std::max<std::size_t>(bytes, 1), 1));
            if (!bytes_)
                throw std::bad_alloc();
            return;
        }
        length_ = bytes + KivHugePage;
        base_ = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base_ == MAP_FAILED)
            throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(base_);
        bytes_ = reinterpret_cast<std::uint8_t*>((start + KivHugePage - 1) & ~(KivHugePage - 1));
        KivPreferHugePages(bytes_, bytes);
    }
    ~ZeroMemory()
    {
        if (length_)
            munmap(base_, length_);
        else
            std::free(bytes_);
    }
    ZeroMemory(const ZeroMemory&) = delete;
    ZeroMemory& operator=(const ZeroMemory&) = delete;

    void* Bytes() const { return bytes_; }

private:
    void* base_ = nullptr;
    std::size_t length_ = 0;
    std::uint8_t* bytes_ = nullptr;
};

// The colours of the picture as a set of cube cells: one bit a cell, 64 cells a block,
// and each block the number of marked cells before it. The outputs of the marked cells
// sit densely in that order, so a pixel finds its bytes by the count of marks before its
// cell. 2^24 cells take 4 MiB, where a cube of output bytes would take 48: the passes
// over the picture stay in the cache and few fresh pages need zeroing.
struct CellBlock {
    std::uint64_t marks;
    std::uint32_t before;
    std::uint32_t unused;
};

// Output bytes of one marked cell, blue, green, red, and a fourth for alignment.
struct CellOutput {
    std::uint8_t bytes[4];
};

inline std::size_t CellRank(const CellBlock* blocks, std::size_t index)
{
    const CellBlock& block = blocks[index >> 6];
    const std::uint64_t below = (std::uint64_t { 1 } << (index & 63)) - 1;
    return block.before + static_cast<std::size_t>(__builtin_popcountll(block.marks & below));
}

// The sanitizers instrument an ifunc resolver, which the loader runs before they are set
// up: under them one plain version.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KIV_POPCNT_CLONES
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KIV_POPCNT_CLONES
#endif
#endif
#ifndef KIV_POPCNT_CLONES
#define KIV_POPCNT_CLONES __attribute__((target_clones("popcnt", "default")))
#endif

// One row of pixels to their cells' bytes; out may be the row itself. The count of marks
// is one instruction where the processor has it, else a library call costing several.
KIV_POPCNT_CLONES void MapRow(const std::uint8_t* pixel, std::uint8_t* out,
    int columns, const CellBlock* blocks, const CellOutput* table, int bits)
{
    const int shift = 8 - bits;
    std::uint32_t previous = 0xFFFFFFFFu;
    CellOutput bytes {};
    for (int c = 0; c < columns; ++c, pixel += 3, out += 3) {
        const std::uint32_t color = pixel[0] | (std::uint32_t { pixel[1] } << 8) | (std::uint32_t { pixel[2] } << 16);
        if (color != previous) {
            previous = color;
            const std::size_t index = (static_cast<std::size_t>(pixel[0] >> shift) << (2 * bits))
                | (static_cast<std::size_t>(pixel[1] >> shift) << bits) | static_cast<std::size_t>(pixel[2] >> shift);
            bytes = table[CellRank(blocks, index)];
        }
        out[0] = bytes.bytes[0];
        out[1] = bytes.bytes[1];
        out[2] = bytes.bytes[2];
    }
}

void Render(const KivFitted& fitted, KivMatrix& picture, int bits, KivProgress& progress, KivRenderStats& stats,
    KivPicture& result)
{
    if (bits < 1 || bits > 8)
        throw KivError("Render/Bits");
    if (picture.Rows() > 0 && (picture.Type() != KivTypePixel || !picture.HasRowTable()))
        throw KivError("Render/Picture");
    const int rows = std::max(picture.Rows(), 0);
    const int columns = std::max(picture.Columns(), 0);
    if (result.Width() != columns || result.Height() != rows)
        throw KivError("Render/Picture");
    const int size = 1 << bits;
    const int shift = 8 - bits;
    const int threads = KivThreadCount(stats.Threads);
    stats.ThreadsUsed = threads;
    Positions positions(progress);

    // Cells: plane (blue) by row (green) by cell (red).
    auto start = Clock::now();
    const std::size_t cells = static_cast<std::size_t>(size) * size * size;
    const std::size_t blockCount = (cells + 63) / 64;
    const ZeroMemory blockMemory(blockCount * sizeof(CellBlock));
    CellBlock* const blocks = static_cast<CellBlock*>(blockMemory.Bytes());
    for (int plane = 0; plane < size; ++plane)
        positions.Set(((plane * 64) + 64) >> 8);
    stats.CubeMs = MsSince(start);

    auto indexOf = [shift, bits](const std::uint8_t* pixel) {
        return (static_cast<std::size_t>(pixel[0] >> shift) << (2 * bits))
            | (static_cast<std::size_t>(pixel[1] >> shift) << bits) | static_cast<std::size_t>(pixel[2] >> shift);
    };
    const int pictureUnits = (rows + PictureRowsPerUnit - 1) / PictureRowsPerUnit;

    // Marking: threads may mark in the same block, so the marks are set atomically, and
    // only when missing: a colour met again costs a read.
    start = Clock::now();
    KivRunParallel(
        threads, pictureUnits,
        [&](int unit) {
            const int last = std::min(rows, (unit + 1) * PictureRowsPerUnit);
            for (int r = unit * PictureRowsPerUnit; r < last; ++r) {
                const std::uint8_t* pixel = picture.RawRow(r);
                const std::uint8_t* previous = nullptr;
                for (int c = 0; c < columns; ++c, pixel += 3) {
                    if (previous && pixel[0] == previous[0] && pixel[1] == previous[1] && pixel[2] == previous[2])
                        continue;
                    previous = pixel;
                    const std::size_t index = indexOf(pixel);
                    const std::uint64_t bit = std::uint64_t { 1 } << (index & 63);
                    std::atomic_ref<std::uint64_t> marks(blocks[index >> 6].marks);
                    if ((marks.load(std::memory_order_relaxed) & bit) == 0)
                        marks.fetch_or(bit, std::memory_order_relaxed);
                }
            }
        },
        [](int) {});
    std::size_t marked = 0;
    for (std::size_t b = 0; b < blockCount; ++b) {
        blocks[b].before = static_cast<std::uint32_t>(marked);
        marked += static_cast<std::size_t>(__builtin_popcountll(blocks[b].marks));
    }
    // Zero pages mapped whole: a vector would fault them in one 4 KiB page at a time.
    const ZeroMemory outputMemory(marked * sizeof(CellOutput));
    CellOutput* const outputBytes = static_cast<CellOutput*>(outputMemory.Bytes());
    stats.MarkMs = MsSince(start);

    // Evaluation of the marked cells, a few rows of cells a unit.
    start = Clock::now();
    const KivRenderCells cellValues(fitted, bits);
    const KivRenderChannelOutput blue(fitted.Gammas[2]);
    const KivRenderChannelOutput green(fitted.Gammas[1]);
    const KivRenderChannelOutput red(fitted.Gammas[0]);
    const KivRenderChannelOutput* const outputs[3] = { &blue, &green, &red };
    const int rowsPerUnit = std::min(CubeRowsPerUnit, size);
    const int unitsPerPlane = size / rowsPerUnit;
    int planesReported = 0;
    KivRunParallel(
        threads, size * unitsPerPlane,
        [&](int unit) {
            const int plane = unit / unitsPerPlane;
            const int firstRow = (unit % unitsPerPlane) * rowsPerUnit;
            const std::size_t first = (static_cast<std::size_t>(plane) * size + firstRow) * size;
            const std::size_t end = first + static_cast<std::size_t>(rowsPerUnit) * size;
            for (std::size_t b = first >> 6; b < blockCount && b << 6 < end; ++b) {
                std::uint64_t marks = blocks[b].marks;
                if (b << 6 < first) // rows shorter than a block share it with other units
                    marks &= ~std::uint64_t { 0 } << (first - (b << 6));
                if (end - (b << 6) < 64)
                    marks &= (std::uint64_t { 1 } << (end - (b << 6))) - 1;
                while (marks) {
                    const int bit = __builtin_ctzll(marks);
                    marks &= marks - 1;
                    const std::size_t index = (b << 6) + static_cast<std::size_t>(bit);
                    const int cell = static_cast<int>(index & static_cast<std::size_t>(size - 1));
                    const int row = static_cast<int>((index >> bits) & static_cast<std::size_t>(size - 1));
                    cellValues.Bytes(plane, row, cell, outputs, outputBytes[CellRank(blocks, index)].bytes);
                }
            }
        },
        [&](int done) {
            for (int planes = done / unitsPerPlane; planesReported < planes; ++planesReported)
                positions.Set(planesReported + 64);
        });
    stats.Cells = static_cast<long long>(marked);
    stats.EvaluateMs = MsSince(start);

    // Mapping: every pixel takes the bytes of its cell; row padding is zeroed. The result
    // may be the picture itself: each pixel is read before its bytes are written.
    start = Clock::now();
    const int stride = result.Stride();
    const CellOutput* const table = outputBytes;
    int rowsReported = 0;
    KivRunParallel(
        threads, pictureUnits,
        [&](int unit) {
            const int last = std::min(rows, (unit + 1) * PictureRowsPerUnit);
            for (int r = unit * PictureRowsPerUnit; r < last; ++r) {
                MapRow(picture.RawRow(r), result.Row(r), columns, blocks, table, bits);
                std::fill(result.Row(r) + 3 * columns, result.Row(r) + stride, std::uint8_t { 0 });
            }
        },
        [&](int done) {
            const long long finished = std::min<long long>(static_cast<long long>(done) * PictureRowsPerUnit, rows);
            for (; rowsReported < finished; ++rowsReported)
                positions.Set(static_cast<int>((static_cast<long long>(rowsReported) * 64 + 64) / rows) + 320);
        });
    stats.MapMs = MsSince(start);
}

template <class Body> void RenderWith(Body&& body)
{
    try {
        body();
    } catch (const std::bad_alloc&) {
        throw KivError("Render/Out of memory");
    }
}

} // namespace

std::unique_ptr<KivPicture> KivRenderPicture(const KivFitted& fitted, KivMatrix& picture, int bits, KivRenderStats* stats)
{
    KivRenderStats local;
    KivRenderStats& figures = stats ? *stats : local;
    std::unique_ptr<KivPicture> result;
    RenderWith([&] {
        KivProgress progress(KivRenderProgressMaximum, "Rendering");
        result = std::make_unique<KivPicture>();
        result->SetSizeUninitialised(std::max(picture.Columns(), 0), std::max(picture.Rows(), 0));
        Render(fitted, picture, bits, progress, figures, *result);
    });
    return result;
}

void KivRenderPictureInPlace(const KivFitted& fitted, KivPicture& picture, int bits, KivRenderStats* stats)
{
    KivRenderStats local;
    KivRenderStats& figures = stats ? *stats : local;
    RenderWith([&] {
        KivProgress progress(KivRenderProgressMaximum, "Rendering");
        KivMatrix pixels(picture);
        Render(fitted, pixels, bits, progress, figures, picture);
    });
}
