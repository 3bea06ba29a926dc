// The chart correction's fits compared by leave-one-out: synthetic chart photos through
// cameras of different cross-talk, white balance, exposure and tone, some with a leaf over
// three patches or glare on one; mean ΔE2000 over all 24 patches, per fit.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../tests/core/MatchTestUtil.h"
#include "match/KivChartReference.h"
#include "match/KivMatchChart.h"
#include "match/KivMatchLab.h"

int main()
{
    const KivLabConverter lab;
    const KivChartReference chart = KivColorChecker24(lab);
    std::vector<std::array<double, 3>> colors;
    for (const KivChartPatch& p : chart.Patches)
        colors.push_back({ p.Rgb[0], p.Rgb[1], p.Rgb[2] });

    // A synthetic shot plus two damages applied after it is drawn: a leaf painted over it, or a
    // square of glare.
    struct Photo {
        std::string what;
        kivtest::ChartShot shot;
        bool leaf = false, glare = false;
    };
    std::vector<Photo> photos;
    // Three cameras' channel cross-talk; every row of every matrix sums to 1, so greys keep their
    // balance. The third has negative terms, a camera that separates the channels more than it
    // mixes them.
    const double crossTalk[3][3][3] = {
        { { 0.82, 0.14, 0.04 }, { 0.07, 0.84, 0.09 }, { 0.03, 0.13, 0.84 } },
        { { 0.70, 0.25, 0.05 }, { 0.15, 0.70, 0.15 }, { 0.05, 0.30, 0.65 } },
        { { 1.10, -0.08, -0.02 }, { -0.05, 1.08, -0.03 }, { 0.00, -0.10, 1.10 } },
    };
    const double gains[3][3] = { { 1.12, 1.0, 0.86 }, { 0.8, 1.0, 1.3 }, { 1.5, 1.0, 0.55 } };
    const double exposures[3] = { 0.8, 0.45, 1.1 };
    // Nine photos, each camera under each white balance; (m + g) % 3 gives every exposure to three
    // photos, one per camera and one per white balance, and noise grows with the camera index (2,
    // 3, 4).
    for (int m = 0; m < 3; ++m)
        for (int g = 0; g < 3; ++g) {
            Photo photo;
            photo.what = "camera " + std::to_string(m) + ", white balance " + std::to_string(g);
            std::copy(&crossTalk[m][0][0], &crossTalk[m][0][0] + 9, &photo.shot.Cam.Matrix[0][0]);
            std::copy(gains[g], gains[g] + 3, photo.shot.Cam.Gains);
            photo.shot.Cam.Exposure = exposures[(m + g) % 3];
            photo.shot.Noise = 2 + m;
            photos.push_back(photo);
        }
    // photos[0] is camera 0 with white balance 0; photos[4] (index 3 m + g) is camera 1 with white
    // balance 1, the two photos damaged here.
    photos.push_back(photos[0]);
    photos.back().what = "camera 0 with a leaf";
    photos.back().leaf = true;
    photos.push_back(photos[4]);
    photos.back().what = "camera 1 with glare on a patch";
    photos.back().glare = true;

    struct Fit {
        const char* what;
        KivChartFit fit;
    };
    // Five fits, each made from the three flags of KivChartFit; the last is the one whose result
    // also feeds chosen, the choice the printout names the program's.
    const Fit fits[] = {
        { "spline, anchors from the patches near each corner", { false, false, false } },
        { "spline, anchors from the matrix of all patches", { true, false, false } },
        { "matrix anchors + matrix guides between the patches", { true, true, false } },
        { "matrix anchors + guides + disagreeing patches left out", { true, true, true } },
        { "matrix anchors + disagreeing patches left out", { true, false, true } },
    };
    // after holds one mean per fit and photo; before, matrix and chosen one per photo.
    std::vector<double> before(photos.size()), matrix(photos.size()), chosen(photos.size());
    std::vector<std::vector<double>> after(std::size(fits), std::vector<double>(photos.size()));
    for (std::size_t i = 0; i < photos.size(); ++i) {
        // 360 × 240 with the shot's default corners, unscaled.
        KivPicture picture = kivtest::MakeChartPhoto(360, 240, colors, photos[i].shot);
        if (photos[i].leaf)
            kivtest::PaintLeaf(picture, photos[i].shot);
        KivPointD corners[4];
        for (int k = 0; k < 4; ++k)
            corners[k] = { photos[i].shot.CornerX[k], photos[i].shot.CornerY[k] };
        const KivChartGeometry geometry(corners, 4, 6, 360, 240);
        // A 29 × 29 square (centre − 14 to centre + 14 on each axis) of one light color, drawn
        // before matching so every fit sees it.
        if (photos[i].glare) { // a reflection of one color over the whole of "moderate red"
            const KivPointD centre = geometry.Center(1, 2);
            const double white[3] = { 230, 226, 220 };
            for (int y = static_cast<int>(centre.Y) - 14; y <= centre.Y + 14; ++y)
                for (int x = static_cast<int>(centre.X) - 14; x <= centre.X + 14; ++x)
                    kivtest::PutPixel(picture, x, y, white);
        }
        for (std::size_t f = 0; f < std::size(fits); ++f) {
            const KivChartMatch match = KivMatchChart(picture, geometry, chart, KivChartSizeDefault, lab, fits[f].fit);
            after[f][i] = match.MeanAfter;
            if (f + 1 == std::size(fits))
                chosen[i] = match.UsesMatrix ? match.MeanMatrix : match.MeanAfter;
            // before and matrix are written on every fit and keep the values from the last one.
            before[i] = match.MeanBefore;
            matrix[i] = match.MeanMatrix;
        }
    }
    std::printf("%-40s %7s %7s", "photo", "before", "matrix");
    for (std::size_t f = 0; f < std::size(fits); ++f)
        std::printf("   fit %zu", f + 1);
    std::printf("\n");
    // Slot 0 is before, slot 1 the matrix and slot 2 + f fit f; worst starts at -infinity so the
    // first photo always sets it.
    double sums[8] = {}, worst[8] = { -INFINITY, -INFINITY, -INFINITY, -INFINITY, -INFINITY, -INFINITY, -INFINITY, -INFINITY };
    for (std::size_t i = 0; i < photos.size(); ++i) {
        std::printf("%-40s %7.2f %7.2f", photos[i].what.c_str(), before[i], matrix[i]);
        sums[0] += before[i];
        sums[1] += matrix[i];
        // Worst is the largest rise over the uncorrected error; a positive value means some photo
        // came out worse than no correction, e.g. before 3.00 and after 3.40 gives +0.40.
        worst[1] = std::max(worst[1], matrix[i] - before[i]);
        for (std::size_t f = 0; f < std::size(fits); ++f) {
            std::printf(" %7.2f", after[f][i]);
            sums[2 + f] += after[f][i];
            worst[2 + f] = std::max(worst[2 + f], after[f][i] - before[i]);
        }
        std::printf("\n");
    }
    // Means over the eleven photos: nine cameras and white balances plus the two damaged ones.
    const double n = static_cast<double>(photos.size());
    std::printf("%-40s %7.2f %7.2f", "mean", sums[0] / n, sums[1] / n);
    for (std::size_t f = 0; f < std::size(fits); ++f)
        std::printf(" %7.2f", sums[2 + f] / n);
    std::printf("\n");
    for (std::size_t f = 0; f < std::size(fits); ++f)
        std::printf("fit %zu: %s; worst against before %+.2f\n", f + 1, fits[f].what, worst[2 + f]);
    std::printf("matrix: worst against before %+.2f\n", worst[1]);
    // The same summary for the program's choice, the last fit or the matrix, photo by photo.
    double sum = 0, worstChosen = -INFINITY;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        sum += chosen[i];
        worstChosen = std::max(worstChosen, chosen[i] - before[i]);
    }
    std::printf("fit %zu or the matrix, the better by leave-one-out (the program's choice): mean %.2f, worst against "
                "before %+.2f\n", std::size(fits), sum / n, worstChosen);
    return 0;
}
