#pragma once
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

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
    std::string Notice; // what of a file that opened was left out ("only the first is opened"), else empty
    bool Upright = false; // the decoder turned the pixels by the file's orientation itself
};

// Receives the percentage (0 to 100) of a decode, only when it changes.
using KivPercentCallback = std::function<void(int)>;

// One picture file format: everything the program knows of it outside its codec. The
// loader, the writers, the file dialogs' filters and notes and kivcolor-render's output
// choice and help all come from the table of these (KivPictureFormat.cpp), one row each.
struct KivFileFormat {
    const char* Name; // as the user reads it: "... file", "... keeps only 8 bits per channel"
    const char* Extensions; // lower case, without dots, separated by spaces; the first is proposed
    // Whether the file's first bytes (at most 16) are this format's signature.
    bool (*Signature)(const unsigned char* head, std::size_t size);
    // Fills loaded.Picture (and loaded.Master, loaded.Meta.Icc, loaded.Reason); a KivLoadResult.
    int (*Read)(std::FILE* file, long long fileSize, KivLoadedPicture& loaded, const KivPercentCallback& percent);
    // Writes the picture (from the master where it keeps more than 8 bits or alpha) with the
    // profile and print resolution of meta; throws KivError with the reason only. Null for a
    // format that is only read (camera raw).
    void (*Write)(std::FILE* file, const KivPicture& picture, const KivPictureMaster* master, int depth, int quality,
        const KivPictureMeta* meta);
    int MaxDepth; // bits per channel it keeps: 8 or 16
    bool Alpha; // keeps an alpha channel
    bool Metadata; // carries EXIF, XMP, IPTC and a color profile
    bool Quality; // written with a JPEG-like quality, 0 to 100
    const char* Opens; // the kinds of file its reader opens, as the help says them
    // The codec itself reads and writes EXIF and XMP (containers exiv2 does not know), and its
    // pixels come upright from the container's own transformations: no EXIF orientation turns them.
    bool OwnMetadata;
    // The writer puts EXIF, XMP and IPTC in itself (JPEG segments, container blocks); for the
    // others they are added to the written file with exiv2.
    bool EmbedsMetadata;

    std::vector<std::string> ExtensionList() const;
    // ".jpg": the extension a name without one gets.
    std::string Suffix() const;
    // "JPEG file (*.jpg *.jpeg *.JPG *.JPEG)", a file dialog's filter.
    std::string Filter() const;
};

// A format, or nullptr for none.
using KivPictureFormat = const KivFileFormat*;

// Every format in the order the Open dialog lists them.
const std::vector<KivPictureFormat>& KivPictureFormats();
// The formats that are written, by name: the order of the Save dialog and of kivcolor-render's outputs.
const std::vector<KivPictureFormat>& KivPictureFormatsByName();

// Picture formats by the file name's extension (any case; only the last path component counts).
KivPictureFormat KivPictureFormatOf(const std::string& fileName);
// The same, for a file to write: nullptr also for a format that is only read.
KivPictureFormat KivWritableFormatOf(const std::string& fileName);
// By the file's first bytes; nullptr when none matches.
KivPictureFormat KivPictureFormatOfContent(const unsigned char* head, std::size_t size);
// By name, as in the table; nullptr when there is none.
KivPictureFormat KivPictureFormatNamed(const std::string& name);
// The lossless 16-bit format of the Hald CLUT export.
KivPictureFormat KivHaldPictureFormat();

// The working space camera raw pictures are developed into, for the whole program: sRGB by
// default, Adobe RGB by kivcolor-render's --raw-space.
enum class KivRawSpace { Srgb, AdobeRgb };
void KivSetRawSpace(KivRawSpace space);
KivRawSpace KivGetRawSpace();

inline bool KivFormatKeeps16Bits(KivPictureFormat format) { return format && format->MaxDepth >= 16; }
inline bool KivFormatKeepsMetadata(KivPictureFormat format) { return format && format->Metadata; }

// Texts made from the table, for messages and help.
// "JPEG, BMP, PNG or TIFF" (those of the list, joined with "or" or "and").
std::string KivFormatNames(const std::vector<KivPictureFormat>& formats, const char* last = "or");
// ".jpg, .jpeg, .bmp, .png, .tif or .tiff".
std::string KivFormatExtensions(const std::vector<KivPictureFormat>& formats, const char* last = "or");
// The formats that do (or do not) keep 16 bits per channel, by name.
std::vector<KivPictureFormat> KivFormatsKeeping16Bits(bool keep);
// The formats written with a quality, by name.
std::vector<KivPictureFormat> KivFormatsWithQuality();
// The first written format of the table with (or without) a quality: JPEG, or BMP. What a
// save without a format named or chosen gets.
KivPictureFormat KivFirstFormat(bool quality);
// "Any picture (*.jpg ... *.TIFF)", the Open dialog's first filter.
std::string KivAnyPictureFilter();
// "not a JPEG, BMP, PNG or TIFF file".
std::string KivNotAPictureFile();
// "not a picture file name (.jpg, .jpeg, .bmp, .png, .tif or .tiff)".
std::string KivNotAPictureFileName();
