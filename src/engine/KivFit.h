#pragma once
#include <array>
#include <memory>
#include <string>

#include "base/KivError.h"
#include "engine/KivCorrection.h"
#include "engine/KivRender.h"

class KivPoints;

// A correction fitted: spline i gives byte i of an output pixel (0 blue, 1 green, 2 red);
// gammas red, green, blue. It never changes once made, and evaluating it writes nothing,
// so one fit may be read by any number of threads at once without a lock.
class KivFitted {
public:
    KivFitted(std::array<KivThinPlateSpline, 3> splines, std::array<long double, 3> gammas)
        : Splines(std::move(splines))
        , Gammas(gammas)
    { }

    const std::array<KivThinPlateSpline, 3> Splines;
    const std::array<long double, 3> Gammas;
};

// A correction whose pairs give no fit. Cause() says why in the user's terms, as a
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

// Fits the usable pairs of a correction with its gammas, as every render does. Throws
// KivRenderFitError when the pairs give no fit (two equal sources, fewer than five usable
// pairs, more than KivMaxUsablePairs, a failed spline), KivError "Render/Out of memory".
std::shared_ptr<const KivFitted> KivFit(const KivCorrection& correction);

// Three splines through the same points, with the values of red, green and blue (targets
// under the gammas); null when one of them cannot be fitted.
std::shared_ptr<const KivFitted> KivFitSplines(
    const KivMatrix& points, const KivVector values[3], const std::array<long double, 3>& gammas);

// Pairs the fit uses: every component of the source set, and of a two-color pair's
// destination too. Above KivMaxUsablePairs a fit is refused (KivRenderFitError): its time
// grows with the cube of the count (about 2 s for 500 pairs, 17 s for 1,000, 140 s for
// 2,000) and its memory with the square.
bool KivPairUsable(const KivCorrectionPair& pair);
int KivUsablePairCount(const KivCorrection& correction);
int KivUsablePairCount(const KivPoints& pairs);
constexpr int KivMaxUsablePairs = 500;
