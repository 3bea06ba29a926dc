/*
 * Computes the level preview and the gradient planes for the calculation thread. KivFitLevels
 * turns twelve level values and three gammas into five sample points and fits splines through
 * them. KivLevelPreviewWork::Run fits either those pairs or a given correction. It keeps a
 * per-channel output object and byte memo while each gamma stays the same, and passes them to
 * EvaluateLevels. EvaluateLevels maps every pixel through the render cells, skipping the work for
 * repeated and recently seen colours. KivGradientPlaneJob fills a 256 x 256 picture by converting
 * a grid of colour-space coordinates to RGB, leaving black wherever a conversion faults.
 */
#include "calc/KivCalcJobs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "colorspace/KivColor.h"
#include "base/KivError.h"
#include "base/KivFloat.h"
#include "base/KivMatrix.h"
#include "engine/KivFit.h"
#include "engine/KivRenderCells.h"
#include "engine/KivRenderOutput.h"

namespace {

// Indices into request.Levels: the six input levels, then the six output levels, low before high
// for each channel.
enum Level { RedInMin, RedInMax, GreenInMin, GreenInMax, BlueInMin, BlueInMax,
    RedOutMin, RedOutMax, GreenOutMin, GreenOutMax, BlueOutMin, BlueOutMax };

} // namespace

std::shared_ptr<const KivFitted> KivFitLevels(const KivLevelRequest& request)
{
    const int* l = request.Levels;
    const long double* gamma = request.Gammas;
    // Five points: the low corner, red's maximum alone, green's alone, blue's alone, and the high
    // corner with all three maxima.
    const int coordinates[5][3] = {
        { l[RedInMin], l[GreenInMin], l[BlueInMin] },
        { l[RedInMax], 0, 0 },
        { 0, l[GreenInMax], 0 },
        { 0, 0, l[BlueInMax] },
        { l[RedInMax], l[GreenInMax], l[BlueInMax] },
    };
    KivMatrix points(5, 3);
    KivVector values[3] = { KivVector(5), KivVector(5), KivVector(5) };
    KivVector& red = values[0];
    KivVector& green = values[1];
    KivVector& blue = values[2];
    // Cleared first so the check at the end sees only faults raised while the points and targets
    // are set up.
    KivClearFaults();
    for (int k = 0; k < 5; ++k) {
        for (int c = 0; c < 3; ++c)
            points.Set(k, c, KivRenderCoordinate(coordinates[k][c]));
        // The table's zero entries: targets of exactly 0 (new vectors are not initialised).
        red.Set(k, 0);
        green.Set(k, 0);
        blue.Set(k, 0);
    }
    // Point 0 gets each channel's output minimum, and points 1 to 3 give only their own channel a
    // maximum. Point 4 gives every channel its maximum. The red targets, for example, are minimum,
    // maximum, 0, 0, maximum.
    red.Set(0, KivRenderTarget(l[RedOutMin], gamma[0]));
    green.Set(0, KivRenderTarget(l[GreenOutMin], gamma[1]));
    blue.Set(0, KivRenderTarget(l[BlueOutMin], gamma[2]));
    red.Set(1, KivRenderTarget(l[RedOutMax], gamma[0]));
    green.Set(2, KivRenderTarget(l[GreenOutMax], gamma[1]));
    blue.Set(3, KivRenderTarget(l[BlueOutMax], gamma[2]));
    red.Set(4, KivRenderTarget(l[RedOutMax], gamma[0]));
    green.Set(4, KivRenderTarget(l[GreenOutMax], gamma[1]));
    blue.Set(4, KivRenderTarget(l[BlueOutMax], gamma[2]));
    KivCheckFaults();
    // Each channel's gamma goes into the fit with its own values.
    return KivFitSplines(points, values, { gamma[0], gamma[1], gamma[2] });
}

namespace {

// Output bytes of the colours met lately: a small direct-mapped table, which stays in
// the cache. An entry is (colour + 1) << 24 | the three bytes; 0 is free.
class ColorMemo {
public:
    // Every entry starts at 0, meaning free.
    ColorMemo() { std::fill(std::begin(table_), std::end(table_), std::uint64_t { 0 }); }

    // The colour is multiplied by a constant and the top Bits bits of the 32-bit product pick the
    // slot. Colours sharing a slot overwrite each other.
    std::uint64_t& At(std::uint32_t color) { return table_[(color * 0x9E3779B1u) >> (32 - Bits)]; }
    static bool Holds(std::uint64_t entry, std::uint32_t color)
    {
        // The +1 keeps black (colour 0) apart from a free entry: a free entry shifted right gives
        // 0, which never equals colour + 1.
        return (entry >> 24) == static_cast<std::uint64_t>(color) + 1;
    }
    static std::uint64_t Entry(std::uint32_t color, const std::uint8_t bytes[3])
    {
        // The colour, at most 24 bits, sits above bit 24, and the three output bytes fill the low
        // 24 bits with bytes[0] lowest.
        return ((static_cast<std::uint64_t>(color) + 1) << 24) | bytes[0] | (std::uint32_t { bytes[1] } << 8)
            | (std::uint32_t { bytes[2] } << 16);
    }

private:
    // 12 bits give 4096 entries of 8 bytes each, 32 KiB.
    static constexpr int Bits = 12;
    std::uint64_t table_[std::size_t { 1 } << Bits];
};

// Every pixel of source through the fitted splines. A colour met lately is not evaluated
// again; the bytes are those of evaluating each pixel on its own, as the render's cells
// give the splines' values bit for bit and their bytes exactly.
void EvaluateLevels(const KivFitted& fitted, const KivPicture& source, KivPicture& result,
    const KivRenderChannelOutput* const outputs[3], KivExactByteMemo* const memos[3])
{
    // The result is left uninitialised, because every pixel and every padding byte of each row is
    // written below.
    const int width = source.Width();
    const int height = source.Height();
    result.SetSizeUninitialised(width, height);
    const KivRenderCells cells(fitted, 8);
    ColorMemo memo;

    KivClearFaults();
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = source.Row(y);
        std::uint8_t* out = result.Row(y);
        // No 24-bit colour equals this value, so the first pixel of each row always goes through
        // the memo.
        std::uint32_t previous = 0xFFFFFFFFu;
        std::uint8_t bytes[3] = {};
        for (int x = 0; x < width; ++x, in += 3, out += 3) {
            // The three input bytes packed into one key, with in[0] lowest.
            const std::uint32_t color = in[0] | (std::uint32_t { in[1] } << 8) | (std::uint32_t { in[2] } << 16);
            // A run of equal pixels reuses the bytes in hand without touching the memo.
            if (color != previous) {
                previous = color;
                std::uint64_t& entry = memo.At(color);
                if (ColorMemo::Holds(entry, color)) {
                    bytes[0] = static_cast<std::uint8_t>(entry);
                    bytes[1] = static_cast<std::uint8_t>(entry >> 8);
                    bytes[2] = static_cast<std::uint8_t>(entry >> 16);
                } else {
                    // A miss is evaluated exactly and stored, replacing whichever colour held the
                    // slot.
                    cells.Bytes(in[0], in[1], in[2], outputs, bytes, memos);
                    entry = ColorMemo::Entry(color, bytes);
                }
            }
            out[0] = bytes[0];
            out[1] = bytes[1];
            out[2] = bytes[2];
        }
        // Zeroes the bytes from the end of the last pixel up to the stride, since the row was
        // never initialised.
        std::fill(out, result.Row(y) + result.Stride(), std::uint8_t { 0 });
    }
    KivCheckFaults();
}

std::uint8_t PlaneByte(long double value)
{
    // NaN and negatives give 0.
    if (!(value >= 0))
        return 0;
    if (value > 255)
        return 255;
    // Rounds half up: 127.5 gives 128.
    return static_cast<std::uint8_t>(floorl(value + 0.5L));
}

} // namespace

bool KivLevelPreviewJob(const KivPicture& source, KivPicture& result, const KivLevelRequest& request)
{
    // A fresh work object each call, so nothing is reused between calls.
    KivLevelPreviewWork work;
    return work.Run(source, result, request);
}

KivLevelPreviewWork::KivLevelPreviewWork() = default;
KivLevelPreviewWork::~KivLevelPreviewWork() = default;

bool KivLevelPreviewWork::Run(const KivPicture& source, KivPicture& result, const KivLevelRequest& request)
{
    // The inner try lets a failed fit leave fitted null and fall through to the failure path. The
    // outer one catches faults and allocation failures of the evaluation.
    try {
        std::shared_ptr<const KivFitted> fitted;
        try {
            // A correction in the request takes the place of the five level pairs.
            fitted = request.Correction ? KivFit(*request.Correction) : KivFitLevels(request);
        } catch (const KivRenderFitError&) {
        }
        if (fitted) {
            for (int c = 0; c < 3; ++c) {
                // Output c is spline c's: blue, green, red, so gamma 2 - c.
                const long double gamma = fitted->Gammas[static_cast<std::size_t>(2 - c)];
                // The cached objects are rebuilt when missing or when the gamma changed. The !(==)
                // form also rebuilds on NaN, and the sign test tells 0 from -0, which compare
                // equal.
                if (!outputs_[c] || !(gammas_[c] == gamma) || std::signbit(gammas_[c]) != std::signbit(gamma)) {
                    // The old pair is freed before the new one is made, so only one set is held at
                    // a time.
                    outputs_[c].reset();
                    memos_[c].reset();
                    outputs_[c] = std::make_unique<KivRenderChannelOutput>(gamma);
                    memos_[c] = std::make_unique<KivExactByteMemo>();
                    // The gamma is stored only once both objects exist; if an allocation throws,
                    // the slot stays null and the next run rebuilds it.
                    gammas_[c] = gamma;
                }
            }
            const KivRenderChannelOutput* const outputs[3] = { outputs_[0].get(), outputs_[1].get(), outputs_[2].get() };
            KivExactByteMemo* const memos[3] = { memos_[0].get(), memos_[1].get(), memos_[2].get() };
            EvaluateLevels(*fitted, source, result, outputs, memos);
            return true;
        }
    } catch (const KivError&) {
    } catch (const std::bad_alloc&) {
    }
    // Faults left by the failed fit or evaluation are cleared so they do not reach the next job.
    KivClearFaults();
    result.Clear();
    return false;
}

void KivGradientPlaneJob(const KivColor& space, const KivPlaneRequest& request, KivPicture& result)
{
    constexpr int Size = 256;
    // Reallocates only when the size differs, so a reused 256 x 256 result keeps its buffer.
    if (result.Width() != Size || result.Height() != Size)
        result.SetSize(Size, Size);
    const long double* range = request.Ranges;
    long double step[3];
    // Dividing by 255 puts the range's upper end exactly on index 255. Example: a range of 0 to
    // 100 gives a step of about 0.392, and row 255 lands on 100.
    for (int k = 0; k < 3; ++k)
        step[k] = (range[2 * k + 1] - range[2 * k]) * (1.0L / 255);
    // The free channels: rows along the first, columns along the second.
    int rowAxis = 1, columnAxis = 2;
    // Axis 0 fixes the first channel, so rows run along 1 and columns along 2. Axis 1 gives rows 0
    // and columns 2, and axis 2 gives rows 0 and columns 1.
    if (request.Axis == 1)
        rowAxis = 0;
    else if (request.Axis == 2) {
        rowAxis = 0;
        columnAxis = 1;
    }
    // Any other axis gives an all-black plane.
    const bool defined = request.Axis >= 0 && request.Axis <= 2;

    for (int i = 0; i < Size; ++i) {
        std::uint8_t* out = result.Row(i);
        for (int j = 0; j < Size; ++j, out += 3) {
            // Black first, so a skipped or faulting pixel stays black.
            out[0] = out[1] = out[2] = 0;
            if (!defined)
                continue;
            ColorTriple color;
            color[request.Axis] = request.Fixed;
            color[rowAxis] = range[2 * rowAxis] + i * step[rowAxis];
            color[columnAxis] = range[2 * columnAxis] + j * step[columnAxis];
            ColorTriple rgb = { 0, 0, 0 };
            try {
                space.SpaceToRgb(color, rgb, request.Space);
            } catch (const KivError&) {
                continue; // a faulting conversion leaves its pixel black
            }
            // The picture stores blue, green, red, so rgb[2] goes to the first byte.
            out[0] = PlaneByte(rgb[2]);
            out[1] = PlaneByte(rgb[1]);
            out[2] = PlaneByte(rgb[0]);
        }
    }
    // Faults of the plane's own arithmetic (odd ranges) end nothing: the pixels say it all.
    KivClearFaults();
}
