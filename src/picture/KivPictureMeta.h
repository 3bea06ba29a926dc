#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KivPicture;
class KivPictureMaster;

// EXIF, XMP and IPTC as exiv2 parsed them; only the picture folder looks inside.
struct KivMetaPayload;

// What a photo carries besides its pixels, brought along from the opened file to every
// file saved from it (results included). Copies share the parsed metadata, which never
// changes once read.
struct KivPictureMeta {
    // EXIF, XMP and IPTC; null when the file had none, they were dropped or stripped.
    std::shared_ptr<const KivMetaPayload> Payload;
    // The embedded ICC profile, byte for byte.
    std::vector<std::uint8_t> Icc;
    // No embedded profile, but EXIF says Adobe RGB (color space uncalibrated, interop R03).
    bool AdobeRgbByExif = false;
    // The file's EXIF orientation (1 to 8); the loaded pixels are already upright.
    int Orientation = 1;
    // The file's metadata could not be read and was left out.
    bool Dropped = false;

    bool HasMetadata() const { return Payload != nullptr; }
    bool Empty() const { return !Payload && Icc.empty() && !AdobeRgbByExif; }
    // For --strip-metadata / --strip-profile and the Save dialog's check boxes.
    KivPictureMeta Stripped(bool metadata, bool profile) const;
};

// Once at start-up, before any thread reads metadata (the readers also make sure).
void KivPictureMetaInitialize();

// Reads the metadata and profile of a picture file with exiv2. Never throws: metadata
// exiv2 cannot parse gives Dropped and nothing else.
KivPictureMeta KivReadPictureMeta(const std::string& fileName);

// Writes the metadata and profile into a picture file just written (JPEG, PNG or TIFF), for
// pixels of width x height that are upright: dimensions, orientation and software tag
// follow the new pixels, a stale thumbnail goes. Throws KivError with the reason.
void KivWritePictureMeta(const std::string& fileName, const KivPictureMeta& meta, int width, int height);

// Turns stored pixels upright for an EXIF orientation 1 to 8 (others leave them as they are).
void KivOrientPicture(KivPicture& picture, int orientation);
void KivOrientMaster(KivPictureMaster& master, int orientation);

// "Kiv Color <version>", the software tag of saved files.
std::string KivSoftwareName();
