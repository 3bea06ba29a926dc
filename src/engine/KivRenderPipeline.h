#pragma once
#include <memory>

#include "picture/KivPicture.h"
#include "base/KivError.h"
#include "base/KivMatrix.h"
#include "engine/KivRender.h"

class KivPoints;
struct KivPoint;

// Optional knobs and phase timings of one render, for tests and benchmarks.
struct KivRenderStats {
    int Threads = 0; // in: threads to use, 0 for one per core
    // out: milliseconds of the phases, the cells evaluated and the threads used
    double FitMs = 0;
    double CubeMs = 0;
    double MarkMs = 0;
    double EvaluateMs = 0;
    double MapMs = 0;
    long long Cells = 0;
    int ThreadsUsed = 0;
};

// A render whose pairs give no correction. Cause() says why in the user's terms, as a
// full sentence for a second line under the rendering error.
class KivRenderFitError : public KivError {
public:
    KivRenderFitError(const std::string& text, const std::string& cause)
        : KivError(text)
        , cause_(cause)
    { }
    const std::string& Cause() const { return cause_; }

private:
    std::string cause_;
};

// Renders the picture under the pixel-matrix view through the pairs (or, with no
// pairs, the splines and gammas of the last completed render) with a color cube of
// 2^bits cells per channel. Returns the new picture, or null for "Last render"
// before any completed render. Throws KivError when the render fails, a
// KivRenderFitError when the pairs cannot be fitted.
std::unique_ptr<KivPicture> KivRenderPicture(KivRender& engine, KivMatrix& picture, const KivPoints* pairs,
    long double gammaR, long double gammaG, long double gammaB, int bits, KivRenderStats* stats = nullptr);

// Pairs the render fits: every component of the source set, and of a two-color pair's
// destination too. Above KivMaxUsablePairs a fit is refused (KivRenderFitError): its time
// grows with the cube of the count (about 2 s for 500 pairs, 17 s for 1,000, 140 s for
// 2,000) and its memory with the square.
bool KivPairUsable(const KivPoint& pair);
int KivUsablePairCount(const KivPoints& pairs);
constexpr int KivMaxUsablePairs = 500;

// As KivRenderPicture, with the result written over the picture's own bytes: for callers
// that no longer need the source, saving a second picture's memory. False for "Last
// render" before any completed render, the picture then unchanged.
bool KivRenderPictureInPlace(KivRender& engine, KivPicture& picture, const KivPoints* pairs, long double gammaR,
    long double gammaG, long double gammaB, int bits, KivRenderStats* stats = nullptr);

// Fits the engine's splines and sets its gammas from the usable pairs, as a render with
// a pair list does before it evaluates. Throws KivError when the fit fails.
void KivRenderFit(
    KivRender& engine, const KivPoints& pairs, long double gammaR, long double gammaG, long double gammaB);
