/*
 * Chooses the depth a result is written at, writes the result, and words load failures for the
 * command line. The depth is decided before rendering, so a refused combination costs no render.
 */
#include "batch/KivCliPicture.h"

int KivCliOutputDepth(KivPictureFormat format, const KivPictureMaster* master, int requested, std::string& refusal)
{
    const bool hasMaster = master && !master->Empty();
    const int own = hasMaster ? master->Depth() : 8;
    // With no master the own depth is 8. For example, a 16-bit master with requested 0 gives 16: a
    // format keeping 16 bits returns it at once, and any other format refuses it. Requested 8
    // gives 8 unless the alpha check refuses.
    const int depth = requested ? requested : own;
    if (KivFormatKeeps16Bits(format))
        return depth;
    const std::string name = format->Name;
    // ".png or .tif": the formats that would keep it.
    std::string deep;
    for (KivPictureFormat keeps : KivFormatsKeeping16Bits(true))
        deep += (deep.empty() ? "" : " or ") + keeps->Suffix();
    // Formats that keep 16 bits have already returned above, so alpha is refused only for the
    // others.
    if (hasMaster && master->HasAlpha() && !format->Alpha) {
        refusal = "the picture has an alpha channel, which a " + name + " file cannot hold; write a " + deep + " file";
        return 0;
    }
    if (depth == 16) {
        refusal = requested == 16
            ? "a " + name + " file holds only 8 bits per channel; --depth 16 needs a " + deep + " file"
            : "the picture has 16 bits per channel and a " + name + " file keeps only 8; write a " + deep
                + " file, or give --depth 8 to write 8 bits";
        return 0;
    }
    return 8;
}

void KivCliSave(const KivPicture& picture, const KivPictureMaster* master, const std::string& fileName,
    KivPictureFormat format, int depth, int quality, const KivPictureMeta* meta)
{
    KivSavePicture(format, picture, master, fileName, depth, quality, meta);
}

std::string KivCliLoadFailure(int code, const std::string& reason)
{
    switch (code) {
    case KivLoadMissing:
        return "file not found";
    case KivLoadNot24Bit:
        return reason.empty() ? "not a 24-bit picture" : "not supported: " + reason;
    // Every other code, including unknown ones, gets the generic message.
    default:
        return reason.empty() ? "cannot read the picture (unreadable or damaged file)"
                              : "cannot read the picture (" + reason + ")";
    }
}
