// kivcolor-render keeps a photo's metadata and profile in its result, turned upright.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "MetaExpect.h"
#include "CliTestUtil.h"
#include "PictureTestUtil.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"

namespace {

namespace fs = std::filesystem;
using kivtest::Outcome;

// Each test gets a folder holding a sideways camera JPEG with an Adobe RGB profile, tags and a
// thumbnail, plus a correction to render it with.
class RenderCliMeta : public ::testing::Test {
protected:
    Outcome Render(const std::vector<std::string>& args) { return kivtest::RunRender(args, dir.Path().string()); }

    // A camera JPEG stored sideways (orientation 6) with an Adobe RGB profile, and a
    // correction that changes its colors.
    void SetUp() override
    {
        // The JPEG is stored at 48 by 32 pixels, quality 92. A 16 by 12 JPEG serves as its
        // thumbnail.
        camera = dir / "camera.jpg";
        SavePictureJpeg(kivtest::MakePhoto(48, 32), camera, 92);
        SavePictureJpeg(kivtest::MakePhoto(16, 12, 3), dir / "thumb.jpg", 70);
        icc = kivtest::AdobeRgbIcc();
        // The tags give the stored size 48 x 32 with orientation 6, so an upright result is 32
        // wide and 48 tall.
        kivtest::WriteCameraTags(camera, 6, 48, 32, icc, kivtest::FileBytes(dir / "thumb.jpg"));
        correction = dir / "warm.kiv";
        std::ofstream(correction) << "gamma 1 1 1.1\nflat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\n"
                                     "flat 255 255 255\npair 180 140 120  200 145 110\n";
    }

    kivtest::TempDir dir;
    std::string camera, correction;
    std::vector<std::uint8_t> icc;
};

// The tags are compared against the upright size, 32 x 48, which the result must now state.
TEST_F(RenderCliMeta, ResultKeepsEveryTagAndTheProfileUpright)
{
    const std::string result = dir / "result.jpg";
    const Outcome run = Render({ "-c", correction, "-o", result, camera });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    KivPicture picture;
    ASSERT_EQ(LoadPicture(picture, result), KivLoadOk);
    EXPECT_EQ(picture.Width(), 32);
    EXPECT_EQ(picture.Height(), 48);
    kivtest::ExpectKeptTags(camera, result, 32, 48);

    // A BMP result holds pixels only, still upright.
    ASSERT_EQ(Render({ "-c", correction, "-o", dir / "result.bmp", camera }).status, 0);
    // The picture is reset before the second load, so nothing from the JPEG can remain in it.
    ASSERT_EQ(LoadPicture(picture = KivPicture(), dir / "result.bmp"), KivLoadOk);
    EXPECT_EQ(picture.Width(), 32);
}

TEST_F(RenderCliMeta, StripOptionsLeaveOutMetadataOrProfile)
{
    // Each option set, with whether the tags and the profile must remain.
    const struct {
        std::vector<std::string> options;
        bool metadata, profile;
    } cases[] = {
        { { "--strip-metadata" }, false, true },
        { { "--strip-profile" }, true, false },
        { { "--strip-profile", "--strip-metadata" }, false, false },
    };
    // All three cases run for each of three formats: nine runs that write over the same out file
    // name.
    for (const char* extension : { ".jpg", ".png", ".tif" })
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << (c.options.size() == 2 ? "both" : c.options[0]) << " " << extension);
            const std::string out = dir / (std::string("out") + extension);
            std::vector<std::string> args = c.options;
            args.insert(args.end(), { "-c", correction, "-o", out, camera });
            const Outcome run = Render(args);
            ASSERT_EQ(run.status, 0) << run.err;
            const kivtest::FileTags tags = kivtest::ReadTags(out);
            // Two sample tags must be both kept or both gone.
            EXPECT_EQ(tags.tags.count("Exif.Image.Make") + tags.tags.count("Xmp.xmp.Rating"), c.metadata ? 2u : 0u);
            if (std::string(extension) != ".tif") { // a TIFF always has its layout tags
                EXPECT_EQ(!tags.tags.empty(), c.metadata);
            }
            // Kept means the exact profile bytes; stripped means no profile at all.
            EXPECT_EQ(tags.icc == icc, c.profile);
            EXPECT_EQ(tags.icc.empty(), !c.profile);
            KivPicture picture;
            ASSERT_EQ(LoadPicture(picture, out), KivLoadOk);
            EXPECT_EQ(picture.Width(), 32); // upright even without the orientation tag
        }
    // The help text must list both options.
    const Outcome help = Render({ "--help" });
    EXPECT_NE(help.out.find("--strip-metadata"), std::string::npos);
    EXPECT_NE(help.out.find("--strip-profile"), std::string::npos);
}

} // namespace
