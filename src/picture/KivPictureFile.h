#pragma once
#include <string>
#include <vector>

#include "base/KivProgress.h"

class KivPicture;
struct KivPictureMeta;

// LoadPicture result codes.
enum KivLoadResult {
    KivLoadOk = 0,          // loaded, or an unknown extension read nothing (picture empty)
    KivLoadFailed = 1,      // reading or decoding failed
    KivLoadNot24Bit = 2,    // not a 24-bit picture
    KivLoadMissing = 3,     // the file does not exist
};

// Fills the given, empty picture from a .JPG/.JPEG/.BMP file (extension in any case),
// showing "Opening JPEG file" / "Opening BMP file" progress (range 256). A JPEG's pixels
// are turned upright by its EXIF orientation; its metadata and profile go to meta if given.
int LoadPicture(KivPicture& picture, const std::string& fileName, KivPictureMeta* meta = nullptr);

// Writers: throw KivError with a message a user can read. An existing file is only
// ever replaced whole (written beside it, then renamed over it). A JPEG gets the given
// metadata and profile, written into the new file before it replaces the old one.
void SavePictureBmp(const KivPicture& picture, const std::string& fileName);
void SavePictureJpeg(
    const KivPicture& picture, const std::string& fileName, int quality, const KivPictureMeta* meta = nullptr);

// Integer box reduction into at most maxWidth x maxHeight (never below 8 x 8).
void ReduceBox(const KivPicture& source, KivPicture& destination, int maxWidth, int maxHeight,
               const KivFractionCallback& progress);
// The block size d of the pixels ReduceBox averages for those limits.
int ReduceBoxFactor(int width, int height, int maxWidth, int maxHeight);
// Box reductions of one source by the block sizes d, 2d, 4d, ... (one destination each) in a
// single pass over the source: each larger block is summed from the four smaller ones, so the
// pixels are those of ReduceBox with the same block size. Progress follows the first
// destination's rows.
void ReduceBoxDoubling(
    const KivPicture& source, int d, std::vector<KivPicture>& destinations, const KivFractionCallback& progress);
// Reduction to two thirds (never below 8 x 8).
void ReduceTwoThirds(const KivPicture& source, KivPicture& destination, const KivFractionCallback& progress);
