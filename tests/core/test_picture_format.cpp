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
        // Formats with no Write are skipped, so every check below covers only formats that can be
        // saved.
        if (!format->Write) // read only (camera raw): its own tests
            continue;
        for (const std::string& extension : format->ExtensionList()) {
            // Any case of the extension names the format.
            std::string upper = extension;
            // std::toupper is given an unsigned char so that a negative char value is never passed
            // to it.
            for (char& c : upper)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(KivPictureFormatOf("a/b." + extension), format);
            EXPECT_EQ(KivPictureFormatOf("a/b." + upper), format);
        }
        const std::string path = dir / ("written" + format->Suffix());
        // The file is saved at depth 8 and quality 100, which is why a lossy format (nonzero
        // Quality) is still held to a mean difference below 3.
        KivSavePicture(format, photo, nullptr, path, 8, 100);
        const Bytes bytes = ReadBytes(path);
        // Only the first 16 bytes are offered, so each format must be recognizable from at most 16
        // bytes; the min keeps a shorter file in bounds.
        EXPECT_EQ(KivPictureFormatOfContent(bytes.data(), std::min<std::size_t>(bytes.size(), 16)), format);
        // Under another format's name the signature still chooses the reader.
        const std::string misnamed = dir / ("misnamed" + KivPictureFormats().front()->Suffix());
        WriteBytes(misnamed, bytes);
        KivLoadedPicture loaded;
        ASSERT_EQ(LoadPicture(loaded, misnamed), KivLoadOk) << loaded.Reason;
        EXPECT_EQ(loaded.Picture.Width(), 24);
        EXPECT_LT(MeanAbsDifference(loaded.Picture, photo), format->Quality ? 3.0 : 0.001);
    }
    // A matching extension on a folder does not count: only the last path component's suffix names
    // a format.
    EXPECT_EQ(KivPictureFormatOf("folder.png/name"), nullptr);
    EXPECT_EQ(KivPictureFormatOf("notes.txt"), nullptr);
}

TEST(FormatTable, TextsAreTheOnesTheProgramShows)
{
    // All extensions in table order in lower case, then the same list in upper case.
    EXPECT_EQ(KivAnyPictureFilter(),
        "Any picture (*.jpg *.jpeg *.bmp *.png *.tif *.tiff *.webp *.heic *.heif *.avif *.jxl *.dng *.cr2 *.cr3 "
        "*.nef *.nrw *.arw *.srf *.sr2 *.raf *.orf *.rw2 *.pef *.srw *.JPG *.JPEG *.BMP *.PNG *.TIF *.TIFF *.WEBP "
        "*.HEIC *.HEIF *.AVIF *.JXL *.DNG *.CR2 *.CR3 *.NEF *.NRW *.ARW *.SRF *.SR2 *.RAF *.ORF *.RW2 *.PEF *.SRW)");
    std::string open, save;
    // The Open filters follow table order and the Save filters follow name order, each entry
    // ending in a semicolon.
    for (KivPictureFormat format : KivPictureFormats())
        open += format->Filter() + ";";
    for (KivPictureFormat format : KivPictureFormatsByName())
        save += format->Filter() + ";";
    EXPECT_EQ(open,
        "JPEG file (*.jpg *.jpeg *.JPG *.JPEG);BMP file (*.bmp *.BMP);PNG file (*.png *.PNG);"
        "TIFF file (*.tif *.tiff *.TIF *.TIFF);WebP file (*.webp *.WEBP);HEIC file (*.heic *.heif *.HEIC *.HEIF);"
        "AVIF file (*.avif *.AVIF);JPEG XL file (*.jxl *.JXL);"
        "Camera raw file (*.dng *.cr2 *.cr3 *.nef *.nrw *.arw *.srf *.sr2 *.raf *.orf *.rw2 *.pef *.srw "
        "*.DNG *.CR2 *.CR3 *.NEF *.NRW *.ARW *.SRF *.SR2 *.RAF *.ORF *.RW2 *.PEF *.SRW);");
    // Raw files are only read: the Save dialog and the results never offer them.
    EXPECT_EQ(save,
        "AVIF file (*.avif *.AVIF);BMP file (*.bmp *.BMP);HEIC file (*.heic *.heif *.HEIC *.HEIF);"
        "JPEG file (*.jpg *.jpeg *.JPG *.JPEG);JPEG XL file (*.jxl *.JXL);PNG file (*.png *.PNG);"
        "TIFF file (*.tif *.tiff *.TIF *.TIFF);WebP file (*.webp *.WEBP);");
    // This message names every format, raw included, while the file-name message and
    // KivFormatExtensions list only the extensions of writable formats.
    EXPECT_EQ(KivNotAPictureFile(), "not a JPEG, BMP, PNG, TIFF, WebP, HEIC, AVIF, JPEG XL or Camera raw file");
    EXPECT_EQ(KivNotAPictureFileName(),
        "not a picture file name (.jpg, .jpeg, .bmp, .png, .tif, .tiff, .webp, .heic, .heif, .avif or .jxl)");
    EXPECT_EQ(KivFormatExtensions(KivPictureFormatsByName()),
        ".avif, .bmp, .heic, .heif, .jpg, .jpeg, .jxl, .png, .tif, .tiff or .webp");
    // The two calls split the eight writable formats into those that keep 16-bit samples and those
    // that do not, each in name order.
    EXPECT_EQ(KivFormatNames(KivFormatsKeeping16Bits(true), "and"), "HEIC, JPEG XL, PNG and TIFF");
    EXPECT_EQ(KivFormatNames(KivFormatsKeeping16Bits(false), "and"), "AVIF, BMP, JPEG and WebP");
    EXPECT_EQ(KivHaldPictureFormat()->Suffix(), ".png");
}
