/*
 * Tests TThrCalc, the worker thread that computes plane pictures and level previews per slot and
 * hands each result to a callback in the UI thread. Each test gets a thread whose every slot
 * records into completions, including the job state of every slot at the moment of the callback. A
 * mutex passed to the thread blocks a job at its start while a test holds it. With that hold a
 * test can repost, change the Before image or stop the thread mid-job. The tests cover priority
 * order, a repost replacing a running job, the Before image being taken at the post, handlers that
 * post again, failed level jobs, and stopping or destroying the thread. A last test checks that
 * the main form's Last render does nothing after a level preview.
 */
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QtTest>

#include "app/MainForm.h"
#include "colorspace/KivColor.h"
#include "picture/KivPicture.h"
#include "document/qt/ChildWin.h"
#include "calc/qt/Thread.h"

namespace {

// Generous: the tests also run under ThreadSanitizer on a loaded machine.
constexpr int Patience = 20000;

// What one callback saw: the slot, whether it ran in the UI thread, that slot's job state, the
// states of all slots indexed by slot, and the picture delivered.
struct Completion {
    int slot;
    bool uiThread;
    int state;
    int states[KivSlotCount];
    KivPicture picture;
};

// Deterministic colours that wrap through the byte casts: x = 40, y = 0 gives 280 in byte 0,
// stored as 24.
KivPicture Gradient(int width, int height)
{
    KivPicture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = picture.Row(y) + 3 * x;
            pixel[0] = static_cast<std::uint8_t>(x * 7 + y);
            pixel[1] = static_cast<std::uint8_t>(y * 5);
            pixel[2] = static_cast<std::uint8_t>(255 - x * 3);
        }
    return picture;
}

// Compares the sizes, then only the 3 × width pixel bytes of each row.
bool SamePixels(const KivPicture& a, const KivPicture& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.Row(y), b.Row(y), 3 * static_cast<std::size_t>(a.Width())) != 0)
            return false;
    return true;
}

// The tests show what this gives: with fixed 0, a 256 × 256 picture whose byte 2 is the row and
// byte 1 the column, and the fixed value lands in byte 0.
KivPlaneRequest RgbPlane(long double fixed)
{
    KivPlaneRequest request;
    request.Axis = 2;
    request.Fixed = fixed;
    request.Space = 0;
    return request;
}

// Levels that darken: a result that differs from the Before image.
KivLevelRequest Darken()
{
    // Only these three levels are changed; the others keep KivLevelRequest's defaults, which the
    // tests treat as identity.
    KivLevelRequest request;
    request.Levels[7] = request.Levels[9] = request.Levels[11] = 100;
    return request;
}

} // namespace

class TestCalcThread : public QObject {
    Q_OBJECT

    std::mutex gate; // held by a test to keep a level job at its start
    // Constructed once on first use and shared by every thread these tests make, so it outlives
    // each of them.
    const KivColor& Space()
    {
        static const KivColor space;
        return space;
    }
    std::unique_ptr<TThrCalc> thread;
    std::vector<Completion> completions;

    void Record(KivCalcSlot slot)
    {
        // The callback reads every slot's state through JobState at call time; the states of other
        // slots then show whether they were still waiting.
        thread->SetOnReady(slot, [this, slot](const KivPicture& picture) {
            Completion c { slot, QThread::currentThread() == qApp->thread(), thread->JobState(slot), {}, picture };
            for (int s = 0; s < KivSlotCount; ++s)
                c.states[s] = thread->JobState(static_cast<KivCalcSlot>(s));
            completions.push_back(std::move(c));
        });
    }

    // A thread with every slot recorded, not yet started.
    void MakeThread()
    {
        // The old thread is stopped before completions is cleared and the pointer replaced, so it
        // cannot deliver into the fresh list.
        if (thread)
            thread->Stop();
        completions.clear();
        // The third argument locks and at once unlocks gate, so a job reaching it waits for as
        // long as a test holds gate.
        thread = std::make_unique<TThrCalc>(Space(), nullptr, [this] { std::lock_guard lock(gate); });
        for (int slot = 0; slot < KivSlotCount; ++slot)
            Record(static_cast<KivCalcSlot>(slot));
    }

private slots:
    // Runs before each test. Before start ParametersFree is true and Idle is false; a test needing
    // posts before the start makes its own thread.
    void init()
    {
        MakeThread();
        QVERIFY(thread->ParametersFree);
        QVERIFY(!thread->Idle);
        thread->start(QThread::LowPriority);
    }
    void cleanup()
    {
        if (thread)
            thread->Stop();
        thread.reset();
    }

    void planeArrivesInTheUiThread()
    {
        thread->PostPlane(KivSlotPlaneA, RgbPlane(0));
        // The QTRY macros serve events while waiting; results reach the callbacks only through the
        // UI thread's event loop.
        QTRY_COMPARE_WITH_TIMEOUT(completions.size(), std::size_t { 1 }, Patience);
        const Completion& c = completions[0];
        QCOMPARE(c.slot, int(KivSlotPlaneA));
        QVERIFY(c.uiThread);
        QCOMPARE(c.state, int(KivJobDone));
        QCOMPARE(c.picture.Width(), 256);
        QCOMPARE(c.picture.Height(), 256);
        // Samples every 15th row and 17th column: row 15, column 34 must hold bytes (0, 34, 15).
        for (int i = 0; i < 256; i += 15)
            for (int j = 0; j < 256; j += 17) {
                const std::uint8_t* pixel = c.picture.Row(i) + 3 * j;
                QCOMPARE(int(pixel[2]), i);
                QCOMPARE(int(pixel[1]), j);
                QCOMPARE(int(pixel[0]), 0);
            }
        QCOMPARE(thread->JobState(KivSlotPlaneA), int(KivJobDone));
    }

    void slotsPostedTogetherCompleteInPriorityOrder()
    {
        // Posted before the thread starts, so no pass can fall between the posts.
        MakeThread();
        const KivPicture before = Gradient(30, 20);
        thread->PostPlane(KivSlotPlaneB, RgbPlane(50));
        thread->PostPlane(KivSlotPlaneA, RgbPlane(10));
        thread->PostLevelPreview(KivLevelRequest {}, before);
        thread->start(QThread::LowPriority);
        QTRY_COMPARE_WITH_TIMEOUT(completions.size(), std::size_t { 3 }, Patience);
        // Posted as B, A, Level, yet they complete as Level, A, B: the order comes from the slots,
        // not from the posts.
        QCOMPARE(completions[0].slot, int(KivSlotLevel));
        QCOMPARE(completions[1].slot, int(KivSlotPlaneA));
        QCOMPARE(completions[2].slot, int(KivSlotPlaneB));
        // One job a pass: the later slots still wait when the earlier one completes.
        QCOMPARE(completions[0].states[KivSlotPlaneA], int(KivJobRequested));
        QCOMPARE(completions[0].states[KivSlotPlaneB], int(KivJobRequested));
        QCOMPARE(completions[1].states[KivSlotPlaneB], int(KivJobRequested));
        // Identity levels give the Before image.
        QVERIFY(SamePixels(completions[0].picture, before));
        // Plane B's fixed value of 50 shows in byte 0 of its first pixel.
        QCOMPARE(int(completions[2].picture.Row(0)[0]), 50);
    }

    void repostDuringTheRunGivesOneCompletionWithTheNewest()
    {
        const KivPicture before = Gradient(40, 25);
        {
            // While gate is held the darkening job stays Running, and the repost only marks the
            // slot Requested. The single completion equals Before, so the newer identity request
            // won.
            std::unique_lock hold(gate); // keeps the first job at its start
            thread->PostLevelPreview(Darken(), before);
            QTRY_COMPARE_WITH_TIMEOUT(thread->JobState(KivSlotLevel), int(KivJobRunning), Patience);
            thread->PostLevelPreview(KivLevelRequest {}, before);
            QCOMPARE(thread->JobState(KivSlotLevel), int(KivJobRequested));
        }
        QTRY_COMPARE_WITH_TIMEOUT(completions.size(), std::size_t { 1 }, Patience);
        QVERIFY(SamePixels(completions[0].picture, before));
        // Passes go on; the stale run never reports.
        QTest::qWait(200);
        QCOMPARE(completions.size(), std::size_t { 1 });
    }

    void theBeforeImageMayChangeAtOnce()
    {
        auto before = std::make_unique<KivPicture>(Gradient(16, 16));
        const KivPicture original = *before;
        {
            // The picture is zeroed and freed while the job waits at gate; the result still equals
            // the original, so the post keeps its own copy.
            std::unique_lock hold(gate);
            thread->PostLevelPreview(KivLevelRequest {}, *before);
            std::memset(before->Data(), 0, before->ByteCount());
            before.reset();
        }
        QTRY_COMPARE_WITH_TIMEOUT(completions.size(), std::size_t { 1 }, Patience);
        QVERIFY(SamePixels(completions[0].picture, original));
    }

    void aHandlerMayPostAgain()
    {
        int posts = 0;
        // Replaces plane B's recorder. Posts 1 and 2 use fixed 100 and 200, and the third
        // completion stops the chain because ++posts < 3 is then false.
        thread->SetOnReady(KivSlotPlaneB, [&](const KivPicture& picture) {
            completions.push_back({ KivSlotPlaneB, true, 0, {}, picture });
            if (++posts < 3)
                thread->PostPlane(KivSlotPlaneB, RgbPlane(posts * 100));
        });
        thread->PostPlane(KivSlotPlaneB, RgbPlane(0));
        QTRY_COMPARE_WITH_TIMEOUT(completions.size(), std::size_t { 3 }, Patience);
        QCOMPARE(int(completions[2].picture.Row(0)[0]), 200);
    }

    void aFailedLevelJobDeliversAnEmptyPictureAndTheThreadGoesOn()
    {
        const KivPicture before = Gradient(10, 10);
        KivLevelRequest broken;
        for (int& level : broken.Levels)
            level = 0; // every level pair at black: no spline fits
        // The comment below names the reason the job fails; the test only relies on the empty
        // picture and on the next post still working.
        thread->PostLevelPreview(broken, before);
        QTRY_COMPARE_WITH_TIMEOUT(completions.size(), std::size_t { 1 }, Patience);
        QVERIFY(completions[0].picture.Empty());
        thread->PostLevelPreview(KivLevelRequest {}, before);
        QTRY_COMPARE_WITH_TIMEOUT(completions.size(), std::size_t { 2 }, Patience);
        QVERIFY(SamePixels(completions[1].picture, before));
    }

    void stopWhileAJobRuns()
    {
        std::atomic<bool> locked { false }, stopping { false };
        // Another thread keeps the job at its start until the stop has begun.
        std::thread holder([&] {
            std::lock_guard hold(gate);
            locked = true;
            while (!stopping)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
        // Posting only after the holder has the lock keeps the job from passing gate before it is
        // held.
        while (!locked)
            std::this_thread::yield();
        thread->PostLevelPreview(Darken(), Gradient(8, 8));
        QTRY_COMPARE_WITH_TIMEOUT(thread->JobState(KivSlotLevel), int(KivJobRunning), Patience);
        stopping = true;
        thread->Stop();
        holder.join();
        // After Stop, the thread is finished and Idle, the level slot is back to Idle, and serving
        // events delivers nothing.
        QVERIFY(thread->isFinished());
        QVERIFY(thread->Idle);
        QCOMPARE(thread->JobState(KivSlotLevel), int(KivJobIdle));
        QCoreApplication::processEvents();
        QVERIFY(completions.empty());
    }

    void stopWhileACompletionCallWaits()
    {
        thread->PostPlane(KivSlotPlaneA, RgbPlane(0));
        // No events are served here, so the thread ends its job and waits in its call.
        while (thread->JobState(KivSlotPlaneA) != KivJobDone)
            std::this_thread::yield();
        // Stop while the finished job's result waits for the UI thread; the processEvents below
        // proves it is dropped.
        thread->Stop();
        QVERIFY(thread->isFinished());
        QCoreApplication::processEvents();
        QVERIFY(completions.empty());
        // Destroying the stopped thread, and stopping it again, are harmless.
        thread->Stop();
        thread.reset();
    }

    void destroyingARunningThreadStopsIt()
    {
        thread->PostPlane(KivSlotPlaneA, RgbPlane(0));
        thread->PostPlane(KivSlotPlaneB, RgbPlane(1));
        // Destroying without Stop must end the thread and drop both pending results.
        thread.reset();
        QCoreApplication::processEvents();
        QVERIFY(completions.empty());
    }

    // The main window's own thread: a level preview takes Last render away.
    void lastRenderDoesNothingAfterALevelPreview()
    {
        // The form has its own CalcThread, so the test's thread is stopped.
        thread->Stop();
        // Not shown: painting would bring in Qt's own image threads, which ThreadSanitizer
        // cannot follow; the commands and the thread need no window on screen.
        auto form = std::make_unique<TMainForm>();
        auto picture = std::make_unique<KivPicture>(Gradient(24, 16));
        const KivPicture before = *picture;
        TMDIChild* document = form->NewDocument("a.bmp", std::move(picture), 0);
        form->Render2Click();
        // Render adds a result window, making two; Last render with the document current adds a
        // third.
        QCOMPARE(form->Workspace()->subWindowList().size(), 2);
        QVERIFY(form->LastRenderFit());
        form->SetCurrentDocument(document);
        form->Lastrender1Click();
        QCOMPARE(form->Workspace()->subWindowList().size(), 3);

        int previews = 0;
        // Replaces the form's level callback with a counter, so the form only sees that its thread
        // ran a level preview.
        form->CalcThread()->SetOnReady(KivSlotLevel, [&](const KivPicture&) { ++previews; });
        form->CalcThread()->PostLevelPreview(Darken(), before);
        QTRY_COMPARE_WITH_TIMEOUT(previews, 1, Patience);
        form->SetCurrentDocument(document);
        form->Lastrender1Click();
        // Last render now opens no window and no message box.
        QCOMPARE(form->Workspace()->subWindowList().size(), 3);
        QVERIFY(!QApplication::activeModalWidget());

        // The next Render brings it back.
        form->SetCurrentDocument(document);
        form->Render2Click();
        QCOMPARE(form->Workspace()->subWindowList().size(), 4);
        form->SetCurrentDocument(document);
        form->Lastrender1Click();
        QCOMPARE(form->Workspace()->subWindowList().size(), 5);
        form.reset();
    }
};

QTEST_MAIN(TestCalcThread)
#include "tst_calcthread.moc"
