#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class KivPicture;
class KivPictureMaster;

// EXIF, XMP and IPTC as exiv2 parsed them; only the picture folder looks inside.
struct KivMetaPayload;

// A JPEG marker segment (APPn or COM) kept byte for byte: its marker (0xE0 to 0xEF, 0xFE)
// and the bytes after its length field.
struct KivMetaSegment {
    int Marker = 0;
    std::vector<std::uint8_t> Bytes;
};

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
    // The file's metadata could not be read: what exiv2 parsed is left out (see RawExif).
    bool Dropped = false;
    // With Dropped: the EXIF block as the file held it (a TIFF structure), written back as it
    // came (its orientation entry set to 1, its thumbnail unlinked) where a format takes a
    // block (JPEG, HEIF, JPEG XL); null when there was none to keep.
    std::shared_ptr<const std::vector<std::uint8_t>> RawExif;
    // With RawExif: its orientation could not be read either, so the pixels stay as stored.
    bool OrientationUnread = false;
    // A JPEG's segments the program has no reason to change (maker blocks such as CIFF,
    // Photoshop resources, comments, extended XMP...), in file order, for JPEG results;
    // null for other files.
    std::shared_ptr<const std::vector<KivMetaSegment>> Segments;

    bool HasMetadata() const { return Payload != nullptr || RawExif != nullptr || Segments != nullptr; }
    bool Empty() const { return !HasMetadata() && Icc.empty() && !AdobeRgbByExif; }
    // For --strip-metadata / --strip-profile and the Save dialog's check boxes.
    KivPictureMeta Stripped(bool metadata, bool profile) const;
};

// What the status bar and kivcolor-render say of metadata that could not be read; empty when
// all of it was read.
std::string KivMetaNotice(const KivPictureMeta& meta);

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

// "Kiv Color <version>", the software tag of saved files; the version alone.
std::string KivSoftwareName();
std::string KivProgramVersion();

// Whether a JPEG reader keeps a segment of this marker and content in Segments (false for what
// the writers make anew: JFIF and its thumbnail, EXIF, XMP, the ICC profile, the multi-picture
// index of pictures not written, Adobe's color transform of the source's coding).
bool KivJpegSegmentKept(int marker, const std::uint8_t* bytes, std::size_t size);
// The segments a JPEG result gets besides the profile, in order: EXIF (fitted as
// KivWritePictureMeta fits it, or RawExif), XMP, IPTC (unless a kept Photoshop segment holds
// it), then the kept segments. Throws KivError when one is too large for a segment.
std::vector<KivMetaSegment> KivPictureMetaJpegSegments(const KivPictureMeta& meta, int width, int height);

// Additions to the XMP of a result: simple text properties in a namespace of the caller's and
// an entry of xmpMM:History (stEvt:action, softwareAgent, when, parameters). Earlier entries stay.
struct KivXmpStamp {
    std::string NamespaceUri;
    std::string Prefix;
    std::vector<std::pair<std::string, std::string>> Properties;
    std::string Action;
    std::string SoftwareAgent;
    std::string When; // ISO 8601
    std::string Parameters;
};
// Registers a namespace for stamps, before threads stamp at once (KivStampXmp also does).
void KivRegisterXmpNamespace(const std::string& namespaceUri, const std::string& prefix);
// A copy of meta with the stamp in its XMP (made when meta has none). Throws KivError.
KivPictureMeta KivStampXmp(const KivPictureMeta& meta, const KivXmpStamp& stamp);
// The simple properties of meta's XMP in a namespace, name and text; empty when there are none.
std::vector<std::pair<std::string, std::string>> KivXmpProperties(
    const KivPictureMeta& meta, const std::string& namespaceUri);
