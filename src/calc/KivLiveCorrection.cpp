/*
 * Computes live correction frames on a worker thread of its own. Post keeps only the newest
 * request, tagged with a generation, and wakes the worker. Compute fits the correction, reusing
 * the last fit when the correction is unchanged, then delivers up to three frames. The first is a
 * quick one: the visible area through a tetrahedrally interpolated 3-D table, with the thumbnail
 * rendered exactly. Then comes the exact visible part when it covers under half the level, then
 * the exact whole level. Every delivery happens under lock_ and only while its generation is still
 * the newest.
 */
#include "calc/KivLiveCorrection.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <new>

#include "base/KivError.h"
#include "base/KivFloat.h"
#include "base/KivParallel.h"
#include "base/KivProgress.h"
#include "engine/KivFit.h"
#include "engine/KivRenderCells.h"
#include "engine/KivRenderOutput.h"
#include "engine/KivRenderPipeline.h"
#include "picture/KivPictureBitmap.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Grid position of each byte: the cell below it and how far into that cell.
struct GridPlace {
    // For byte v, p = v * (KivLiveGrid - 1) / 255. Index is capped at the second-to-last grid
    // point, so byte 255 gets Fraction 1 and Index + 1 stays inside the grid. For a grid of 17
    // points, v = 128 gives p of about 8.03, Index 8 and Fraction about 0.03.
    int Index[256];
    float Fraction[256];
    GridPlace()
    {
        for (int v = 0; v < 256; ++v) {
            const double p = v * (KivLiveGrid - 1) / 255.0;
            const int i = std::min(static_cast<int>(p), KivLiveGrid - 2);
            Index[v] = i;
            Fraction[v] = static_cast<float>(p - i);
        }
    }
};

std::uint8_t ToByte(float value)
{
    // NaN and values at or below 0 give 0; otherwise the value is rounded half up.
    if (!(value > 0))
        return 0;
    if (value >= 255)
        return 255;
    return static_cast<std::uint8_t>(value + 0.5f);
}

} // namespace

// Evaluates the fit on a grid of evenly spaced byte values, passed through KivRenderCoordinate, in
// all three channels. The table holds 3 floats per grid point at ((red * n + green) * n + blue) *
// 3. Non-finite values become 0.
std::vector<float> KivLiveTable(const KivFitted& fitted)
{
    constexpr int n = KivLiveGrid;
    std::vector<long double> coordinates(n);
    for (int k = 0; k < n; ++k)
        coordinates[static_cast<std::size_t>(k)] = KivRenderCoordinate(k * 255.0L / (n - 1));
    const KivRenderCells cells(fitted, coordinates);
    std::vector<float> table(static_cast<std::size_t>(n) * n * n * 3);
    // Output c is spline c's (blue, green, red) under gamma 2 - c.
    const double gammas[3] = { static_cast<double>(fitted.Gammas[2]), static_cast<double>(fitted.Gammas[1]),
        static_cast<double>(fitted.Gammas[0]) };
    // One task per red plane; each task writes only its own entries of the table.
    KivRunParallel(
        0, n,
        [&](int red) {
            for (int green = 0; green < n; ++green)
                for (int blue = 0; blue < n; ++blue) {
                    double f[3];
                    // The cells' estimate is used when they have one; otherwise the exact values
                    // are narrowed to double.
                    if (cells.HasEstimate())
                        cells.Estimate(blue, green, red, f);
                    else {
                        long double exact[3];
                        cells.Exact(blue, green, red, exact);
                        for (int c = 0; c < 3; ++c)
                            f[c] = static_cast<double>(exact[c]);
                    }
                    float* out = &table[((static_cast<std::size_t>(red) * n + green) * n + blue) * 3];
                    for (int c = 0; c < 3; ++c)
                        out[c] = static_cast<float>(std::isfinite(f[c]) ? KivRenderOutputEstimate(f[c], gammas[c]) : 0);
                }
            // A spline's overflow shows as a clipped pixel here; the exact frame reports it.
            KivClearFaults();
        },
        {});
    return table;
}

void KivLiveApplyTable(const std::vector<float>& table, const KivPicture& source, int left, int top, int width,
    int height, KivPicture& result)
{
    // Built once, on first use.
    static const GridPlace place;
    constexpr std::size_t n = KivLiveGrid;
    constexpr std::size_t stepR = n * n * 3, stepG = n * 3, stepB = 3;
    // The result is sized to the clamped rectangle; an empty one needs no work.
    result.SetSizeUninitialised(width, height);
    if (result.Empty())
        return;
    // Rows are handed out in units of 16.
    KivRunParallel(
        0, (height + 15) / 16,
        [&](int unit) {
            const int last = std::min(height, (unit + 1) * 16);
            for (int y = unit * 16; y < last; ++y) {
                const std::uint8_t* in = source.Row(top + y) + static_cast<std::size_t>(left) * 3;
                std::uint8_t* out = result.Row(y);
                for (int x = 0; x < width; ++x, in += 3, out += 3) {
                    const int b = in[0], g = in[1], r = in[2];
                    const float fr = place.Fraction[r], fg = place.Fraction[g], fb = place.Fraction[b];
                    // The low corner of the grid cube holding the colour.
                    const float* c0 = &table[place.Index[r] * stepR + place.Index[g] * stepG + place.Index[b] * stepB];
                    // The tetrahedron of the cube that holds the color: walk from the low corner to the
                    // high one along the axes in the order of their fractions.
                    std::size_t s1, s2;
                    float w0, w1, w2, w3;
                    // The order of the three fractions picks one of six tetrahedra. The weights
                    // always sum to 1. Example: fr 0.5, fg 0.3, fb 0.1 give w0 0.5, w1 0.2, w2
                    // 0.2, w3 0.1 on the corners low, +R, +R+G and +R+G+B.
                    if (fr >= fg) {
                        if (fg >= fb) {
                            s1 = stepR, s2 = stepR + stepG, w1 = fr - fg, w2 = fg - fb, w3 = fb, w0 = 1 - fr;
                        } else if (fr >= fb) {
                            s1 = stepR, s2 = stepR + stepB, w1 = fr - fb, w2 = fb - fg, w3 = fg, w0 = 1 - fr;
                        } else {
                            s1 = stepB, s2 = stepR + stepB, w1 = fb - fr, w2 = fr - fg, w3 = fg, w0 = 1 - fb;
                        }
                    } else {
                        if (fb >= fg) {
                            s1 = stepB, s2 = stepG + stepB, w1 = fb - fg, w2 = fg - fr, w3 = fr, w0 = 1 - fb;
                        } else if (fb >= fr) {
                            s1 = stepG, s2 = stepG + stepB, w1 = fg - fb, w2 = fb - fr, w3 = fr, w0 = 1 - fg;
                        } else {
                            s1 = stepG, s2 = stepR + stepG, w1 = fg - fr, w2 = fr - fb, w3 = fb, w0 = 1 - fg;
                        }
                    }
                    const float* c1 = c0 + s1;
                    const float* c2 = c0 + s2;
                    // The last corner is always the cube's opposite corner.
                    const float* c3 = c0 + stepR + stepG + stepB;
                    for (int c = 0; c < 3; ++c)
                        out[c] = ToByte(w0 * c0[c] + w1 * c1[c] + w2 * c2[c] + w3 * c3[c]);
                }
            }
        },
        {});
}

// The worker starts at once and waits in Run until a Post or the destructor.
KivLiveCorrection::KivLiveCorrection(Deliver deliver, Fail fail)
    : deliver_(std::move(deliver))
    , fail_(std::move(fail))
    , thread_([this] { Run(); })
{ }

KivLiveCorrection::~KivLiveCorrection()
{
    {
        std::lock_guard lock(lock_);
        stop_ = true;
        // With stop_ set, Current fails, so a frame being computed is not delivered.
        newest_ = -1;
    }
    wake_.notify_all();
    thread_.join();
}

// Replaces any request not yet taken, which then never runs. Raising newest_ makes any older
// computation stop at its next delivery.
void KivLiveCorrection::Post(KivLiveRequest request)
{
    {
        std::lock_guard lock(lock_);
        newest_ = request.Generation;
        request_ = std::move(request);
        pending_ = true;
    }
    wake_.notify_all();
}

// Does not wait: a computation under way just stops delivering.
void KivLiveCorrection::Cancel()
{
    std::lock_guard lock(lock_);
    pending_ = false;
    newest_ = -1;
    request_ = {};
}

bool KivLiveCorrection::Idle() const
{
    std::lock_guard lock(lock_);
    return !pending_ && !busy_;
}

KivLiveTimes KivLiveCorrection::Times() const
{
    std::lock_guard lock(lock_);
    return times_;
}

// Called only with lock_ held.
bool KivLiveCorrection::Current(long long generation) const { return !stop_ && newest_ == generation; }

void KivLiveCorrection::Run()
{
    // The render's progress belongs to the UI thread's commands, not to this one.
    KivQuietProgress quiet;
    for (;;) {
        KivLiveRequest request;
        {
            std::unique_lock lock(lock_);
            // Cleared before waiting, so Idle is true between requests.
            busy_ = false;
            // The predicate also covers a Post that came before this wait and any spurious wakeup.
            wake_.wait(lock, [this] { return stop_ || pending_; });
            if (stop_)
                return;
            request = std::move(request_);
            request_ = {};
            pending_ = false;
            busy_ = true;
        }
        try {
            // Runs outside the lock, so Post and Cancel never wait for a frame.
            Compute(request);
        } catch (...) {
            // A frame that cannot be made leaves the last one shown; the render reports its faults itself.
            KivClearFaults();
        }
    }
}

void KivLiveCorrection::Compute(KivLiveRequest& request)
{
    const long long generation = request.Generation;
    auto stillCurrent = [&] {
        std::lock_guard lock(lock_);
        return Current(generation);
    };
    auto start = Clock::now();
    // The fit is redone only when the correction differs from the one last fitted.
    if (!fitKnown_ || !(fittedFor_ == request.Correction)) {
        fitted_.reset();
        fitError_.clear();
        // Cleared during the fit, so an exception other than the two caught ones leaves the cache
        // marked unknown.
        fitKnown_ = false;
        try {
            fitted_ = KivFit(request.Correction);
        } catch (const KivRenderFitError& error) {
            // The fit error's cause is preferred, with its message as the fallback.
            fitError_ = error.Cause().empty() ? error.what() : error.Cause();
        } catch (const KivError& error) {
            fitError_ = error.what();
        }
        KivClearFaults();
        // A failed fit is cached too: the same correction gives the same error without fitting
        // again.
        fittedFor_ = request.Correction;
        fitKnown_ = true;
    }
    const double fitMs = MsSince(start);
    if (!fitted_) {
        std::lock_guard lock(lock_);
        // The failure is reported only for the newest request, under the lock like a frame.
        if (Current(generation) && fail_)
            fail_(generation, fitError_.empty() ? std::string("The pairs give no correction.") : fitError_);
        return;
    }
    // Without a pyramid or that level, no frame is made and nothing is reported.
    if (!request.Pyramid || !request.Pyramid->HasLevel(request.Level))
        return;
    const KivPicture& level = *request.Pyramid->Level(request.Level).Bitmap;

    auto frameOf = [&](bool exact, int left, int top) {
        auto frame = std::make_shared<KivLiveFrame>();
        frame->Generation = generation;
        frame->Level = request.Level;
        frame->Exact = exact;
        frame->Left = left;
        frame->Top = top;
        return frame;
    };
    // A frame goes out only while its request is the newest; the lock keeps a newer Post from
    // slipping in between the check and the delivery.
    auto deliver = [&](std::shared_ptr<const KivLiveFrame> frame, double KivLiveTimes::*time, double ms) {
        std::lock_guard lock(lock_);
        if (!Current(generation))
            return false;
        times_.*time = ms;
        if (deliver_)
            deliver_(std::move(frame));
        return true;
    };

    // The first frame: the visible part through the table, and the thumbnail exactly.
    start = Clock::now();
    // The request rectangle is clamped to the level, and a right below the left gives zero width.
    // Example: on an 800 x 600 level, left -10 and right 900 give left 0 and width 800.
    const int left = std::clamp(request.Left, 0, level.Width());
    const int top = std::clamp(request.Top, 0, level.Height());
    const int width = std::clamp(request.Right, left, level.Width()) - left;
    const int height = std::clamp(request.Bottom, top, level.Height()) - top;
    KivPicture thumbnail;
    if (!request.Thumbnail.Empty()) {
        KivMatrix pixels(request.Thumbnail);
        // The thumbnail is rendered exactly and goes into every frame.
        thumbnail = std::move(*KivRenderPicture(*fitted_, pixels, 8));
    }
    {
        auto first = frameOf(false, left, top);
        KivLiveApplyTable(KivLiveTable(*fitted_), level, left, top, width, height, first->Picture);
        first->Thumbnail = thumbnail;
        {
            std::lock_guard lock(lock_);
            // The times of the previous request are replaced under the lock.
            times_.FitMs = fitMs;
            times_.VisibleMs = 0;
        }
        if (!deliver(std::move(first), &KivLiveTimes::FirstMs, MsSince(start)))
            return;
    }

    // The exact frames: the visible part first where it is much smaller than the level (its colors
    // decided as the render decides each distinct color, so the bytes are the whole render's), then
    // the whole level.
    start = Clock::now();
    // The visible part comes first only when it covers under half the level. Example: 400 x 300
    // twice is 240000, under 800 x 600 = 480000, so it does.
    if (static_cast<long long>(width) * height * 2 < static_cast<long long>(level.Width()) * level.Height()) {
        auto part = frameOf(true, left, top);
        part->Thumbnail = thumbnail;
        part->Picture.SetSizeUninitialised(width, height);
        // Copies the visible rows into a picture of their own, which is then rendered in place.
        for (int y = 0; y < height; ++y)
            std::memcpy(part->Picture.Row(y), level.Row(top + y) + static_cast<std::size_t>(left) * 3,
                static_cast<std::size_t>(width) * 3);
        KivRenderPictureInPlace(*fitted_, part->Picture, 8);
        if (!deliver(std::move(part), &KivLiveTimes::VisibleMs, MsSince(start)))
            return;
    }
    // Checked again before the whole-level render, the costliest step.
    if (!stillCurrent())
        return;
    auto exact = frameOf(true, 0, 0);
    exact->Thumbnail = std::move(thumbnail);
    // Read only: a built level never changes, so the UI thread may show it meanwhile.
    KivMatrix pixels(const_cast<KivPicture&>(level));
    exact->Picture = std::move(*KivRenderPicture(*fitted_, pixels, 8));
    // The last delivery's result is not needed, since nothing follows it.
    deliver(std::move(exact), &KivLiveTimes::ExactMs, MsSince(start));
}
