#pragma once
#include <string>
#include <vector>

#include "base/KivProgress.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFormat.h"
#include "picture/KivPictureMaster.h"
#include "picture/KivPictureMeta.h"

// Fills the given, empty picture from a file of a format of the table (KivPictureFormat.h)
// by its extension, in any case; the decoder goes by the file's signature. Shows "Opening
// ... file" progress (range 256). Pixels are turned upright by the file's EXIF orientation.
int LoadPicture(KivLoadedPicture& loaded, const std::string& fileName);
// The same for callers that want only the 8-bit rendition (and the metadata, if meta is given).
int LoadPicture(KivPicture& picture, const std::string& fileName, KivPictureMeta* meta = nullptr);

// Writers: throw KivError with a message a user can read. An existing file is only
// ever replaced whole (written beside it, then renamed over it). A JPEG gets the given
// metadata and profile, written into the new file before it replaces the old one.
// Writes in the given format (the master where it keeps more than 8 bits or alpha, the
// quality where it takes one, the metadata where it carries it).
void KivSavePicture(KivPictureFormat format, const KivPicture& picture, const KivPictureMaster* master,
    const std::string& fileName, int depth, int quality, const KivPictureMeta* meta = nullptr);
// The same, for one format each.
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
