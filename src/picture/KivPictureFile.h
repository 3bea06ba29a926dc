#pragma once
#include <string>
#include <vector>

#include "base/KivProgress.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureMaster.h"
#include "picture/KivPictureMeta.h"

// LoadPicture result codes.
enum KivLoadResult {
    KivLoadOk = 0,          // loaded, or an unknown extension read nothing (picture empty)
    KivLoadFailed = 1,      // reading or decoding failed
    KivLoadNot24Bit = 2,    // a layout we do not open (the reason says which)
    KivLoadMissing = 3,     // the file does not exist
};

// A loaded picture: the 8-bit BGR rendition always; the master only when the file holds
// more than 8 bits per sample or an alpha channel. Reason says why a file was refused.
struct KivLoadedPicture {
    KivPicture Picture;
    KivPictureMaster Master;
    KivPictureMeta Meta; // EXIF, XMP, IPTC and profile; the pixels are already upright
    std::string Reason; // why a load failed, in the decoder's words where it gave any
};

// Fills the given, empty picture from a .JPG/.JPEG/.BMP/.PNG/.TIF/.TIFF file (extension
// in any case; the decoder goes by the file's signature), showing "Opening ... file"
// progress (range 256). Pixels are turned upright by the file's EXIF orientation.
int LoadPicture(KivLoadedPicture& loaded, const std::string& fileName);
// The same for callers that want only the 8-bit rendition (and the metadata, if meta is given).
int LoadPicture(KivPicture& picture, const std::string& fileName, KivPictureMeta* meta = nullptr);

// Picture formats by the file name's extension (any case).
enum class KivPictureFormat { None, Bmp, Jpeg, Png, Tiff };
KivPictureFormat KivPictureFormatOf(const std::string& fileName);
// PNG and TIFF keep 16 bits per channel and alpha; BMP and JPEG only 8-bit colors.
inline bool KivFormatKeeps16Bits(KivPictureFormat format)
{
    return format == KivPictureFormat::Png || format == KivPictureFormat::Tiff;
}

// JPEG, PNG and TIFF carry EXIF, XMP, IPTC and a color profile; BMP none.
inline bool KivFormatKeepsMetadata(KivPictureFormat format)
{
    return format == KivPictureFormat::Jpeg || format == KivPictureFormat::Png || format == KivPictureFormat::Tiff;
}

// Writers: throw KivError with a message a user can read. An existing file is only
// ever replaced whole (written beside it, then renamed over it). A JPEG gets the given
// metadata and profile, written into the new file before it replaces the old one.
void SavePictureBmp(const KivPicture& picture, const std::string& fileName);
void SavePictureJpeg(
    const KivPicture& picture, const std::string& fileName, int quality, const KivPictureMeta* meta = nullptr);
// PNG and TIFF (Deflate with the horizontal predictor) at depth 8 or 16, from the 8-bit
// picture or, when given, its master (16-bit samples and alpha; at depth 8 rounded to bytes).
void SavePicturePng(const KivPicture& picture, const KivPictureMaster* master, const std::string& fileName, int depth,
    const KivPictureMeta* meta = nullptr);
void SavePictureTiff(const KivPicture& picture, const KivPictureMaster* master, const std::string& fileName, int depth,
    const KivPictureMeta* meta = nullptr);

// Integer box reduction into at most maxWidth x maxHeight (never below 8 x 8).
void ReduceBox(const KivPicture& source, KivPicture& destination, int maxWidth, int maxHeight,
               const KivFractionCallback& progress);
// The block size d of the pixels ReduceBox averages for those limits.
int ReduceBoxFactor(int width, int height, int maxWidth, int maxHeight);
// Box reductions of one source by several block sizes (one destination each), each with the
// pixels ReduceBox gives for its block size, in one pass over the source's rows on every core.
// Progress follows the rows of the largest blocks.
void ReduceBoxes(const KivPicture& source, const std::vector<int>& factors, std::vector<KivPicture>& destinations,
    const KivFractionCallback& progress);
// Reduction to two thirds (never below 8 x 8).
void ReduceTwoThirds(const KivPicture& source, KivPicture& destination, const KivFractionCallback& progress);
