// Live correction: the document's picture shown through its current pairs and gammas, computed beside
// the UI thread, newest change first.
#include <QLabel>
#include <QMetaObject>
#include <QStatusBar>

#include "document/qt/ChildWin.h"
#include "document/qt/DocumentModel.h"
#include "picture/KivPictureBitmap.h"

void TMDIChild::SetPickArmed(bool armed)
{
    PickArmed = armed;
    if (ImageShow)
        ImageShow->SetLivePaused(armed);
}

void TMDIChild::SetLiveCorrection(bool on)
{
    if (on == LiveOn)
        return;
    LiveOn = on;
    if (!on) {
        Live.reset(); // waits for a frame being made; none is delivered
        ++LiveRequested;
        if (ImageShow)
            ImageShow->SetLive(nullptr);
        LiveFailed(LiveRequested, {});
        ShowWhichPicture();
        return;
    }
    RequestLive();
}

void TMDIChild::SetTrialCorrection(const KivCorrection* correction)
{
    if (correction && Trial && *correction == *Trial)
        return;
    if (!correction && !Trial)
        return;
    Trial = correction ? std::make_unique<KivCorrection>(*correction) : nullptr;
    RequestLive();
}

bool TMDIChild::LiveSettled() const
{
    if (!LiveOn || !ImageShow)
        return true;
    if (!LiveFailureText.isEmpty())
        return !Live || Live->Idle();
    const auto& frame = ImageShow->Live();
    return frame && frame->Exact && frame->Generation == LiveRequested && frame->Level == ImageShow->ShownLevel();
}

KivLiveTimes TMDIChild::LiveTimes() const { return Live ? Live->Times() : KivLiveTimes {}; }

void TMDIChild::RequestLive()
{
    if (!LiveOn || !ImageShow)
        return;
    if (!Live) {
        // Frames come on the worker's thread; they are shown on ours, unless this window went meanwhile.
        Live = std::make_unique<KivLiveCorrection>(
            [this](std::shared_ptr<const KivLiveFrame> frame) {
                QMetaObject::invokeMethod(
                    this, [this, frame] { LiveFrameArrived(frame); }, Qt::QueuedConnection);
            },
            [this](long long generation, const std::string& reason) {
                QMetaObject::invokeMethod(
                    this, [this, generation, text = QString::fromStdString(reason)] { LiveFailed(generation, text); },
                    Qt::QueuedConnection);
            });
        ImageShow->OnLiveLevel = [this](int level) {
            // Asked from every paint until the frame comes: one request for each level. It goes out once
            // the paint is over.
            if (level == LiveLevelRequested)
                return;
            LiveLevelRequested = level;
            QMetaObject::invokeMethod(this, [this] { RequestLive(); }, Qt::QueuedConnection);
        };
    }
    KivLiveRequest request;
    request.Generation = ++LiveRequested;
    request.Correction = Trial ? *Trial : Document().Correction();
    request.Pyramid = ImageShow->Pyramid;
    request.Level = LiveLevelRequested = ImageShow->ShownLevel();
    request.Pyramid->EnsureLevel(request.Level);
    const KivViewRect visible = ImageShow->ShownLevelRect();
    request.Left = visible.Left;
    request.Top = visible.Top;
    request.Right = visible.Right;
    request.Bottom = visible.Bottom;
    request.Thumbnail = ImageShow->Thumbnail;
    Live->Post(std::move(request));
}

void TMDIChild::LiveFrameArrived(const std::shared_ptr<const KivLiveFrame>& frame)
{
    // A frame of a pair list that is no longer current is never shown.
    if (!LiveOn || !ImageShow || frame->Generation != LiveRequested)
        return;
    if (!LiveFailureText.isEmpty())
        LiveFailed(LiveRequested, {});
    ImageShow->SetLive(frame);
    ShowWhichPicture();
}

void TMDIChild::LiveFailed(long long generation, const QString& reason)
{
    if (generation != LiveRequested)
        return;
    LiveFailureText = reason;
    if (!reason.isEmpty() && ImageShow) {
        ImageShow->SetLive(nullptr);
        ShowWhichPicture();
    }
    if (!LiveLabel) {
        if (reason.isEmpty())
            return;
        LiveLabel = new QLabel(StatusBar1);
        LiveLabel->setObjectName("LiveLabel");
        StatusBar1->addWidget(LiveLabel, 1);
    }
    LiveLabel->setText(reason.isEmpty() ? QString() : "Live correction: " + reason);
    LiveLabel->setVisible(!reason.isEmpty());
}
