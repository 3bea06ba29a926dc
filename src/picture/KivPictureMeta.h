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

// Reads EXIF, XMP, IPTC and the profile of a picture file with exiv2 (LoadPicture prefers the
// profile the format library read). Never throws: metadata exiv2 cannot parse gives Dropped
// and nothing else.
KivPictureMeta KivReadPictureMeta(const std::string& fileName);

// Writes EXIF, XMP and IPTC into a picture file just written (JPEG, PNG or TIFF), for
// pixels of width x height that are upright: dimensions, orientation and software tag
// follow the new pixels, a stale thumbnail goes; the profile and, in a TIFF, the layout the
// writer put in stay. Throws KivError with the reason.
void KivWritePictureMeta(const std::string& fileName, const KivPictureMeta& meta, int width, int height);

// Metadata from the blocks a container holds apart from its pixels (HEIF items, JPEG XL boxes):
// EXIF as a TIFF structure, XMP as its packet. Its Orientation stays 1: in these formats the
// container's own transformations turn the pixels, and an EXIF tag must not turn them again.
// Never throws; blocks exiv2 cannot parse give Dropped.
KivPictureMeta KivPictureMetaFromBlocks(const std::vector<std::uint8_t>& exif, const std::string& xmp);

// The EXIF (a TIFF structure) and XMP blocks of meta for such a container, fitted to upright
// pixels of width x height as KivWritePictureMeta fits them; empty for what meta lacks. Throws
// KivError with the reason.
void KivPictureMetaBlocks(
    const KivPictureMeta& meta, int width, int height, std::vector<std::uint8_t>& exif, std::string& xmp);

// The print resolution EXIF gives (XResolution, YResolution, ResolutionUnit): for the TIFF
// writer, as exiv2 leaves these tags of a TIFF to the program that wrote its pixels. False
// when the metadata holds none.
bool KivPictureResolution(const KivPictureMeta& meta, double& x, double& y, int& unit);

// Turns stored pixels upright for an EXIF orientation 1 to 8 (others leave them as they are).
void KivOrientPicture(KivPicture& picture, int orientation);
void KivOrientMaster(KivPictureMaster& master, int orientation);

// "Kiv Color <version>", the software tag of saved files.
std::string KivSoftwareName();
