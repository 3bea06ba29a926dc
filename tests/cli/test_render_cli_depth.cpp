/*
 * Checks kivcolor-render on 16-bit and alpha pictures against a render done in this process.
 * Photo16 builds a repeatable 16-bit master, SavePictureTiff or SavePicturePng stores it as input,
 * and Render runs the command with look.kiv from SetUp always in front. Expected builds the same
 * pairs and gammas, fits them with KivFit and renders with KivRenderMaster, so 16-bit output can
 * be compared sample for sample.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/KivPoints.h"
#include "engine/KivFit.h"
#include "engine/KivRenderMaster.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureMaster.h"
#include "PictureTestUtil.h"
#include "CliTestUtil.h"

// kivcolor-render on 16-bit and alpha pictures: formats, depths and refusals.
namespace {

namespace fs = std::filesystem;
using kivtest::Outcome;
using kivtest::SameSamples;

// The gamma and pair lines are the ones Expected builds in code: gammas 1, 1.2, 1 and the same two
// source and destination colors.
const std::string Look = "gamma 1 1.2 1\nflat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n"
                         "pair 180 140 120 200 145 110\npair 60 90 30 50 110 40\n";

KivPictureMaster Photo16(int channels)
{
    // A fixed seed of 4 gives the same samples on every run.
    std::mt19937 random(4);
    KivPictureMaster master(40, 30, channels, 16);
    // Alpha (c == 3) takes raw generator output cut to 16 bits; color samples are a gradient plus
    // noise below 300, also wrapped modulo 65536 by the cast. For x = 39, y = 29, c = 2: 62439 +
    // 85001 = 147440 plus noise, which wraps.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            for (int c = 0; c < channels; ++c)
                master.Row(y)[x * channels + c]
                    = static_cast<std::uint16_t>(c == 3 ? random() : (x * 1601 + y * 977 * (c + 1) + random() % 300));
    return master;
}

class RenderCliDepth : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the process id, so every test of this fixture uses the same folder; SetUp clears it
        // and rewrites look.kiv each time.
        dir = fs::temp_directory_path() / ("kivcolor-depth-test-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "look.kiv") << Look;
    }
    void TearDown() override { fs::remove_all(dir); }

    int Render(std::vector<std::string> args, std::string* err = nullptr)
    {
        // Every call gets -c look.kiv in front, so cases list only the options, output and input.
        args.insert(args.begin(), { "-c", (dir / "look.kiv").string() });
        const Outcome run = kivtest::RunRender(args, dir.string());
        // The error text is copied only when the caller passes a place for it.
        if (err)
            *err = run.err;
        return run.status;
    }

    std::string Path(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
};

// The render the window program's Render gives, in this process.
KivPictureMaster Expected(const KivPictureMaster& source)
{
    KivPoints pairs;
    // Each pair is a two-color point with source and destination set, as a pair line of a
    // correction gives.
    auto add = [&](int sr, int sg, int sb, int dr, int dg, int db) {
        KivPoint* p = pairs.AddPair();
        p->SourceR = sr, p->SourceG = sg, p->SourceB = sb, p->DestR = dr, p->DestG = dg, p->DestB = db;
        p->TwoColors = true;
    };
    add(180, 140, 120, 200, 145, 110);
    add(60, 90, 30, 50, 110, 40);
    // Fits the two pairs with gammas 1, 1.2, 1 and renders source with that fit.
    return *KivRenderMaster(*KivFit(KivCorrection::FromPoints(pairs, 1, 1.2L, 1)), source);
}

} // namespace

TEST_F(RenderCliDepth, SixteenBitsStaySixteenInPngAndTiff)
{
    for (int channels : { 3, 4 }) {
        const KivPictureMaster source = Photo16(channels);
        // The TIFF is written from the master alone, with an empty 8-bit picture, at 16 bits.
        SavePictureTiff(KivPicture(), &source, Path("in.tif"), 16);
        const KivPictureMaster expected = Expected(source);
        for (const char* name : { "out.tif", "out.PNG", "out.tiff" }) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(channels));
            std::string err;
            ASSERT_EQ(Render({ "-o", Path(name), Path("in.tif") }, &err), 0) << err;
            KivLoadedPicture back;
            ASSERT_EQ(LoadPicture(back, Path(name)), KivLoadOk);
            EXPECT_EQ(back.Master.Depth(), 16);
            // The command's 16-bit result must equal the in-process render sample for sample in
            // each container.
            EXPECT_TRUE(SameSamples(back.Master, expected));
        }
        // --depth 8: the same result rounded to bytes.
        ASSERT_EQ(Render({ "--depth", "8", "-o", Path("eight.png"), Path("in.tif") }), 0);
        KivLoadedPicture eight;
        ASSERT_EQ(LoadPicture(eight, Path("eight.png")), KivLoadOk);
        KivPicture rounded;
        // KivMakeRendition rounds the expected master to 8 bits; eight.png must match it in the 3
        // * Width color bytes of each row.
        KivMakeRendition(expected, rounded);
        // Without alpha the 8-bit PNG loads with no master, while with alpha a master is kept.
        EXPECT_EQ(eight.Master.Empty(), channels == 3);
        for (int y = 0; y < rounded.Height(); ++y)
            ASSERT_TRUE(std::equal(rounded.Row(y), rounded.Row(y) + rounded.Width() * 3, eight.Picture.Row(y)));
    }
}

TEST_F(RenderCliDepth, BmpAndJpegNeverReduceSilently)
{
    const KivPictureMaster sixteen = Photo16(3);
    SavePictureTiff(KivPicture(), &sixteen, Path("deep.tif"), 16);
    const KivPictureMaster alpha = Photo16(4);
    SavePicturePng(KivPicture(), &alpha, Path("clear.png"), 8);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Refusals give status 1, --depth 8 or --depth=8 makes JPEG and BMP output of the 16-bit
    // picture succeed, and an invalid --depth value is a usage error, status 2. The empty messages
    // of the successful cases are found in any text.
    const std::vector<Case> cases = {
        { { "-o", Path("a.jpg"), Path("deep.tif") }, 1,
            "deep.tif: the picture has 16 bits per channel and a JPEG file keeps only 8; write a .heic or .jxl or .png or .tif file, "
            "or give --depth 8 to write 8 bits" },
        { { "-o", Path("a.bmp"), Path("deep.tif") }, 1, "a BMP file keeps only 8" },
        { { "--depth", "8", "-o", Path("a.jpg"), Path("deep.tif") }, 0, "" },
        { { "--depth=8", "-o", Path("a.bmp"), Path("deep.tif") }, 0, "" },
        { { "-o", Path("b.jpg"), Path("clear.png") }, 1,
            "clear.png: the picture has an alpha channel, which a JPEG file cannot hold; write a .heic or .jxl or .png or .tif file" },
        { { "--depth", "8", "-o", Path("b.bmp"), Path("clear.png") }, 1, "alpha channel, which a BMP file" },
        { { "--depth", "16", "-o", Path("c.jpg"), Path("deep.tif") }, 1, "--depth 16 needs a .heic or .jxl or .png or .tif file" },
        { { "--depth", "12", "-o", Path("c.png"), Path("deep.tif") }, 2, "--depth takes 8 or 16, not '12'" },
    };
    for (const Case& c : cases) {
        std::string err;
        // args[1] is the output path or the --depth value, enough to tell the cases apart in a
        // failure.
        EXPECT_EQ(Render(c.args, &err), c.status) << c.args[1];
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // a.jpg comes from the --depth 8 case and must read back.
    KivLoadedPicture jpeg;
    EXPECT_EQ(LoadPicture(jpeg, Path("a.jpg")), KivLoadOk);
    // Alpha pictures refused for JPEG or BMP leave no output, with or without --depth 8.
    EXPECT_FALSE(fs::exists(Path("b.jpg")));
    EXPECT_FALSE(fs::exists(Path("b.bmp")));
}

TEST_F(RenderCliDepth, RefusedPicturesSayWhy)
{
    {
        std::ofstream out(Path("bad.tif"), std::ios::binary);
        out << std::string("II*\0\x08\0\0\0", 8); // a header and no directory
    }
    std::string err;
    // The TIFF header alone, with no directory, is refused with status 1 and a reason.
    EXPECT_EQ(Render({ "-o", Path("r.png"), Path("bad.tif") }, &err), 1);
    EXPECT_NE(err.find("bad.tif: cannot read the picture"), std::string::npos) << err;
}
