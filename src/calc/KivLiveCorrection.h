#pragma once
#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/KivCorrection.h"
#include "picture/KivPicture.h"

class KivFitted;
class KivPictureBitmap;

// A level of a document's picture as its current correction shows it. The first frame of a
// change covers the visible part, interpolated from a table of the fitted correction; the exact
// frames have the render's own bytes, first of the visible part where the level is much larger,
// then of the whole level.
struct KivLiveFrame {
    long long Generation = 0;
    int Level = 0;
    bool Exact = false;
    int Left = 0, Top = 0; // where Picture sits in the level
    KivPicture Picture;
    KivPicture Thumbnail; // the navigator's thumbnail, corrected exactly
};

// What to show: one pair list and its gammas over one level of the picture.
struct KivLiveRequest {
    long long Generation = 0;
    KivCorrection Correction;
    // The pyramid keeps the level alive; a built level never changes.
    std::shared_ptr<KivPictureBitmap> Pyramid;
    int Level = 0;
    // The visible part of the level, which the first frame covers.
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    KivPicture Thumbnail;
};

// Timings of the last frames, for benchmarks.
struct KivLiveTimes {
    double FitMs = 0, FirstMs = 0, ExactMs = 0;
    double VisibleMs = 0; // the exact visible part, when it is smaller than the level
};

// The table's grid: 33 points a channel, as the cube files of other programs.
constexpr int KivLiveGrid = 33;

// A 33-point table of a fitted correction: the outputs (blue, green, red, not rounded) at each
// grid color, evaluated through the render's q, T and O.
std::vector<float> KivLiveTable(const KivFitted& fitted);
// The part (left, top, width, height) of source through the table with tetrahedral interpolation.
void KivLiveApplyTable(const std::vector<float>& table, const KivPicture& source, int left, int top, int width,
    int height, KivPicture& result);

// The live correction of one document: a thread of its own computes the frames of the newest
// request. A request posted while a frame is computed supersedes it: the older request's later
// frames are never delivered. Frames and failures are delivered on the worker thread.
class KivLiveCorrection {
public:
    using Deliver = std::function<void(std::shared_ptr<const KivLiveFrame>)>;
    // The generation of the request whose pairs give no fit, and why in the user's terms.
    using Fail = std::function<void(long long generation, const std::string& reason)>;

    KivLiveCorrection(Deliver deliver, Fail fail);
    // Waits for a frame being computed to end; delivers nothing more.
    ~KivLiveCorrection();
    KivLiveCorrection(const KivLiveCorrection&) = delete;
    KivLiveCorrection& operator=(const KivLiveCorrection&) = delete;

    void Post(KivLiveRequest request);
    // Drops a pending request; a frame being computed is not delivered.
    void Cancel();
    // True when no request is pending or being computed.
    bool Idle() const;
    KivLiveTimes Times() const;

private:
    void Run();
    bool Current(long long generation) const; // under lock_
    void Compute(KivLiveRequest& request);

    Deliver deliver_;
    Fail fail_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool pending_ = false;
    bool busy_ = false;
    long long newest_ = -1; // the generation of the newest request; older frames are dropped
    KivLiveRequest request_;
    KivLiveTimes times_;

    // Worker only: the last fit, kept while the correction stays.
    std::shared_ptr<const KivFitted> fitted_;
    KivCorrection fittedFor_;
    std::string fitError_;
    bool fitKnown_ = false;

    std::thread thread_;
};
