#pragma once
#include <vector>

#include "document/KivCorrectionFile.h"
#include "engine/KivRender.h"
#include "levels/KivLevelPairs.h"

// A pair of real-valued colors (red, green, blue, 0 .. 255), as a match measures it
// before it becomes a pair of whole numbers.
struct KivMatchPair {
    double Source[3] = {};
    double Dest[3] = {};
    double Weight = 1;
};

// A correction fitted as the render fits it, on an engine of its own (so the program's
// render engine and its last render stay as they are), evaluated at any color.
class KivFittedCorrection {
public:
    // Throws KivRenderFitError or KivError as the render does.
    explicit KivFittedCorrection(const KivCorrection& correction);
    // The render's output O of each channel before its rounding to a byte, limited to
    // 0 .. 255; rgb and out red, green, blue.
    void Apply(const double rgb[3], double out[3]) const;
    KivRender& Engine() { return engine_; }

private:
    KivRender engine_;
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

// Where the pairs show that the ends of a channel map elsewhere, the level settings that
// say so, as the Level command writes them into the five fixed pairs: per channel, a
// straight line through the darkest (brightest) pairs, followed to 0 (255). When it
// arrives above 0 (below 255) by more than a few levels, OutMin (OutMax) takes its value;
// when it reaches 0 (255) before the end, Min (Max) is the source where it does. Ends the
// data do not reach clearly, or follow too loosely, keep their identity values.
KivLevelSettings KivMatchLevels(const std::vector<KivMatchPair>& pairs);

// A correction of gammas 1: the five fixed pairs as the levels set them, then one pair per
// match pair with its colors rounded.
KivCorrection KivMatchCorrection(const KivLevelSettings& levels, const std::vector<KivMatchPair>& pairs);
