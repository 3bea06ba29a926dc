/*
 * Routes progress reports to one display: the window the UI installs, or a silent display that
 * only remembers the maximum. A thread-local flag sends threads that asked for quiet to the silent
 * display whatever is installed, and each KivProgress binds to its display when made, so Start and
 * Hide reach the same one.
 */
#include "base/KivProgress.h"

#include <atomic>
#include <cmath>

namespace {

// Work on other threads (a batch of pictures at once) reports here too, hence the atomic.
class SilentDisplay final : public KivProgressDisplay {
public:
    void Start(int maximum, const std::string&) override { maximum_.store(maximum, std::memory_order_relaxed); }
    void SetPosition(int) override {}
    int Maximum() const override { return maximum_.load(std::memory_order_relaxed); }
    void Hide() override {}

private:
    // The maximum is kept so that SetPercent and SetFraction still compute positions without a
    // window; it is 100 until the first Start.
    std::atomic<int> maximum_ { 100 };
};

SilentDisplay silentDisplay;
KivProgressDisplay* currentDisplay = &silentDisplay;
thread_local bool quietThread = false; // threads that must never reach the UI's display

KivProgressDisplay& Display() { return quietThread ? silentDisplay : *currentDisplay; }

} // namespace

void KivSetProgressDisplay(KivProgressDisplay* display)
{
    currentDisplay = display ? display : &silentDisplay;
}

KivProgressDisplay& KivCurrentProgressDisplay() { return Display(); }

// The display is chosen once: a display installed later, or the thread going quiet, does not
// redirect this operation.
KivProgress::KivProgress(int maximum, const std::string& caption)
    : display_(&Display())
{
    display_->Start(maximum, caption);
}

KivProgress::~KivProgress() { display_->Hide(); }

void KivProgress::SetPosition(int position) { display_->SetPosition(position); }

int KivProgress::Maximum() const { return display_->Maximum(); }

KivQuietProgress::KivQuietProgress()
    : was_(quietThread)
{
    // was_ lets a nested quiet scope restore the state of the outer one instead of clearing it.
    quietThread = true;
}

KivQuietProgress::~KivQuietProgress() { quietThread = was_; }

void KivSilenceProgressOnThisThread() { quietThread = true; }

// Through long long so maximum times percent cannot overflow int: maximum 250 at 33 percent gives
// 8250 / 100 = 82.
void KivProgress::SetPercent(int percent) { SetPosition(static_cast<int>(static_cast<long long>(Maximum()) * percent / 100)); }

void KivProgress::SetFraction(long double fraction)
{
    // Maximum 250 with fraction 0.5 gives position 125.
    SetPosition(static_cast<int>(std::floor(static_cast<long double>(Maximum()) * fraction)));
}
