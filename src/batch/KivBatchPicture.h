#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "batch/KivRenderMeta.h"
#include "engine/KivCorrection.h"

class KivFitted;

// One picture of a batch, corrected the same way by kivcolor-render and the window's Correct
// pictures, so that both give the same file for the same options.

struct KivBatchOptions {
    int bits = 8; // of the color cube: 8 or 6
    int quality = 90; // for the formats that take one
    int depth = 0; // of the result: 0 for the picture's own, 8 or 16
    KivRenderMetaOptions meta;
};

// The message of a correction the render cannot fit.
extern const char* const KivRenderFailedMessage;

// The correction fitted once, when a picture first needs it, and read by every picture at
// once; a fit that failed fails each of them the same way.
class KivSharedFit {
public:
    explicit KivSharedFit(KivCorrection correction)
        : correction_(std::move(correction))
    { }
    const KivFitted& Get();
    const KivCorrection& Correction() const { return correction_; }

private:
    const KivCorrection correction_;
    std::once_flag once_;
    std::shared_ptr<const KivFitted> fitted_;
    std::exception_ptr error_;
};

// A correction to run over pictures, or why it cannot be used (the whole message).
struct KivBatchCorrection {
    KivCorrection Correction;
    int CubeBits = 8; // a result picture's recipe says with which bits it was made
    std::string Problem;
};

// A correction from a file: a .kiv correction file, or a result picture's recipe, read here so that
// both programs take it alike.
KivBatchCorrection KivCorrectionFromFile(const std::string& fileName);
// Why a correction cannot run over pictures, named by `name` in the message; empty when it can.
// Past the pair limit the fit's time and memory grow far beyond a picture's (see the README).
std::string KivBatchCorrectionProblem(const KivCorrection& correction, const std::string& name);

enum class KivPictureOutcome { Written, Failed, Cancelled };

// One line of a picture's report, names as messages show them ("photo.jpg: file not found").
using KivBatchReport = std::function<void(const std::string& line)>;

// Loads, renders and writes one picture into output (its format by its name). Each reason a
// picture is refused, and each notice, goes to report. With cancel set before the result is
// written, nothing is written (a write under way ends whole: writers replace files by rename).
KivPictureOutcome KivCorrectBatchPicture(const std::string& input, const std::string& output, KivSharedFit& fit,
    const KivBatchOptions& options, long long& pixels, const KivBatchReport& report,
    const std::atomic<bool>* cancel = nullptr);
