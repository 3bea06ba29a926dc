// Finding a chart in a photo without clicks, and the corner order read from its colors.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ChartTestUtil.h"
#include "MatchTestUtil.h"
#include "match/KivChartReference.h"
#include "match/KivFindChart.h"
#include "match/KivMatchChart.h"
#include "match/KivMatchLab.h"
#include "picture/KivPicture.h"

namespace {

using namespace kivtest;

// A 4 x 6 chart centred at (x, y), `width` pixels from the first column's centre to the
// last's, turned by `degrees` (clockwise on the picture), its right side `tilt` times
// taller than its left as a chart seen at an angle.
ChartShot Placed(double x, double y, double width, double degrees, double tilt = 0)
{
    ChartShot shot;
    const double p = width / 5;
    const double local[4][2] = { { -2.5 * p, -1.5 * p }, { 2.5 * p, -1.5 * p }, { 2.5 * p, 1.5 * p }, { -2.5 * p, 1.5 * p } };
    const double a = degrees * 3.14159265358979 / 180;
    for (int i = 0; i < 4; ++i) {
        const double u = local[i][0], v = local[i][1] * (1 + tilt * local[i][0] / (2.5 * p));
        shot.CornerX[i] = x + u * std::cos(a) - v * std::sin(a);
        shot.CornerY[i] = y + u * std::sin(a) + v * std::cos(a);
    }
    return shot;
}

struct Scene {
    const char* what;
    int width, height;
    ChartShot shot;
    bool leaf = false; // a green leaf over three patches
};

// Synthetic photos of the chart: any turn, perspective, casts, blur, noise, a leaf over
// some patches, a chart of about 1 % of the frame, one running off the picture. Each is
// found with its corner patches' centres within a quarter of a pitch, in the chart's order.
TEST(MatchFind, ChartIsFoundWithoutClicks)
{
    const KivChartReference chart = KivColorChecker24(Lab());
    std::vector<Scene> scenes = {
        { "upright", 360, 240, ChartShot() },
        { "turned a quarter", 260, 340, Placed(130, 170, 150, 90) },
        { "upside down", 360, 260, Placed(180, 130, 200, 180) },
        { "three quarters, in perspective", 280, 340, Placed(140, 170, 170, 270, 0.25) },
        { "turned 30 degrees", 360, 300, Placed(180, 150, 190, 30) },
        { "strong perspective", 360, 260, Placed(170, 130, 220, -8, 0.45) },
        { "warm cast, dark", 320, 240, Placed(160, 120, 180, 4) },
        { "blurred", 320, 240, Placed(160, 120, 180, -3) },
        { "noisy", 320, 240, Placed(160, 120, 180, 12) },
        { "a leaf over three patches", 320, 240, Placed(160, 120, 200, 2), true },
        { "about 1 % of the frame", 800, 600, Placed(520, 210, 64, 20) },
        { "running off the picture", 320, 240, Placed(120, 120, 220, 0) },
    };
    scenes[6].shot.Cam.Gains[0] = 1.5;
    scenes[6].shot.Cam.Gains[2] = 0.55;
    scenes[6].shot.Cam.Exposure = 0.45;
    scenes[7].shot.Blur = 4;
    scenes[8].shot.Noise = 7;
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.what);
        KivPicture photo = MakeChartPhoto(scene.width, scene.height, Colors(chart), scene.shot);
        if (scene.leaf)
            PaintLeaf(photo, scene.shot);
        const KivChartFound found = KivFindChart(photo, chart);
        EXPECT_TRUE(found.Found) << found.Problem;
        if (!found.Found)
            continue;
        const double pitch = std::hypot(scene.shot.CornerX[1] - scene.shot.CornerX[0], scene.shot.CornerY[1] - scene.shot.CornerY[0]) / 5;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(found.Corners[i].X, scene.shot.CornerX[i], pitch / 4) << i;
            EXPECT_NEAR(found.Corners[i].Y, scene.shot.CornerY[i], pitch / 4) << i;
        }
    }
}

// The chart among other things: a scene of smooth colors and a grid of tiles of other
// colors. The chart's colors tell which grid is the chart.
TEST(MatchFind, ChartIsToldFromAnotherGridByItsColors)
{
    const KivChartReference chart = KivColorChecker24(Lab());
    const ChartShot shot = Placed(330, 170, 150, -10, 0.1);
    const KivPicture photo = MakeChartPhoto(480, 320, Colors(chart), shot);
    KivPicture scene = MakeScene(480, 320);
    const SquareToQuad warp(shot.CornerX, shot.CornerY);
    for (int y = 0; y < scene.Height(); ++y)
        for (int x = 0; x < scene.Width(); ++x) {
            double u, v;
            warp.Unmap(x, y, u, v);
            if (u * 5 > -0.8 && u * 5 < 5.8 && v * 3 > -0.8 && v * 3 < 3.8) // the chart and its frame
                std::copy(photo.Row(y) + 3 * x, photo.Row(y) + 3 * x + 3, scene.Row(y) + 3 * x);
        }
    // Tiles of 18 pixels on a 22-pixel pitch, 5 x 5, in saturated colors.
    for (int ty = 0; ty < 5; ++ty)
        for (int tx = 0; tx < 5; ++tx) {
            const double color[3] = { double((tx * 97 + ty * 31) % 256), double((tx * 53 + ty * 151) % 256),
                double((tx * 191 + ty * 71) % 256) };
            for (int y = 0; y < 18; ++y)
                for (int x = 0; x < 18; ++x)
                    PutPixel(scene, 20 + tx * 22 + x, 40 + ty * 22 + y, color);
        }
    const KivChartFound found = KivFindChart(scene, chart);
    ASSERT_TRUE(found.Found) << found.Problem;
    const double pitch = 150.0 / 5;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(found.Corners[i].X, shot.CornerX[i], pitch / 4) << i;
        EXPECT_NEAR(found.Corners[i].Y, shot.CornerY[i], pitch / 4) << i;
    }
}

// Pictures without the chart: nothing is found, and the reason says so.
TEST(MatchFind, NoChartIsFoundWhereThereIsNone)
{
    const KivChartReference chart = KivColorChecker24(Lab());
    const KivPicture flat(200, 150);
    // A grid of patches of the wrong colors: grays in random order.
    std::vector<std::array<double, 3>> grays;
    for (int i = 0; i < 24; ++i) {
        const double v = 40 + (i * 97 % 24) * 8;
        grays.push_back({ v, v, v });
    }
    const KivPicture wrong = MakeChartPhoto(360, 240, grays, ChartShot());
    for (const KivPicture* picture : { &flat, &wrong }) {
        const KivChartFound found = KivFindChart(*picture, chart);
        EXPECT_FALSE(found.Found);
        EXPECT_NE(found.Problem.find("No chart was found in the picture"), std::string::npos) << found.Problem;
    }
}

// The corner order read from the colors: any of the eight orders round the chart is put
// right; corners on a picture without the chart's colors are refused with the reason.
TEST(MatchFind, CornerOrderComesFromTheColors)
{
    const KivChartReference chart = KivColorChecker24(Lab());
    const ChartShot shot;
    const KivPicture photo = MakeChartPhoto(360, 240, Colors(chart), shot);
    for (int order = 0; order < 8; ++order) {
        SCOPED_TRACE(order);
        KivPointD given[4];
        for (int i = 0; i < 4; ++i) {
            const int k = order < 4 ? (order + i) % 4 : (order - i + 4) % 4;
            given[i] = { shot.CornerX[k], shot.CornerY[k] };
        }
        const KivChartOrientation orientation = KivOrientChart(photo, given, chart, KivChartSizeDefault);
        EXPECT_TRUE(orientation.Problem.empty()) << orientation.Problem;
        EXPECT_EQ(orientation.Reordered, order != 0);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(orientation.Corners[i].X, shot.CornerX[i]);
            EXPECT_EQ(orientation.Corners[i].Y, shot.CornerY[i]);
        }
    }
    std::vector<std::array<double, 3>> grays;
    for (int i = 0; i < 24; ++i)
        grays.push_back({ 128.0 + (i % 2) * 4, 128, 128 });
    const KivPicture gray = MakeChartPhoto(360, 240, grays, shot);
    KivPointD corners[4];
    for (int i = 0; i < 4; ++i)
        corners[i] = { shot.CornerX[i], shot.CornerY[i] };
    const KivChartOrientation refused = KivOrientChart(gray, corners, chart, KivChartSizeDefault);
    EXPECT_NE(refused.Problem.find("do not match the chart's colors"), std::string::npos) << refused.Problem;
}

} // namespace
