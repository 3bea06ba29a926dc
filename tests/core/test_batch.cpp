// The batch's names and its job beside a window: which pictures a folder gives, the names of the
// results, and a job that reports nothing to the window's progress display and stops on cancel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/KivError.h"
#include "batch/KivBatchJob.h"
#include "batch/KivBatchNames.h"
#include "batch/KivRenderPlan.h"
#include "document/KivCorrectionFile.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureMeta.h"
#include "PictureTestUtil.h"
#include "RecordingDisplay.h"

using namespace kivtest;

namespace {

KivCorrection Anchors()
{
    return KivParseCorrection(
        "gamma 1 1.2 1\nflat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n", "test.kiv");
}

} // namespace

TEST(BatchNames, PatternFilledInWithTheFormatsExtension)
{
    const KivPictureFormat jpeg = KivPictureFormatNamed("JPEG");
    const KivPictureFormat tiff = KivPictureFormatNamed("TIFF");
    struct Case {
        std::string pattern;
        KivPictureFormat format;
        std::vector<std::string> expected;
    } cases[] = {
        { "{name}", jpeg, { "out/IMG_1.jpg", "out/b.tar.jpg", "out/.hidden.jpg" } },
        { "{name}-warm", tiff, { "out/IMG_1-warm.tif", "out/b.tar-warm.tif", "out/.hidden-warm.tif" } },
        { "{n}_{name}_{n}", jpeg, { "out/1_IMG_1_1.jpg", "out/2_b.tar_2.jpg", "out/3_.hidden_3.jpg" } },
        { "same", jpeg, { "out/same.jpg", "out/same.jpg", "out/same.jpg" } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(KivBatchOutputNames({ "/in/IMG_1.JPG", "x/b.tar.gz", ".hidden.png" }, "out/", c.pattern, c.format),
            c.expected)
            << c.pattern;
    EXPECT_EQ(KivBatchOutputNames({ "a.png" }, "out", "{name}", jpeg), std::vector<std::string> { "out/a.jpg" });
}

TEST(BatchNames, PatternsThatCannotNameAResult)
{
    for (const char* bad : { "", "sub/{name}", "/{name}", ".", ".." })
        EXPECT_FALSE(KivNamePatternProblem(bad).empty()) << bad;
    for (const char* good : { "{name}", "x", "{n}", "{name}.v2" })
        EXPECT_TRUE(KivNamePatternProblem(good).empty()) << good;
}

TEST(BatchNames, PicturesOfAFolderByExtensionSorted)
{
    TempDir dir;
    for (const char* name : { "b.jpg", "A.PNG", "c.tiff", ".a.jpg.kivtmp-1-0", ".hidden.jpg", "notes.txt", "raw.dng" })
        std::ofstream(dir / name) << "x";
    std::filesystem::create_directory(dir / "folder.jpg");
    const std::string base = dir.Path().string() + "/";
    EXPECT_EQ(KivPicturesInFolder(dir.Path().string()),
        (std::vector<std::string> { base + "A.PNG", base + "b.jpg", base + "c.tiff", base + "raw.dng" }));
    EXPECT_THROW(KivPicturesInFolder(dir / "none"), KivError);
}

// The plan with names of the caller's: an input never replaced, the second of two results of one
// name refused, as for kivcolor-render's folder.
TEST(BatchPlan, NamedOutputsCheckedAsTheCommandLinesAre)
{
    TempDir dir;
    for (const char* name : { "a.jpg", "b.jpg" })
        std::ofstream(dir / name) << "x";
    KivPlanFiles files;
    files.Inputs = { dir / "a.jpg", dir / "b.jpg", dir / "c.png" };
    files.Outputs = { dir / "./a.jpg", dir / "x.jpg", dir / "x.jpg" };
    const KivRenderPlan plan = KivPlanOutputs(files);
    ASSERT_EQ(plan.Pictures.size(), 3u);
    EXPECT_EQ(plan.Pictures[0].Refused, "the result would replace the picture itself; choose another output");
    EXPECT_EQ(plan.Pictures[1].Refused, "");
    EXPECT_NE(plan.Pictures[2].Refused.find("is also the result of"), std::string::npos) << plan.Pictures[2].Refused;
}

// The job runs its pictures on threads of its own: what they load and render must never reach the
// display the UI thread installed (a window's, which only its own thread may touch).
TEST(BatchJob, WritesBesideTheUiDisplayAndReportsEachPicture)
{
    KivPictureMetaInitialize(); // as the programs do before their threads read metadata
    TempDir dir;
    SavePictureJpeg(MakePhoto(320, 240), dir / "a.jpg", 90);
    SavePictureJpeg(MakePhoto(200, 100, 3), dir / "b.jpg", 90);
    std::ofstream(dir / "bad.jpg") << "not a picture";
    RecordingDisplay display;
    KivSetProgressDisplay(&display);
    KivPlanFiles files;
    files.Inputs = { dir / "a.jpg", dir / "bad.jpg", dir / "b.jpg" };
    files.Outputs = KivBatchOutputNames(files.Inputs, dir.Path().string(), "{name}-out", KivPictureFormatNamed("PNG"));
    KivBatchJob job(Anchors(), KivPlanOutputs(files), {}, 2);
    job.Start();
    job.Wait();
    KivSetProgressDisplay(nullptr);
    EXPECT_EQ(display.starts, 0);
    ASSERT_TRUE(job.Finished());
    EXPECT_EQ(job.Done(), 3);
    using State = KivBatchPictureResult::State;
    EXPECT_EQ(job.Results()[0].Outcome, State::Written);
    EXPECT_EQ(job.Results()[1].Outcome, State::Failed);
    ASSERT_FALSE(job.Results()[1].Lines.empty());
    EXPECT_NE(job.Results()[1].Lines[0].find("bad.jpg: "), std::string::npos);
    EXPECT_EQ(job.Results()[2].Outcome, State::Written);
    EXPECT_EQ(job.Summary().written, 2);
    EXPECT_EQ(job.Summary().failed, 1);
    KivPicture back;
    ASSERT_EQ(LoadPicture(back, dir / "a-out.png"), KivLoadOk);
    EXPECT_EQ(back.Width(), 320);
}

TEST(BatchJob, CancelledBeforeItsFirstPictureWritesNothing)
{
    TempDir dir;
    SavePictureJpeg(MakePhoto(64, 48), dir / "a.jpg", 90);
    KivPlanFiles files;
    files.Inputs = { dir / "a.jpg", dir / "a.jpg" };
    files.Outputs = { dir / "one.png", dir / "two.png" };
    KivBatchJob job(Anchors(), KivPlanOutputs(files), {}, 1);
    job.Cancel();
    job.Start();
    job.Wait();
    for (const KivBatchPictureResult& result : job.Results())
        EXPECT_EQ(result.Outcome, KivBatchPictureResult::State::Cancelled);
    EXPECT_EQ(dir.Names(), std::vector<std::string> { "a.jpg" });
}
