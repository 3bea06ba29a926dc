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

#include "engine/KivPoints.h"
#include "base/KivError.h"
#include "base/KivFloat.h"
#include "base/KivProgress.h"
#include "engine/KivRenderCells.h"
#include "engine/KivRenderOutput.h"
#include "engine/KivRenderParallel.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ProgressMaximum = 384;
constexpr int PictureRowsPerUnit = 8;
constexpr int CubeRowsPerUnit = 4;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool Usable(const KivPoint& pair)
{
    const bool source = pair.SourceR >= 0 && pair.SourceG >= 0 && pair.SourceB >= 0;
    if (!pair.TwoColors)
        return source;
    return source && pair.DestR >= 0 && pair.DestG >= 0 && pair.DestB >= 0;
}

// Two equal sources make the kernel matrix singular, but its rounding seldom gives an
// exact zero pivot: the fit would "succeed" with huge weights and a picture of mostly 0
// and 255. So equal sources are refused here, by their clamped values, which are what
// the coordinates are made of.
void CheckSources(const std::vector<const KivPoint*>& usable, const std::vector<int>& numbers)
{
    auto channel = [](int c) { return std::clamp(c, 0, 255); };
    for (std::size_t j = 1; j < usable.size(); ++j)
        for (std::size_t i = 0; i < j; ++i) {
            const KivPoint& a = *usable[i];
            const KivPoint& b = *usable[j];
            if (channel(a.SourceR) != channel(b.SourceR) || channel(a.SourceG) != channel(b.SourceG)
                || channel(a.SourceB) != channel(b.SourceB))
                continue;
            throw KivRenderFitError("Render/Same source",
                "Pairs " + std::to_string(numbers[i]) + " and " + std::to_string(numbers[j])
                    + " have the same source color (" + std::to_string(channel(b.SourceR)) + ", "
                    + std::to_string(channel(b.SourceG)) + ", " + std::to_string(channel(b.SourceB)) + ").");
        }
    if (usable.size() < 5)
        throw KivRenderFitError("Render/Too few pairs", "Fewer than five usable pairs.");
}

} // namespace

int KivUsablePairCount(const KivPoints& pairs)
{
    int count = 0;
    for (int i = 0; i < pairs.Count; ++i)
        if (const KivPoint* pair = pairs.FindPair(i); pair && Usable(*pair))
            ++count;
    return count;
}

namespace {

void FitSplines(KivRender& engine, const KivPoints& pairs, long double gammaR, long double gammaG, long double gammaB)
{
    engine.Gammas[0] = gammaR;
    engine.Gammas[1] = gammaG;
    engine.Gammas[2] = gammaB;

    std::vector<const KivPoint*> usable;
    std::vector<int> numbers; // the pairs' places in the list, counted from 1
    for (int i = 0; i < pairs.Count; ++i) {
        const KivPoint* pair = pairs.FindPair(i);
        if (pair && Usable(*pair)) {
            usable.push_back(pair);
            numbers.push_back(i + 1);
        }
    }
    const int n = static_cast<int>(usable.size());
    if (n > KivMaxUsablePairs)
        throw KivRenderFitError("Render/Too many pairs",
            std::to_string(n) + " usable pairs, more than the " + std::to_string(KivMaxUsablePairs)
                + " a correction may have.");
    CheckSources(usable, numbers);
    KivMatrix points(n, 3);
    KivVector valuesR(n), valuesG(n), valuesB(n);
    KivClearFaults();
    for (int k = 0; k < n; ++k) {
        const KivPoint& pair = *usable[k];
        points.Set(k, 0, KivRenderCoordinate(pair.SourceR));
        points.Set(k, 1, KivRenderCoordinate(pair.SourceG));
        points.Set(k, 2, KivRenderCoordinate(pair.SourceB));
        valuesR.Set(k, KivRenderTarget(pair.TwoColors ? pair.DestR : pair.SourceR, gammaR));
        valuesG.Set(k, KivRenderTarget(pair.TwoColors ? pair.DestG : pair.SourceG, gammaG));
        valuesB.Set(k, KivRenderTarget(pair.TwoColors ? pair.DestB : pair.SourceB, gammaB));
    }
    KivCheckFaults();

    if (!engine.Splines[2].Fit(points, valuesR) || !engine.Splines[1].Fit(points, valuesG)
        || !engine.Splines[0].Fit(points, valuesB))
        throw KivRenderFitError(
            "Render/Spline fit", "The colors are too close together to fit a smooth correction.");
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

// The cube's zero-filled cells. Large cubes are mapped directly, so that their zero
// pages arrive only when touched and go back to the system at once.
class CubeMemory {
public:
    explicit CubeMemory(std::size_t bytes)
    {
        if (bytes < 2 * KivHugePage) {
            cells_ = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
            if (!cells_)
                throw std::bad_alloc();
            return;
        }
        length_ = bytes + KivHugePage;
        base_ = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base_ == MAP_FAILED)
            throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(base_);
        cells_ = reinterpret_cast<std::uint8_t*>((start + KivHugePage - 1) & ~(KivHugePage - 1));
        KivPreferHugePages(cells_, bytes);
    }
    ~CubeMemory()
    {
        if (length_)
            munmap(base_, length_);
        else
            std::free(cells_);
    }
    CubeMemory(const CubeMemory&) = delete;
    CubeMemory& operator=(const CubeMemory&) = delete;

    std::uint8_t* Cells() const { return cells_; }

private:
    void* base_ = nullptr;
    std::size_t length_ = 0;
    std::uint8_t* cells_ = nullptr;
};

std::unique_ptr<KivPicture> Render(KivRender& engine, KivMatrix& picture, const KivPoints* pairs, long double gammaR,
    long double gammaG, long double gammaB, int bits, KivProgress& progress, KivRenderStats& stats)
{
    if (bits < 1 || bits > 8)
        throw KivError("Render/Bits");
    if (picture.Rows() > 0 && (picture.Type() != KivTypePixel || !picture.HasRowTable()))
        throw KivError("Render/Picture");
    const int rows = std::max(picture.Rows(), 0);
    const int columns = std::max(picture.Columns(), 0);
    const int size = 1 << bits;
    const int shift = 8 - bits;
    const int threads = KivRenderThreadCount(stats.Threads);
    stats.ThreadsUsed = threads;
    Positions positions(progress);

    auto result = std::make_unique<KivPicture>();
    result->SetSizeUninitialised(columns, rows);

    auto start = Clock::now();
    if (pairs)
        FitSplines(engine, *pairs, gammaR, gammaG, gammaB);
    stats.FitMs = MsSince(start);

    // Cube: plane (blue) by row (green) by cell (red), three bytes a cell. Byte 0 marks a
    // colour of the picture until the cell's output replaces it.
    start = Clock::now();
    const std::size_t cells = static_cast<std::size_t>(size) * size * size;
    const CubeMemory cubeMemory(cells * 3);
    std::uint8_t* const cube = cubeMemory.Cells();
    for (int plane = 0; plane < size; ++plane)
        positions.Set(((plane * 64) + 64) >> 8);
    stats.CubeMs = MsSince(start);

    auto cellOf = [cube, shift, bits](const std::uint8_t* pixel) {
        const std::size_t index = (static_cast<std::size_t>(pixel[0] >> shift) << (2 * bits))
            | (static_cast<std::size_t>(pixel[1] >> shift) << bits) | static_cast<std::size_t>(pixel[2] >> shift);
        return cube + index * 3;
    };
    const int pictureUnits = (rows + PictureRowsPerUnit - 1) / PictureRowsPerUnit;

    // Rows of cells holding a mark, so that the evaluation need not read the whole cube.
    std::vector<std::uint8_t> rowUsed(static_cast<std::size_t>(size) * size);
    auto rowOf = [shift, bits](const std::uint8_t* pixel) {
        return (static_cast<std::size_t>(pixel[0] >> shift) << bits) | static_cast<std::size_t>(pixel[1] >> shift);
    };

    // Marking: threads may mark the same cell, so the marks are atomic bytes.
    start = Clock::now();
    KivRenderRunParallel(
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
                    std::atomic_ref<std::uint8_t> mark(*cellOf(pixel));
                    if (mark.load(std::memory_order_relaxed) != 0)
                        continue;
                    mark.store(1, std::memory_order_relaxed);
                    std::atomic_ref<std::uint8_t> used(rowUsed[rowOf(pixel)]);
                    if (used.load(std::memory_order_relaxed) == 0)
                        used.store(1, std::memory_order_relaxed);
                }
            }
        },
        [](int) {});
    stats.MarkMs = MsSince(start);

    // Evaluation of the marked cells, a few rows of cells a unit.
    start = Clock::now();
    const KivRenderCells cellValues(engine, bits);
    const KivRenderChannelOutput blue(engine.Gammas[2]);
    const KivRenderChannelOutput green(engine.Gammas[1]);
    const KivRenderChannelOutput red(engine.Gammas[0]);
    const KivRenderChannelOutput* const outputs[3] = { &blue, &green, &red };
    const int rowsPerUnit = std::min(CubeRowsPerUnit, size);
    const int unitsPerPlane = size / rowsPerUnit;
    std::atomic<long long> evaluated { 0 };
    int planesReported = 0;
    KivRenderRunParallel(
        threads, size * unitsPerPlane,
        [&](int unit) {
            const int plane = unit / unitsPerPlane;
            const int firstRow = (unit % unitsPerPlane) * rowsPerUnit;
            long long count = 0;
            for (int row = firstRow; row < firstRow + rowsPerUnit; ++row) {
                if (!rowUsed[static_cast<std::size_t>(plane) * size + row])
                    continue;
                std::uint8_t* cell = cube + ((static_cast<std::size_t>(plane) * size + row) * size) * 3;
                for (int z = 0; z < size; ++z, cell += 3) {
                    if (cell[0] == 0)
                        continue;
                    cellValues.Bytes(plane, row, z, outputs, cell);
                    ++count;
                }
            }
            evaluated.fetch_add(count, std::memory_order_relaxed);
        },
        [&](int done) {
            for (int planes = done / unitsPerPlane; planesReported < planes; ++planesReported)
                positions.Set(planesReported + 64);
        });
    stats.Cells = evaluated.load();
    stats.EvaluateMs = MsSince(start);

    // Mapping: every pixel takes the bytes of its cell; row padding is zeroed.
    start = Clock::now();
    const int stride = result->Stride();
    int rowsReported = 0;
    KivRenderRunParallel(
        threads, pictureUnits,
        [&](int unit) {
            const int last = std::min(rows, (unit + 1) * PictureRowsPerUnit);
            for (int r = unit * PictureRowsPerUnit; r < last; ++r) {
                const std::uint8_t* pixel = picture.RawRow(r);
                std::uint8_t* out = result->Row(r);
                for (int c = 0; c < columns; ++c, pixel += 3, out += 3) {
                    const std::uint8_t* cell = cellOf(pixel);
                    out[0] = cell[0];
                    out[1] = cell[1];
                    out[2] = cell[2];
                }
                std::fill(out, result->Row(r) + stride, std::uint8_t { 0 });
            }
        },
        [&](int done) {
            const long long finished = std::min<long long>(static_cast<long long>(done) * PictureRowsPerUnit, rows);
            for (; rowsReported < finished; ++rowsReported)
                positions.Set(static_cast<int>((static_cast<long long>(rowsReported) * 64 + 64) / rows) + 320);
        });
    stats.MapMs = MsSince(start);

    return result;
}

} // namespace

std::unique_ptr<KivPicture> KivRenderPicture(KivRender& engine, KivMatrix& picture, const KivPoints* pairs,
    long double gammaR, long double gammaG, long double gammaB, int bits, KivRenderStats* stats)
{
    if (!pairs && !engine.Ready)
        return nullptr;
    engine.Ready = false;
    KivProgress progress(ProgressMaximum, "Rendering");
    KivRenderStats local;
    KivRenderStats& figures = stats ? *stats : local;
    std::unique_ptr<KivPicture> result;
    try {
        result = Render(engine, picture, pairs, gammaR, gammaG, gammaB, bits, progress, figures);
    } catch (const std::bad_alloc&) {
        throw KivError("Render/Out of memory");
    }
    engine.Ready = true;
    return result;
}

void KivRenderFit(KivRender& engine, const KivPoints& pairs, long double gammaR, long double gammaG, long double gammaB)
{
    FitSplines(engine, pairs, gammaR, gammaG, gammaB);
}
