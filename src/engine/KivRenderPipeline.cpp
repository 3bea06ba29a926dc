#include "engine/KivRenderPipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "document/KivPoints.h"
#include "engine/KivError.h"
#include "engine/KivFloat.h"
#include "engine/KivProgress.h"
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

// Spline coordinate of a channel value: 0 .. 255 onto 0.25 .. 0.75.
long double Coordinate(int c) { return static_cast<long double>(std::clamp(c, 0, 255)) * (1.0L / 510) + 0.25L; }

// Spline value wanted for a channel value under a gamma.
long double Target(int c, long double gamma)
{
    if (c < 0.001L)
        return 0;
    return powl(c * (1.0L / 255), gamma) * 255;
}

bool Usable(const KivPoint& pair)
{
    const bool source = pair.SourceR >= 0 && pair.SourceG >= 0 && pair.SourceB >= 0;
    if (!pair.TwoColors)
        return source;
    return source && pair.DestR >= 0 && pair.DestG >= 0 && pair.DestB >= 0;
}

void FitSplines(KivRender& engine, const KivPoints& pairs, long double gammaR, long double gammaG, long double gammaB)
{
    engine.Gammas[0] = gammaR;
    engine.Gammas[1] = gammaG;
    engine.Gammas[2] = gammaB;

    std::vector<const KivPoint*> usable;
    for (int i = 0; i < pairs.Count; ++i) {
        const KivPoint* pair = pairs.FindPair(i);
        if (pair && Usable(*pair))
            usable.push_back(pair);
    }
    const int n = static_cast<int>(usable.size());
    KivMatrix points(n, 3);
    KivVector valuesR(n), valuesG(n), valuesB(n);
    KivClearFaults();
    for (int k = 0; k < n; ++k) {
        const KivPoint& pair = *usable[k];
        points.Set(k, 0, Coordinate(pair.SourceR));
        points.Set(k, 1, Coordinate(pair.SourceG));
        points.Set(k, 2, Coordinate(pair.SourceB));
        valuesR.Set(k, Target(pair.TwoColors ? pair.DestR : pair.SourceR, gammaR));
        valuesG.Set(k, Target(pair.TwoColors ? pair.DestG : pair.SourceG, gammaG));
        valuesB.Set(k, Target(pair.TwoColors ? pair.DestB : pair.SourceB, gammaB));
    }
    KivCheckFaults();

    if (!engine.Splines[2].Fit(points, valuesR) || !engine.Splines[1].Fit(points, valuesG)
        || !engine.Splines[0].Fit(points, valuesB))
        throw KivError("Render/Spline fit");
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

// The three splines evaluated at the corner colours of cells. They share their control
// points, so each kernel value is computed once and used three times, with the same
// operations in the same order as KivThinPlateSpline::Evaluate.
class CellEvaluator {
public:
    CellEvaluator(const KivRender& engine, int bits)
        : engine_(engine)
        , size_(1 << bits)
    {
        const int shift = 8 - bits;
        coordinate_.resize(size_);
        for (int k = 0; k < size_; ++k)
            coordinate_[k] = Coordinate(std::min(k << shift, 255));
        shared_ = SharePoints();
        if (!shared_)
            return;
        for (int axis = 0; axis < 3; ++axis) {
            std::vector<long double>& table = squares_[axis];
            table.resize(static_cast<std::size_t>(size_) * n_);
            for (int k = 0; k < size_; ++k)
                for (int i = 0; i < n_; ++i) {
                    const long double d = points_[i * 3 + axis] - coordinate_[k];
                    table[static_cast<std::size_t>(k) * n_ + i] = d * d;
                }
        }
    }

    // Values of splines 0, 1 and 2 at the corner of cell (plane, row, cell).
    void Evaluate(int plane, int row, int cell, long double f[3]) const
    {
        const long double x = coordinate_[cell]; // red
        const long double y = coordinate_[row]; // green
        const long double z = coordinate_[plane]; // blue
        if (!shared_) {
            for (int c = 0; c < 3; ++c)
                f[c] = engine_.Splines[c].Evaluate(x, y, z);
            return;
        }
        long double f0 = affine_[0][0], f1 = affine_[1][0], f2 = affine_[2][0];
        f0 += affine_[0][1] * x;
        f1 += affine_[1][1] * x;
        f2 += affine_[2][1] * x;
        f0 += affine_[0][2] * y;
        f1 += affine_[1][2] * y;
        f2 += affine_[2][2] * y;
        f0 += affine_[0][3] * z;
        f1 += affine_[1][3] * z;
        f2 += affine_[2][3] * z;
        const long double* dx = &squares_[0][static_cast<std::size_t>(cell) * n_];
        const long double* dy = &squares_[1][static_cast<std::size_t>(row) * n_];
        const long double* dz = &squares_[2][static_cast<std::size_t>(plane) * n_];
        const long double* w = weights_.data();
        for (int i = 0; i < n_; ++i, w += 3) {
            const long double s = dx[i] + dy[i] + dz[i];
            const long double u = s > 0 ? s * logl(s) : 0.0L;
            f0 += u * w[0];
            f1 += u * w[1];
            f2 += u * w[2];
        }
        f[0] = f0;
        f[1] = f1;
        f[2] = f2;
    }

private:
    // True when all three splines are fitted in three dimensions through the same
    // points; otherwise each spline is evaluated on its own.
    bool SharePoints()
    {
        const KivThinPlateSpline* s = engine_.Splines;
        n_ = s[0].n;
        if (n_ < 1)
            return false;
        for (int c = 0; c < 3; ++c) {
            const KivThinPlateSpline& spline = s[c];
            if (spline.d != 3 || spline.n != n_ || spline.Points.Type() != KivTypeExtended || spline.Points.Rows() < n_
                || spline.Points.Columns() < 3 || spline.Weights.Type() != KivTypeExtended
                || spline.Weights.Count() < n_ || spline.Affine.Type() != KivTypeExtended || spline.Affine.Count() < 4)
                return false;
        }
        points_.resize(static_cast<std::size_t>(n_) * 3);
        weights_.resize(static_cast<std::size_t>(n_) * 3);
        for (int i = 0; i < n_; ++i)
            for (int k = 0; k < 3; ++k) {
                const long double p = s[0].Points.Get(i, k);
                if (s[1].Points.Get(i, k) != p || s[2].Points.Get(i, k) != p)
                    return false;
                points_[i * 3 + k] = p;
            }
        for (int c = 0; c < 3; ++c) {
            for (int i = 0; i < n_; ++i)
                weights_[i * 3 + c] = s[c].Weights.Get(i);
            for (int k = 0; k < 4; ++k)
                affine_[c][k] = s[c].Affine.Get(k);
        }
        return true;
    }

    const KivRender& engine_;
    int size_;
    int n_ = 0;
    bool shared_ = false;
    std::vector<long double> coordinate_;
    std::vector<long double> points_; // n x 3
    std::vector<long double> weights_; // n x 3, spline by spline within a point
    long double affine_[3][4] = {};
    std::vector<long double> squares_[3]; // per axis: [cell index][point] squared difference
};

struct FreeBlock {
    void operator()(std::uint8_t* block) const { std::free(block); }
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
    // colour of the picture until the cell's output replaces it. calloc hands out zero
    // pages lazily, so only the touched part of the cube costs memory.
    start = Clock::now();
    const std::size_t cells = static_cast<std::size_t>(size) * size * size;
    std::unique_ptr<std::uint8_t, FreeBlock> cubeBlock(static_cast<std::uint8_t*>(std::calloc(cells, 3)));
    if (!cubeBlock)
        throw std::bad_alloc();
    std::uint8_t* const cube = cubeBlock.get();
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
    const CellEvaluator evaluator(engine, bits);
    const KivRenderChannelOutput blue(engine.Gammas[2]);
    const KivRenderChannelOutput green(engine.Gammas[1]);
    const KivRenderChannelOutput red(engine.Gammas[0]);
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
                    long double f[3];
                    evaluator.Evaluate(plane, row, z, f);
                    cell[0] = blue.Byte(f[0]);
                    cell[1] = green.Byte(f[1]);
                    cell[2] = red.Byte(f[2]);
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
