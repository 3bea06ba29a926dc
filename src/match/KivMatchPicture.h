#pragma once
#include <string>
#include <vector>

#include "document/KivCorrectionFile.h"
#include "match/KivMatchFit.h"

class KivPicture;
class KivLabConverter;

constexpr int KivMatchPairsDefault = 24;
constexpr int KivMatchPairsMax = 64;

// ΔE2000 between two pictures, pixel by pixel.
struct KivDeltaStats {
    double Mean = 0;
    double P95 = 0; // 95th percentile, to 0.01
};

// The report measures at most about this many pixels (see KivMatchReportStep).
constexpr double KivMatchReportPixels = 1 << 20;
// 1 up to KivMatchReportPixels pixels; beyond, the report measures every step-th pixel of
// every step-th row, the smallest step that keeps within that many.
int KivMatchReportStep(int width, int height);

struct KivPictureMatch {
    // The five fixed pairs as the data set them, then the derived pairs.
    KivCorrection Correction;
    KivMatchAnchors Anchors;
    std::vector<KivMatchPair> Pairs;
    std::vector<long long> PairPixels; // pixels of each pair's group
    int Groups = 0;       // groups of similar colors large enough to use
    int Inconsistent = 0; // of those, left out: their pixels disagree in the reference
    KivAffine Matrix;     // the best 3 x 3 matrix plus offset (least squares over every pixel)
    KivDeltaStats Before; // the picture against the reference
    KivDeltaStats Render; // its render with the correction against the reference
    KivDeltaStats MatrixStats; // the matrix applied against the reference
    int ReportStep = 1;        // 1: every pixel measured; else one pixel of step x step
    double GroupsMs = 0, ChooseMs = 0, ReportMs = 0; // phase timings, for benchmarks
};

// Derives up to `pairs` pairs (1 .. KivMatchPairsMax) that carry the picture's colors to the
// reference's at the same places, and measures the result. Throws KivError with a message
// for the user when the pictures differ in size or the picture has too few distinct colors.
// threads: 0 for one per core.
KivPictureMatch KivMatchPicture(const KivPicture& source, const KivPicture& reference, int pairs,
    const KivLabConverter& lab, int threads = 0);


// The summary as plain text: groups, pairs, anchors, and the three ΔE lines.
std::string KivFormatPictureMatch(const KivPictureMatch& match);
