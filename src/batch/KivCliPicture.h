#pragma once
#include <string>

#include "picture/KivPictureFile.h"

// How kivcolor-render writes a result: the format from the output name, the depth from
// the picture (16 bits stay 16 where the format holds them) or from --depth.

// The depth to write a picture at, or 0 with the reason when the result would lose what
// the picture holds (16 bits or alpha in a BMP or JPEG file). requested: 0, 8 or 16.
int KivCliOutputDepth(KivPictureFormat format, const KivPictureMaster* master, int requested, std::string& refusal);

// Writes a result in its format at that depth; throws KivError with the file name.
void KivCliSave(const KivPicture& picture, const KivPictureMaster* master, const std::string& fileName,
    KivPictureFormat format, int depth, int quality, const KivPictureMeta* meta = nullptr);

// The message for a picture that does not load.
std::string KivCliLoadFailure(int code, const std::string& reason);
