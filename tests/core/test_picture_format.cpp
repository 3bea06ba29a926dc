// The table of formats: every row works end to end, and the texts made from it are those
// the dialogs and messages have always shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "PictureTestUtil.h"
#include "picture/KivPictureFile.h"

using namespace kivtest;

TEST(FormatTable, EveryRowWritesWhatItsSignatureAndReaderKnow)
{
    TempDir dir;
    const KivPicture photo = MakePhoto(24, 16);
    for (KivPictureFormat format : KivPictureFormats()) {
        SCOPED_TRACE(format->Name);
        for (const std::string& extension : format->ExtensionList()) {
            // Any case of the extension names the format.
            std::string upper = extension;
            for (char& c : upper)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(KivPictureFormatOf("a/b." + extension), format);
            EXPECT_EQ(KivPictureFormatOf("a/b." + upper), format);
        }
        const std::string path = dir / ("written" + format->Suffix());
        KivSavePicture(format, photo, nullptr, path, 8, 100);
        const Bytes bytes = ReadBytes(path);
        EXPECT_EQ(KivPictureFormatOfContent(bytes.data(), std::min<std::size_t>(bytes.size(), 16)), format);
        // Under another format's name the signature still chooses the reader.
        const std::string misnamed = dir / ("misnamed" + KivPictureFormats().front()->Suffix());
        WriteBytes(misnamed, bytes);
        KivLoadedPicture loaded;
        ASSERT_EQ(LoadPicture(loaded, misnamed), KivLoadOk) << loaded.Reason;
        EXPECT_EQ(loaded.Picture.Width(), 24);
        EXPECT_LT(MeanAbsDifference(loaded.Picture, photo), format->Quality ? 3.0 : 0.001);
    }
    EXPECT_EQ(KivPictureFormatOf("folder.png/name"), nullptr);
    EXPECT_EQ(KivPictureFormatOf("notes.txt"), nullptr);
}

TEST(FormatTable, TextsAreTheOnesTheProgramShows)
{
    EXPECT_EQ(KivAnyPictureFilter(),
        "Any picture (*.JPG *.JPEG *.BMP *.PNG *.TIF *.TIFF *.jpg *.jpeg *.bmp *.png *.tif *.tiff)");
    std::string open, save;
    for (KivPictureFormat format : KivPictureFormats())
        open += format->Filter() + ";";
    for (KivPictureFormat format : KivPictureFormatsByName())
        save += format->Filter() + ";";
    EXPECT_EQ(open,
        "JPEG file (*.JPG *.JPEG *.jpg *.jpeg);BMP file (*.BMP *.bmp);PNG file (*.PNG *.png);"
        "TIFF file (*.TIF *.TIFF *.tif *.tiff);");
    EXPECT_EQ(save,
        "BMP file (*.BMP *.bmp);JPEG file (*.JPG *.JPEG *.jpg *.jpeg);PNG file (*.PNG *.png);"
        "TIFF file (*.TIF *.TIFF *.tif *.tiff);");
    EXPECT_EQ(KivNotAPictureFile(), "not a JPEG, BMP, PNG or TIFF file");
    EXPECT_EQ(KivNotAPictureFileName(), "not a picture file name (.jpg, .jpeg, .bmp, .png, .tif or .tiff)");
    EXPECT_EQ(KivFormatExtensions(KivPictureFormatsByName()), ".bmp, .jpg, .jpeg, .png, .tif or .tiff");
    EXPECT_EQ(KivFormatNames(KivFormatsKeeping16Bits(true), "and"), "PNG and TIFF");
    EXPECT_EQ(KivFormatNames(KivFormatsKeeping16Bits(false), "and"), "BMP and JPEG");
    EXPECT_EQ(KivHaldPictureFormat()->Suffix(), ".png");
}
