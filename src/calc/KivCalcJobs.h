#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "colorspace/KivColorPlane.h"
#include "levels/KivLevelPairs.h"
#include "picture/KivPicture.h"

class KivColor;
class KivRenderChannelOutput;
class KivExactByteMemo;

// The jobs of the calculation thread and their three slots, without a toolkit: the Qt
// thread (calc/qt/Thread.h) runs passes and routes completions into the UI thread.

// Slots in their order of priority.
enum KivCalcSlot { KivSlotLevel = 0, KivSlotPlaneA = 1, KivSlotPlaneB = 2, KivSlotCount = 3 };

// Job states.
enum KivJobState { KivJobIdle = 0, KivJobRequested = 1, KivJobRunning = 2, KivJobDone = 3 };


class KivFitted;

// The five level pairs fitted as the level preview fits them; null when they give no fit.
std::shared_ptr<const KivFitted> KivFitLevels(const KivLevelRequest& request);

// The level preview through the render's q, T and O: the five level pairs fitted into a
// correction of its own, every pixel of source evaluated into result (sized like
// source). Returns false, with result emptied, when a fit or an evaluation fails.
bool KivLevelPreviewJob(const KivPicture& source, KivPicture& result, const KivLevelRequest& request);

// The same job keeping from one run to the next what depends on the gammas alone, which
// stay unchanged while a level marker is dragged. The calculation thread keeps one.
class KivLevelPreviewWork {
public:
    KivLevelPreviewWork();
    ~KivLevelPreviewWork();
    bool Run(const KivPicture& source, KivPicture& result, const KivLevelRequest& request);

private:
    long double gammas_[3] = {};
    std::unique_ptr<KivRenderChannelOutput> outputs_[3]; // blue, green, red
    std::unique_ptr<KivExactByteMemo> memos_[3]; // their exact bytes, kept while the gamma stays
};

// The 256 x 256 gradient plane: row i along the first free channel, column j along
// the second; a conversion that faults gives a black pixel.
void KivGradientPlaneJob(const KivColor& space, const KivPlaneRequest& request, KivPicture& result);
