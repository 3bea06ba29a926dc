#pragma once
#include <memory>
#include <string>
#include <vector>

#include "document/KivCorrectionFile.h"
#include "engine/KivFit.h"

class KivPoints;

// A pair of real-valued colors (red, green, blue, 0 .. 255), as a match measures it
// before it becomes a pair of whole numbers.
struct KivMatchPair {
    double Source[3] = {};
    double Dest[3] = {};
    double Weight = 1;
};

// A correction fitted as the render fits it, evaluated at any color.
class KivFittedCorrection {
public:
    // Throws KivRenderFitError or KivError as the render does.
    explicit KivFittedCorrection(const KivCorrection& correction);
    // The render's output O of each channel before its rounding to a byte, limited to
    // 0 .. 255; rgb and out red, green, blue.
    void Apply(const double rgb[3], double out[3]) const;
    const KivFitted& Fitted() const { return *fitted_; }

private:
    std::shared_ptr<const KivFitted> fitted_;
};

// A 3 x 3 matrix plus offset: out_c = M[c][0] r + M[c][1] g + M[c][2] b + M[c][3].
struct KivAffine {
    double M[3][4] = {};
    void Apply(const double rgb[3], double out[3]) const; // limited to 0 .. 255
};

// The normal equations of a weighted least-squares affine fit, summed pair by pair.
struct KivAffineSums {
    double XtX[4][4] = {};
    double XtY[4][3] = {};
    double Count = 0;
    void Add(const double source[3], const double dest[3], double weight = 1);
    void Add(const KivAffineSums& other);
};

// Solves through the engine's solvers. Throws KivError "Match/Matrix" when the sources
// do not span the color space (fewer than four independent colors).
KivAffine KivSolveAffine(const KivAffineSums& sums);
KivAffine KivFitAffine(const std::vector<KivMatchPair>& pairs);

// The five fixed pairs as the data set them: black, red, green, blue and white (the corners
// of the color cube) keep their sources; each one's destination is where a 3 x 3 matrix plus
// offset fitted to the pairs, weighted by their nearness to that corner, carries it. Where
// that lies within a few levels of the corner itself, or no such fit exists, the anchor
// stays a plain pair as the Level command leaves an unchanged level.
struct KivMatchAnchors {
    int Dest[5][3] = { { 0, 0, 0 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 } };
    bool Moved[5] = {};
};
KivMatchAnchors KivFindAnchors(const std::vector<KivMatchPair>& pairs);
// The same where one matrix of all the pairs carries the corners: where the pairs give no
// evidence of their own (a chart has no patch near pure red or white), a smooth model keeps
// white white-ish rather than following the last few pairs beyond their range.
KivMatchAnchors KivMatrixAnchors(const KivAffine& affine);

// A correction of gammas 1: the five fixed pairs as the anchors say, then one pair per
// match pair with its colors rounded.
KivCorrection KivMatchCorrection(const KivMatchAnchors& anchors, const std::vector<KivMatchPair>& pairs);

// "black 0 0 0 -> 6 6 6, red kept, ...": the anchors as the data set them.
std::string KivFormatAnchors(const KivMatchAnchors& anchors);

// "Add pairs": sets the destinations of the anchors the match moved (the others keep what the
// list holds, a level set by hand among them) and appends the match's own pairs, those behind
// the five fixed ones of its correction, behind the list's pairs. Selects no pair. The list's
// OnCountChange is left to the caller, once.
void KivAppendMatch(KivPoints& points, const KivMatchAnchors& anchors, const KivCorrection& correction);
