/*
 * Tests KivProgress against a RecordingDisplay, which SetUp installs and TearDown removes. The
 * tests check the caption shown, the positions sent for percentages and fractions, and that
 * destroying a progress hides the display even after a second progress restarted it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/KivProgress.h"
#include "RecordingDisplay.h"

namespace {

using kivtest::RecordingDisplay;

struct ProgressTest : ::testing::Test {
    void SetUp() override { KivSetProgressDisplay(&display); }
    void TearDown() override { KivSetProgressDisplay(nullptr); }
    RecordingDisplay display;
};

TEST_F(ProgressTest, LoaderPercentagesTruncateProductFirst)
{
    KivProgress progress(256, "Opening JPEG file");
    EXPECT_TRUE(display.shown);
    EXPECT_EQ(display.captions.back(), "Opening JPEG file");
    progress.SetPercent(50);
    progress.SetPercent(33);
    progress.SetPercent(100);
    // Against a maximum of 256: 50% gives 128, 33% gives 256 * 33 / 100 = 84.48, truncated to 84,
    // and 100% gives 256.
    EXPECT_EQ(display.positions, (std::vector<int>{128, 84, 256}));
}

TEST_F(ProgressTest, FractionsFloor)
{
    KivProgress progress(256, "Image pre-processing");
    progress.SetFraction(0.999L);
    progress.SetFraction(0.5L);
    progress.SetFraction(1.0L / 3.0L);
    // 0.999 * 256 = 255.744 floors to 255, and 256 / 3 = 85.33 floors to 85.
    EXPECT_EQ(display.positions, (std::vector<int>{255, 128, 85}));
}

TEST_F(ProgressTest, DestroyHidesEvenAfterASecondMake)
{
    auto first = std::make_unique<KivProgress>(100, "first");
    {
        KivProgress second(384, "Rendering");
        EXPECT_EQ(first->Maximum(), 384); // one window: the second make restarts it
        first.reset();
        EXPECT_FALSE(display.shown);
    }
    EXPECT_FALSE(display.shown);
}

} // namespace
