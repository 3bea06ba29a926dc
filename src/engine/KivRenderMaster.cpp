/*
 * Renders a 16-bit master in three parallel passes over shared memory. The first hashes each
 * pixel's 48-bit color into a table of distinct colors and records, for every pixel, the slot it
 * landed in. The second evaluates each occupied slot once and overwrites its key with the output
 * color. The third copies each pixel's output from its slot and keeps alpha. The order matters:
 * the second pass reuses the table's storage for outputs, and the third reads them through the
 * slot indices from the first. A second entry point chooses between this path and the 8-bit cube
 * render.
 */
#include "engine/KivRenderMaster.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include <sys/mman.h>

#include "base/KivError.h"
#include "base/KivProgress.h"
#include "engine/KivRenderCells.h"
#include "engine/KivRenderOutput.h"
#include "base/KivParallel.h"
#include "picture/KivPicture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each unit of the first and third passes covers this many picture rows; the last unit may be
// shorter.
constexpr int RowsPerUnit = 8;
// Each unit of the evaluation pass covers this many table slots, so a capacity of 2^20 + 1 gives
// 17 units.
constexpr int ColorsPerUnit = 1 << 16;
// Set in every key, so no color, not even black, encodes as 0, the value that marks an empty slot.
constexpr std::uint64_t Occupied = std::uint64_t { 1 } << 63;
constexpr int Ahead = 16; // pixels between asking for a slot and using it

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Zero pages on demand, given back at once.
class Mapped {
public:
    // mmap rejects a zero length, so at least one byte is mapped. Anonymous private pages start
    // zeroed, which is what makes every table slot start empty.
    explicit Mapped(std::size_t bytes)
        : bytes_(std::max<std::size_t>(bytes, 1))
    {
        base_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base_ == MAP_FAILED)
            throw std::bad_alloc();
        KivPreferHugePages(base_, bytes_);
    }
    ~Mapped() { munmap(base_, bytes_); }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    template <typename T> T* As() const { return static_cast<T*>(base_); }

private:
    std::size_t bytes_;
    void* base_;
};

// Packs channels 0, 1 and 2 of a 16-bit pixel into bits 32–47, 16–31 and 0–15 under the occupied
// bit; the evaluation pass unpacks them in the same order.
std::uint64_t KeyOf(const std::uint16_t* p)
{
    return Occupied | static_cast<std::uint64_t>(p[0]) << 32 | static_cast<std::uint64_t>(p[1]) << 16 | p[2];
}

// The distinct colors of a picture: open addressing with linear probing, filled by
// several threads at once (a slot is claimed by compare-and-swap).
class ColorTable {
public:
    // Capacity exceeds the pixel count by a quarter plus 1024, and a picture has no more distinct
    // colors than pixels. The table is therefore at most 80% full, and probing always reaches a
    // free or matching slot.
    explicit ColorTable(std::size_t pixels)
        : capacity_(pixels + pixels / 4 + 1024)
        , memory_(capacity_ * sizeof(std::uint64_t))
        , slots_(memory_.As<std::uint64_t>())
    { }

    std::uint32_t Insert(std::uint64_t key)
    {
        std::size_t i = Home(key);
        for (;;) {
            std::atomic_ref<std::uint64_t> slot(slots_[i]);
            std::uint64_t seen = slot.load(std::memory_order_relaxed);
            // When the swap fails, seen receives the key another thread stored, and the next test
            // catches the case where that thread stored this same color.
            if (seen == 0 && slot.compare_exchange_strong(seen, key, std::memory_order_relaxed))
                return static_cast<std::uint32_t>(i);
            if (seen == key)
                return static_cast<std::uint32_t>(i);
            if (++i == capacity_)
                i = 0;
        }
    }
    // The table is far larger than the cache and keys land anywhere in it: asking for a
    // key's slot some pixels ahead hides most of the wait for memory.
    void Prefetch(std::uint64_t key) const { __builtin_prefetch(slots_ + Home(key), 1); }
    std::size_t Capacity() const { return capacity_; }
    std::uint64_t* Slots() const { return slots_; }

private:
    std::size_t Home(std::uint64_t key) const
    {
        const std::uint64_t h = key * 0x9E3779B97F4A7C15ULL;
        // The multiplication scrambles the key across 64 bits, and the high half of h × capacity
        // maps it into [0, capacity) without a division; h = 2^63 lands at capacity / 2.
        return static_cast<std::size_t>((static_cast<unsigned __int128>(h) * capacity_) >> 64);
    }

    std::size_t capacity_;
    Mapped memory_;
    std::uint64_t* slots_;
};

// Everything that turns one 48-bit color into its output, shared by the threads.
class ColorRender {
public:
    // Splines 0, 1 and 2 take gammas 2, 1 and 0, so outputs_ runs blue, green, red, while Color
    // takes and returns red, green, blue.
    explicit ColorRender(const KivFitted& fitted)
        : cells_(fitted, std::vector<long double> {})
        , outputs_ { KivRenderChannelOutput16(fitted.Gammas[2]), KivRenderChannelOutput16(fitted.Gammas[1]),
            KivRenderChannelOutput16(fitted.Gammas[0]) }
    {
        coordinate_.resize(65536);
        coordinateD_.resize(65536);
        // Precomputes the coordinate of every 16-bit channel value: c / 257 maps 0..65535 onto
        // 0..255, so c = 257 gives 1 and 65535 gives 255. The double copy feeds the estimate.
        for (int c = 0; c < 65536; ++c) {
            coordinate_[c] = KivRenderCoordinate(static_cast<long double>(c) / 257);
            coordinateD_[c] = static_cast<double>(coordinate_[c]);
        }
        estimate_ = cells_.HasEstimate();
    }

    // Red, green, blue in and out.
    void Color(std::uint16_t r, std::uint16_t g, std::uint16_t b, std::uint16_t out[3]) const
    {
        // The double estimate, widened by each spline's bound, is used only when all three samples
        // are certain over that interval; a single uncertain channel sends all three to the exact
        // path.
        if (estimate_) {
            double f[3];
            cells_.EstimateAt(coordinateD_[r], coordinateD_[g], coordinateD_[b], f);
            int settled[3];
            for (int c = 0; c < 3; ++c)
                settled[c] = outputs_[c].Certain(f[c] - cells_.BoundD(c), f[c] + cells_.BoundD(c));
            if (settled[0] >= 0 && settled[1] >= 0 && settled[2] >= 0) {
                // f and settled run blue, green, red, so the order is reversed into out.
                out[0] = static_cast<std::uint16_t>(settled[2]);
                out[1] = static_cast<std::uint16_t>(settled[1]);
                out[2] = static_cast<std::uint16_t>(settled[0]);
                return;
            }
        }
        // Spline values in long double, each rounded by Sample, which falls back to ExactSample
        // for values it cannot decide.
        long double f[3];
        cells_.ExactAt(coordinate_[r], coordinate_[g], coordinate_[b], f);
        out[0] = outputs_[2].Sample(f[2]);
        out[1] = outputs_[1].Sample(f[1]);
        out[2] = outputs_[0].Sample(f[0]);
    }

private:
    KivRenderCells cells_;
    KivRenderChannelOutput16 outputs_[3]; // splines 0, 1, 2: blue, green, red
    std::vector<long double> coordinate_;
    std::vector<double> coordinateD_;
    bool estimate_ = false;
};

class Positions {
public:
    explicit Positions(KivProgress& progress)
        : progress_(progress)
    { }
    // Forwards only changed positions, so the many unit callbacks that compute the same position
    // do not each update the progress.
    void Set(int position)
    {
        if (position != last_)
            progress_.SetPosition(last_ = position);
    }

private:
    KivProgress& progress_;
    int last_ = -1;
};

std::unique_ptr<KivPictureMaster> Render(
    const KivFitted& fitted, const KivPictureMaster& master, KivProgress& progress, KivRenderStats& stats)
{
    const int rows = master.Height();
    const int columns = master.Width();
    const int channels = master.Channels();
    const int threads = KivThreadCount(stats.Threads);
    stats.ThreadsUsed = threads;
    Positions positions(progress);
    auto result = std::make_unique<KivPictureMaster>(columns, rows, channels, master.Depth());

    // The distinct colors, and for each pixel the slot of its color.
    auto start = Clock::now();
    const std::size_t pixels = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    ColorTable table(pixels);
    // One 32-bit slot index per pixel, row-major; mapped, so its pages stay untouched until
    // written.
    const Mapped slotMemory(pixels * sizeof(std::uint32_t));
    std::uint32_t* const slotOf = slotMemory.As<std::uint32_t>();
    const int pictureUnits = (rows + RowsPerUnit - 1) / RowsPerUnit;
    KivRunParallel(
        threads, pictureUnits,
        [&](int unit) {
            const int last = std::min(rows, (unit + 1) * RowsPerUnit);
            for (int r = unit * RowsPerUnit; r < last; ++r) {
                const std::uint16_t* p = master.Row(r);
                std::uint32_t* slot = slotOf + static_cast<std::size_t>(r) * columns;
                // 0 never equals a key, because every key carries the occupied bit, so each row's
                // first pixel always inserts. A pixel repeating its left neighbour reuses that
                // slot without probing.
                std::uint64_t previous = 0;
                std::uint32_t previousSlot = 0;
                for (int c = 0; c < columns; ++c, p += channels) {
                    // The prefetch stops 16 pixels before the row's end, so it never reads pixels
                    // past the row.
                    if (c + Ahead < columns)
                        table.Prefetch(KeyOf(p + Ahead * channels));
                    const std::uint64_t key = KeyOf(p);
                    if (key != previous) {
                        previous = key;
                        previousSlot = table.Insert(key);
                    }
                    slot[c] = previousSlot;
                }
            }
        },
        [&](int done) { positions.Set(static_cast<int>(64LL * done / std::max(pictureUnits, 1))); });
    stats.MarkMs = MsSince(start);

    // Each distinct color once; its output replaces its key.
    start = Clock::now();
    const ColorRender render(fitted);
    stats.CubeMs = MsSince(start);
    start = Clock::now();
    std::uint64_t* const slots = table.Slots();
    const std::size_t capacity = table.Capacity();
    const int colorUnits = static_cast<int>((capacity + ColorsPerUnit - 1) / ColorsPerUnit);
    std::atomic<long long> evaluated { 0 };
    KivRunParallel(
        threads, colorUnits,
        [&](int unit) {
            const std::size_t first = static_cast<std::size_t>(unit) * ColorsPerUnit;
            const std::size_t last = std::min(capacity, first + ColorsPerUnit);
            long long count = 0;
            for (std::size_t i = first; i < last; ++i) {
                const std::uint64_t key = slots[i];
                // Zero marks an unused slot; every filled slot holds a key with the occupied bit.
                if (key == 0)
                    continue;
                std::uint16_t out[3];
                render.Color(static_cast<std::uint16_t>(key >> 32), static_cast<std::uint16_t>(key >> 16),
                    static_cast<std::uint16_t>(key), out);
                // The output, red, green, blue in bits 32, 16 and 0, replaces the key in place.
                // Units cover disjoint slot ranges, so no two threads write the same slot.
                slots[i] = static_cast<std::uint64_t>(out[0]) << 32 | static_cast<std::uint64_t>(out[1]) << 16 | out[2];
                ++count;
            }
            evaluated.fetch_add(count, std::memory_order_relaxed);
        },
        [&](int done) { positions.Set(64 + static_cast<int>(256LL * done / std::max(colorUnits, 1))); });
    // One count per occupied slot, so this is the number of distinct colors.
    stats.Cells = evaluated.load();
    stats.EvaluateMs = MsSince(start);

    // Every pixel takes its color's output; alpha stays.
    start = Clock::now();
    KivRunParallel(
        threads, pictureUnits,
        [&](int unit) {
            const int last = std::min(rows, (unit + 1) * RowsPerUnit);
            for (int r = unit * RowsPerUnit; r < last; ++r) {
                const std::uint16_t* in = master.Row(r);
                std::uint16_t* out = result->Row(r);
                const std::uint32_t* slot = slotOf + static_cast<std::size_t>(r) * columns;
                for (int c = 0; c < columns; ++c, in += channels, out += channels) {
                    if (c + Ahead < columns)
                        __builtin_prefetch(slots + slot[c + Ahead]);
                    const std::uint64_t value = slots[slot[c]];
                    out[0] = static_cast<std::uint16_t>(value >> 32);
                    out[1] = static_cast<std::uint16_t>(value >> 16);
                    out[2] = static_cast<std::uint16_t>(value);
                    // A fourth channel is alpha, copied unchanged from the source.
                    if (channels == 4)
                        out[3] = in[3];
                }
            }
        },
        [&](int done) { positions.Set(320 + static_cast<int>(64LL * done / std::max(pictureUnits, 1))); });
    stats.MapMs = MsSince(start);
    return result;
}

} // namespace

std::unique_ptr<KivPictureMaster> KivRenderMaster(
    const KivFitted& fitted, const KivPictureMaster& master, KivRenderStats* stats)
{
    KivProgress progress(KivRenderProgressMaximum, "Rendering");
    KivRenderStats local;
    // Without a stats pointer, the figures are still written, into a local that is discarded.
    KivRenderStats& figures = stats ? *stats : local;
    std::unique_ptr<KivPictureMaster> result;
    try {
        result = Render(fitted, master, progress, figures);
    } catch (const std::bad_alloc&) {
        throw KivError("Render/Out of memory");
    }
    return result;
}

KivRenderedPicture KivRenderPictureAndMaster(
    const KivFitted& fitted, KivPicture& picture, const KivPictureMaster* master, int bits, KivRenderStats* stats)
{
    KivRenderedPicture rendered;
    // Only a non-empty 16-bit master takes the per-color path. picture and bits are then unused,
    // and the 8-bit picture is derived from the rendered master.
    if (master && !master->Empty() && master->Depth() == 16) {
        rendered.Master = KivRenderMaster(fitted, *master, stats);
        if (rendered.Master) {
            rendered.Picture = std::make_unique<KivPicture>();
            KivMakeRendition(*rendered.Master, *rendered.Picture);
        }
        return rendered;
    }
    // Otherwise the 8-bit picture renders through the cube, and a same-sized master with alpha has
    // that alpha carried into a new four-channel master of depth 8.
    KivMatrix view(picture);
    rendered.Picture = KivRenderPicture(fitted, view, bits, stats);
    if (rendered.Picture && master && master->HasAlpha() && master->Width() == rendered.Picture->Width()
        && master->Height() == rendered.Picture->Height()) {
        auto result = std::make_unique<KivPictureMaster>(master->Width(), master->Height(), 4, 8);
        for (int y = 0; y < master->Height(); ++y) {
            const std::uint8_t* bgr = rendered.Picture->Row(y);
            const std::uint16_t* in = master->Row(y);
            std::uint16_t* out = result->Row(y);
            // Master rows advance four samples per pixel and picture rows three. Each byte is
            // widened by 257, so 255 becomes 65535, and blue, green, red becomes red, green, blue.
            for (int x = 0; x < master->Width(); ++x, bgr += 3, in += 4, out += 4) {
                out[0] = static_cast<std::uint16_t>(bgr[2] * 257);
                out[1] = static_cast<std::uint16_t>(bgr[1] * 257);
                out[2] = static_cast<std::uint16_t>(bgr[0] * 257);
                out[3] = in[3];
            }
        }
        rendered.Master = std::move(result);
    }
    return rendered;
}
