#pragma once
#include <functional>
#include <string>

// The one progress window of the run, as the core sees it. The UI implements it;
// without a display (tests, the command-line program) a silent one keeps the numbers.
class KivProgressDisplay {
public:
    virtual ~KivProgressDisplay() = default;
    // Centre over the main window, set caption, position 0 and maximum, show, repaint now.
    virtual void Start(int maximum, const std::string& caption) = 0;
    // Set the bar's position and repaint it now.
    virtual void SetPosition(int position) = 0;
    virtual int Maximum() const = 0;
    virtual void Hide() = 0;
};

// Installs the display used by every KivProgress (nullptr: the silent one).
// Called on the UI thread before any long operation runs.
void KivSetProgressDisplay(KivProgressDisplay* display);
KivProgressDisplay& KivCurrentProgressDisplay();
// Work on a thread of its own (a batch of pictures beside the window) reports nowhere: the
// calling thread's KivProgress stays silent, whatever display the UI thread has installed.
void KivSilenceProgressOnThisThread();

// One long operation of the UI thread: making it shows the window, destroying it hides it.
class KivProgress {
public:
    KivProgress(int maximum, const std::string& caption);
    ~KivProgress();
    KivProgress(const KivProgress&) = delete;
    KivProgress& operator=(const KivProgress&) = delete;

    void SetPosition(int position);
    int Maximum() const;
    // A loader's percentage: maximum * percent / 100, truncating.
    void SetPercent(int percent);
    // A fraction f in [0, 1): the largest integer not above maximum * f.
    void SetFraction(long double fraction);

private:
    KivProgressDisplay* display_;
};

// While one lives, every KivProgress made on its thread is silent: for work that runs beside
// the UI thread (live correction, batches) and must not drive the one progress window.
class KivQuietProgress {
public:
    KivQuietProgress();
    ~KivQuietProgress();
    KivQuietProgress(const KivQuietProgress&) = delete;
    KivQuietProgress& operator=(const KivQuietProgress&) = delete;

private:
    bool was_;
};

// Receives the fraction done (0 to below 1) after each output row of a reduction.
using KivFractionCallback = std::function<void(long double)>;
