/*
 * Chooses the bit depth a command-line save may use, sends a picture to the writer for its format
 * and turns a loader's failure code into a message for the user. KivCliOutputDepth returns 0 and
 * fills refusal when the format cannot hold the picture; otherwise it returns the depth to write.
 */
#include "KivCliPicture.h"

int KivCliOutputDepth(KivPictureFormat format, const KivPictureMaster* master, int requested, std::string& refusal)
{
    const bool hasMaster = master && !master->Empty();
    const int own = hasMaster ? master->Depth() : 8;
    // A requested depth of 0 means the picture's own depth, or 8 without a master: a 16-bit master
    // with no request gives 16, which PNG or TIFF keeps.
    const int depth = requested ? requested : own;
    if (KivFormatKeeps16Bits(format))
        return depth;
    const char* name = format == KivPictureFormat::Jpeg ? "JPEG" : "BMP";
    // Alpha is checked first, so an alpha picture is refused for JPEG or BMP even with --depth 8.
    if (hasMaster && master->HasAlpha()) {
        refusal = std::string("the picture has an alpha channel, which a ") + name
            + " file cannot hold; write a .png or .tif file";
        return 0;
    }
    // Requested 0 with a 16-bit master gives the second message, which suggests --depth 8;
    // requested 8 never reaches here.
    if (depth == 16) {
        refusal = requested == 16
            ? std::string("a ") + name + " file holds only 8 bits per channel; --depth 16 needs a .png or .tif file"
            : std::string("the picture has 16 bits per channel and a ") + name
                + " file keeps only 8; write a .png or .tif file, or give --depth 8 to write 8 bits";
        return 0;
    }
    return 8;
}

void KivCliSave(const KivPicture& picture, const KivPictureMaster* master, const std::string& fileName,
    KivPictureFormat format, int depth, int quality, const KivPictureMeta* meta)
{
    switch (format) {
    case KivPictureFormat::Png:
        SavePicturePng(picture, master, fileName, depth, meta);
        break;
    case KivPictureFormat::Tiff:
        SavePictureTiff(picture, master, fileName, depth, meta);
        break;
    case KivPictureFormat::Jpeg:
        SavePictureJpeg(picture, fileName, quality, meta);
        break;
    // Every other format, Bmp included, goes to the BMP writer, which takes no master, depth or
    // metadata.
    default:
        SavePictureBmp(picture, fileName);
        break;
    }
}

std::string KivCliLoadFailure(int code, const std::string& reason)
{
    switch (code) {
    case KivLoadMissing:
        return "file not found";
    case KivLoadNot24Bit:
        return reason.empty() ? "not a 24-bit picture" : "not supported: " + reason;
    default:
        return reason.empty() ? "cannot read the picture (unreadable or damaged file)"
                              : "cannot read the picture (" + reason + ")";
    }
}
