#pragma once
#include <vector>

class KivPoints;

// The anchors black, red, green, blue and white lead every pair list.
constexpr int KivAnchorCount = 5;

// A correction as numbers: the three gammas and the pair list, the first five pairs
// being the anchors. What a fit is made from and what a correction file holds.
struct KivCorrectionPair {
    int Source[3] = { -1, -1, -1 }; // red, green, blue
    int Dest[3] = { -1, -1, -1 };
    bool TwoColors = true;
    bool operator==(const KivCorrectionPair&) const = default;
};

struct KivCorrection {
    long double Gammas[3] = { 1, 1, 1 }; // red, green, blue
    std::vector<KivCorrectionPair> Pairs;

    // Replaces the list's pairs: the five anchors take the first five pairs, the rest
    // are added behind them. Selects no pair at the end.
    void ApplyTo(KivPoints& points) const;
    static KivCorrection FromPoints(
        const KivPoints& points, long double gammaR, long double gammaG, long double gammaB);
    bool operator==(const KivCorrection&) const = default;
};
