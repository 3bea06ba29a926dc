// Live correction: the frames of a document's picture under its current pairs, computed on a thread
// of their own, the newest request first.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "PictureTestUtil.h"
#include "calc/KivLiveCorrection.h"
#include "engine/KivFit.h"
#include "engine/KivRenderCells.h"
#include "engine/KivRenderOutput.h"
#include "engine/KivRenderPipeline.h"
#include "picture/KivPictureBitmap.h"

namespace {

using kivtest::MakeNoise;
using kivtest::MakePhoto;

KivCorrection Anchors(long double gammaR = 1, long double gammaG = 1, long double gammaB = 1)
{
    KivCorrection c;
    const int colors[5][3] = { { 0, 0, 0 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 } };
    for (const auto& color : colors) {
        KivCorrectionPair pair;
        for (int k = 0; k < 3; ++k)
            pair.Source[k] = pair.Dest[k] = color[k];
        c.Pairs.push_back(pair);
    }
    c.Gammas[0] = gammaR;
    c.Gammas[1] = gammaG;
    c.Gammas[2] = gammaB;
    return c;
}

KivCorrection WithPair(KivCorrection c, int r, int g, int b, int r2, int g2, int b2)
{
    KivCorrectionPair pair;
    pair.Source[0] = r, pair.Source[1] = g, pair.Source[2] = b;
    pair.Dest[0] = r2, pair.Dest[1] = g2, pair.Dest[2] = b2;
    c.Pairs.push_back(pair);
    return c;
}

// What the worker delivered, in order.
struct Deliveries {
    std::mutex lock;
    std::vector<std::shared_ptr<const KivLiveFrame>> frames;
    std::vector<std::pair<long long, std::string>> failures;
    std::atomic<long long> afterMark { -1 }; // the first generation delivered once Mark is set
    std::atomic<bool> marked { false };
    std::vector<long long> generationsAfterMark;

    KivLiveCorrection::Deliver Deliver()
    {
        return [this](std::shared_ptr<const KivLiveFrame> frame) {
            std::lock_guard guard(lock);
            if (marked)
                generationsAfterMark.push_back(frame->Generation);
            frames.push_back(std::move(frame));
        };
    }
    KivLiveCorrection::Fail Fail()
    {
        return [this](long long generation, const std::string& reason) {
            std::lock_guard guard(lock);
            if (marked)
                generationsAfterMark.push_back(generation);
            failures.emplace_back(generation, reason);
        };
    }
};

KivLiveRequest RequestOf(long long generation, const KivCorrection& correction,
    const std::shared_ptr<KivPictureBitmap>& pyramid, int level = 0)
{
    KivLiveRequest request;
    request.Generation = generation;
    request.Correction = correction;
    request.Pyramid = pyramid;
    request.Level = level;
    int width = 0, height = 0;
    pyramid->LevelSize(level, width, height);
    request.Left = width / 4;
    request.Top = height / 4;
    request.Right = width / 4 + width / 2;
    request.Bottom = height / 4 + height / 2;
    return request;
}

bool WaitFor(KivLiveCorrection& live)
{
    for (int i = 0; i < 3000; ++i) {
        if (live.Idle())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::shared_ptr<KivPictureBitmap> PyramidOf(const KivPicture& picture, int level = 0)
{
    return std::make_shared<KivPictureBitmap>(std::make_unique<KivPicture>(picture), level, KivFractionCallback {});
}

// The exact frame of every level is, pixel by pixel, each color put through the splines one at a time
// and turned into bytes under its gamma: the render's decision, made here without its cube.
TEST(LiveCorrection, ExactFrameIsEachColorThroughTheSplines)
{
    const KivPicture photo = MakePhoto(96, 64, 3);
    const auto pyramid = PyramidOf(photo, 2);
    const KivCorrection correction = WithPair(Anchors(1.3L, 1, 0.8L), 120, 90, 60, 150, 100, 40);
    const auto fitted = KivFit(correction);
    Deliveries got;
    {
        KivLiveCorrection live(got.Deliver(), got.Fail());
        for (const int level : { 0, 2 }) {
            live.Post(RequestOf(level + 1, correction, pyramid, level));
            ASSERT_TRUE(WaitFor(live));
        }
    }
    ASSERT_TRUE(got.failures.empty());
    // Per level: the visible part exactly (it is a quarter of the level), then the whole level.
    int wholeFrames = 0, partFrames = 0;
    for (const auto& frame : got.frames) {
        if (!frame->Exact)
            continue;
        const KivPicture& level = *pyramid->Level(frame->Level).Bitmap;
        if (frame->Picture.Width() == level.Width() && frame->Picture.Height() == level.Height()) {
            EXPECT_EQ(frame->Left, 0);
            EXPECT_EQ(frame->Top, 0);
            ++wholeFrames;
        } else {
            EXPECT_EQ(frame->Left, level.Width() / 4);
            EXPECT_EQ(frame->Picture.Width(), level.Width() / 2);
            ++partFrames;
        }
        for (int y = 0; y < frame->Picture.Height(); ++y)
            for (int x = 0; x < frame->Picture.Width(); ++x) {
                const std::uint8_t* in = level.Row(frame->Top + y) + 3 * (frame->Left + x);
                const std::uint8_t* out = frame->Picture.Row(y) + 3 * x;
                for (int c = 0; c < 3; ++c) {
                    const long double s = fitted->Splines[c].Evaluate(
                        KivRenderCoordinate(in[2]), KivRenderCoordinate(in[1]), KivRenderCoordinate(in[0]));
                    ASSERT_EQ(out[c], KivRenderChannelOutput::ExactByte(s, fitted->Gammas[2 - c]))
                        << "level " << frame->Level << " at " << x << "," << y << " channel " << c;
                }
            }
    }
    EXPECT_EQ(wholeFrames, 2);
    EXPECT_EQ(partFrames, 2);
}

// The first frame covers the visible part only and comes from the 33-point table: within a step or
// two of the exact bytes on a smooth correction, and exact where the table's own points are.
TEST(LiveCorrection, FirstFrameIsTheTableOverTheVisiblePart)
{
    const KivPicture photo = MakePhoto(80, 60, 5);
    const auto pyramid = PyramidOf(photo);
    const KivCorrection correction = WithPair(Anchors(), 128, 128, 128, 150, 140, 110);
    Deliveries got;
    {
        KivLiveCorrection live(got.Deliver(), got.Fail());
        live.Post(RequestOf(1, correction, pyramid));
        ASSERT_TRUE(WaitFor(live));
    }
    ASSERT_EQ(got.frames.size(), 3u);
    const KivLiveFrame& first = *got.frames[0];
    const KivLiveFrame& exact = *got.frames[2];
    ASSERT_FALSE(first.Exact);
    ASSERT_TRUE(exact.Exact);
    EXPECT_EQ(first.Left, 20);
    EXPECT_EQ(first.Top, 15);
    EXPECT_EQ(first.Picture.Width(), 40);
    EXPECT_EQ(first.Picture.Height(), 30);
    int worst = 0;
    for (int y = 0; y < first.Picture.Height(); ++y)
        for (int x = 0; x < first.Picture.Width() * 3; ++x)
            worst = std::max(worst,
                std::abs(first.Picture.Row(y)[x] - exact.Picture.Row(first.Top + y)[first.Left * 3 + x]));
    EXPECT_LE(worst, 2);

    // Grid colors (multiples of 255/32 that are whole: 0 and 255) come out of the table as they are.
    const auto fitted = KivFit(correction);
    const std::vector<float> table = KivLiveTable(*fitted);
    KivPicture corners(8, 1);
    for (int k = 0; k < 8; ++k) {
        std::uint8_t* p = corners.Row(0) + 3 * k;
        p[0] = (k & 1) ? 255 : 0, p[1] = (k & 2) ? 255 : 0, p[2] = (k & 4) ? 255 : 0;
    }
    KivPicture viaTable;
    KivLiveApplyTable(table, corners, 0, 0, 8, 1, viaTable);
    KivMatrix pixels(corners);
    const auto rendered = KivRenderPicture(*fitted, pixels, 8);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(viaTable.Row(0)[i], rendered->Row(0)[i]) << i;
}

// A request posted while a frame is made supersedes it: once Post returns, no frame or failure of an
// older request arrives. Many requests in a burst end with the newest one's exact frame.
TEST(LiveCorrection, NewerRequestSupersedesTheOneBeingMade)
{
    const KivPicture photo = MakeNoise(600, 400, 11);
    const auto pyramid = PyramidOf(photo);
    Deliveries got;
    KivLiveCorrection live(got.Deliver(), got.Fail());
    for (int g = 1; g <= 20; ++g) {
        live.Post(RequestOf(g, WithPair(Anchors(), 100, 100, 100, 100 + g, 100, 100 - g), pyramid));
        if (g == 20)
            got.marked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(g % 3));
    }
    ASSERT_TRUE(WaitFor(live));
    std::lock_guard guard(got.lock);
    for (const long long generation : got.generationsAfterMark)
        EXPECT_EQ(generation, 20);
    ASSERT_FALSE(got.frames.empty());
    EXPECT_EQ(got.frames.back()->Generation, 20);
    EXPECT_TRUE(got.frames.back()->Exact);
    // Generations only ever grow.
    for (std::size_t i = 1; i < got.frames.size(); ++i)
        EXPECT_LE(got.frames[i - 1]->Generation, got.frames[i]->Generation);
}

// Two pairs with one source and different destinations give no fit: the failure says why, no frame
// comes, and the next request with the pairs mended gives frames again. Cancel drops what is pending.
TEST(LiveCorrection, FailedFitSaysWhyAndMendedPairsGoLiveAgain)
{
    const KivPicture photo = MakePhoto(40, 30, 2);
    const auto pyramid = PyramidOf(photo);
    const KivCorrection clash
        = WithPair(WithPair(Anchors(), 100, 120, 140, 10, 20, 30), 100, 120, 140, 200, 210, 220);
    Deliveries got;
    KivLiveCorrection live(got.Deliver(), got.Fail());
    live.Post(RequestOf(1, clash, pyramid));
    ASSERT_TRUE(WaitFor(live));
    {
        std::lock_guard guard(got.lock);
        ASSERT_EQ(got.failures.size(), 1u);
        EXPECT_EQ(got.failures[0].first, 1);
        EXPECT_FALSE(got.failures[0].second.empty());
        EXPECT_TRUE(got.frames.empty());
    }
    live.Post(RequestOf(2, WithPair(Anchors(), 100, 120, 140, 10, 20, 30), pyramid));
    ASSERT_TRUE(WaitFor(live));
    {
        std::lock_guard guard(got.lock);
        ASSERT_EQ(got.frames.size(), 3u);
        EXPECT_EQ(got.frames[2]->Generation, 2);
        got.marked = true;
    }
    live.Post(RequestOf(3, Anchors(1.5L, 1.5L, 1.5L), pyramid));
    live.Cancel();
    ASSERT_TRUE(WaitFor(live));
    std::lock_guard guard(got.lock);
    EXPECT_TRUE(got.generationsAfterMark.empty());
}

} // namespace
