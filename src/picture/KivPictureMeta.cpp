/*
 * Reads a picture file's EXIF, XMP, IPTC and ICC profile with exiv2 into a shared payload. When
 * exiv2 reports an error, it falls back on reading only the orientation straight from the file's
 * bytes. For saving, it rebuilds the metadata with the dimensions and orientation of the new
 * pixels, either as blocks and JPEG segments for the writers or as an exiv2 rewrite of a file
 * already written. It also turns pixels upright by an orientation and adds XMP stamps and history
 * entries. Every entry that uses exiv2 first runs InitializeOnce. The reading functions clear the
 * thread's exivComplained flag before exiv2 works and again before returning.
 */
#include "picture/KivPictureMeta.h"
#include "picture/KivPictureMaster.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>

#include <exiv2/exiv2.hpp>

#include "base/KivError.h"
#include "picture/KivColorProfile.h"
#include "picture/KivPicture.h"

#ifndef KIV_VERSION
// The version given by KivSoftwareName and KivProgramVersion when the build defines none.
#define KIV_VERSION "unknown"
#endif

// The parsed metadata, held through a shared pointer in KivPictureMeta::Payload. Copies of a meta
// share one payload, so KivStampXmp changes a copy of it, never the shared one.
struct KivMetaPayload {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
    // EXIF is written back in the byte order it came in.
    Exiv2::ByteOrder byteOrder = Exiv2::invalidByteOrder;
};

namespace {

// exiv2 reports to stderr; its messages go nowhere, but an error while reading tells the
// reader that what it got cannot be trusted.
thread_local bool exivComplained = false;

// Only errors and worse set the flag. The flag is thread_local, so a read on one thread never
// marks another thread's read.
void QuietExivLog(int level, const char*)
{
    if (level >= Exiv2::LogMsg::error)
        exivComplained = true;
}

// Runs once per process: it quiets exiv2's log, installs the handler, and starts the XMP parser
// before any XMP is decoded.
void InitializeOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::error);
        Exiv2::LogMsg::setHandler(QuietExivLog);
        Exiv2::XmpParser::initialize();
    });
}

// EXIF wins, and XMP is looked at only when EXIF has no orientation. Values outside 1 to 8 become
// 1, so an EXIF 9 gives 1 even when XMP says 6.
int OrientationOf(const KivMetaPayload& payload)
{
    long value = 1;
    const auto exif = payload.exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (exif != payload.exif.end() && exif->count() > 0)
        value = exif->toLong();
    else {
        const auto xmp = payload.xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
        if (xmp != payload.xmp.end() && xmp->count() > 0)
            value = xmp->toLong();
    }
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

// ColorSpace 0xFFFF (uncalibrated) together with the index "R03" is how EXIF marks Adobe RGB. The
// NUL bytes that end the index string are cut off before the comparison.
bool AdobeRgbDeclared(const Exiv2::ExifData& exif)
{
    const auto space = exif.findKey(Exiv2::ExifKey("Exif.Photo.ColorSpace"));
    const auto index = exif.findKey(Exiv2::ExifKey("Exif.Iop.InteroperabilityIndex"));
    if (space == exif.end() || index == exif.end() || space->count() == 0)
        return false;
    std::string text = index->toString();
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    return space->toLong() == 0xFFFF && text == "R03";
}

// Sets a tag the metadata already holds, keeping its type where the value fits.
void SetExifNumber(Exiv2::ExifData& exif, const char* key, long value)
{
    // Only a tag that is already present changes. A SHORT tag given a value above 65535 is
    // replaced by a 32-bit value; any other value is set as text, so the tag keeps its type. For
    // example, a width of 70000 in a SHORT PixelXDimension becomes a 32-bit value.
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end())
        return;
    if (it->typeId() == Exiv2::unsignedShort && value > 0xFFFF)
        *it = static_cast<std::uint32_t>(value);
    else
        it->setValue(std::to_string(value));
}

// Tags of a TIFF's first directory that describe how its pixels are stored (and the TIFF
// carriers of profile, XMP and IPTC): they belong to the file written, never to the photo.
bool IsLayoutTag(const std::string& key)
{
    // Used both ways: these tags are left out of a photo's EXIF, and for a TIFF they are the ones
    // taken from the file just written.
    static const char* const layout[] = { "Exif.Image.NewSubfileType", "Exif.Image.SubfileType",
        "Exif.Image.ImageWidth", "Exif.Image.ImageLength", "Exif.Image.BitsPerSample", "Exif.Image.Compression",
        "Exif.Image.PhotometricInterpretation", "Exif.Image.FillOrder", "Exif.Image.StripOffsets",
        "Exif.Image.SamplesPerPixel", "Exif.Image.RowsPerStrip", "Exif.Image.StripByteCounts",
        "Exif.Image.PlanarConfiguration", "Exif.Image.Predictor", "Exif.Image.ColorMap", "Exif.Image.TileWidth",
        "Exif.Image.TileLength", "Exif.Image.TileOffsets", "Exif.Image.TileByteCounts", "Exif.Image.ExtraSamples",
        "Exif.Image.SampleFormat", "Exif.Image.SMinSampleValue", "Exif.Image.SMaxSampleValue",
        "Exif.Image.JPEGTables", "Exif.Image.YCbCrSubSampling", "Exif.Image.InterColorProfile",
        "Exif.Image.XMLPacket", "Exif.Image.IPTCNAA", "Exif.Image.SubIFDs" };
    return std::find(std::begin(layout), std::end(layout), key) != std::end(layout);
}

// A property the XMP lacks is not added.
void SetXmpText(Exiv2::XmpData& xmp, const char* key, const std::string& value)
{
    const auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it != xmp.end())
        it->setValue(value);
}

// The orientation tag (1 to 8) of the first directory of a TIFF structure, read without
// exiv2 and without following any pointer out of that directory; -1 when the directory holds
// none, 0 when it cannot be read or the tag is not a SHORT from 1 to 8.
// read(offset, out, size) gives the structure's bytes, false past its end.
template <typename Read>
int Ifd0Orientation(const Read& read)
{
    // Each directory entry is 12 bytes: tag, type, count and a value field whose first two bytes
    // hold a SHORT. So the little-endian entry 12 01 03 00 01 00 00 00 06 00 gives 6. The magic
    // number 42 and a directory offset of at least 8 are required.
    std::uint8_t header[8];
    if (!read(0, header, 8))
        return 0;
    const bool little = header[0] == 'I' && header[1] == 'I';
    if (!little && !(header[0] == 'M' && header[1] == 'M'))
        return 0;
    const auto u16 = [little](const std::uint8_t* p) { return little ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1]; };
    const auto u32 = [little](const std::uint8_t* p) {
        return little ? std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
                | (std::uint32_t(p[3]) << 24)
                      : (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8)
                | std::uint32_t(p[3]);
    };
    std::uint8_t count[2];
    const std::uint32_t ifd = u32(header + 4);
    if (u16(header + 2) != 42 || ifd < 8 || !read(ifd, count, 2))
        return 0;
    // A lying entry count cannot make the loop read more than 1000 entries.
    const int entries = std::min(u16(count), 1000);
    for (int i = 0; i < entries; ++i) {
        std::uint8_t e[12];
        // The offset is computed in 64 bits, so ifd + 12i cannot wrap.
        if (!read(ifd + 2 + 12LL * i, e, 12))
            return 0;
        if (u16(e) == 0x0112) {
            const int value = u16(e + 8);
            return u16(e + 2) == 3 && u32(e + 4) >= 1 && value >= 1 && value <= 8 ? value : 0;
        }
    }
    return -1;
}

// Where exiv2 gave up on a file's metadata, its orientation still counts: from the EXIF block
// of a JPEG (APP1) or PNG (eXIf) or from a TIFF's own first directory: as Ifd0Orientation
// gives it, and -1 for a file without such a block.
int TolerantOrientation(const std::string& fileName)
{
    // Only the first mebibyte is read for JPEG and PNG. inBlock gives a reader over part of that
    // buffer, whose offsets count from the part's start.
    std::ifstream in(fileName, std::ios::binary);
    std::vector<std::uint8_t> head(1 << 20); // markers and chunks before the image data
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    const std::size_t n = head.size();
    const auto inBlock = [&head](std::size_t start, std::size_t size) {
        return [&head, start, size](long long at, std::uint8_t* out, std::size_t bytes) {
            // Keeps every read inside the block; the callers check that the block itself lies
            // inside the buffer.
            if (at < 0 || static_cast<std::size_t>(at) + bytes > size)
                return false;
            std::memcpy(out, head.data() + start + at, bytes);
            return true;
        };
    };
    int orientation = -1;
    // Walks the segments after SOI until SOS or a byte that is not 0xFF; a segment's length counts
    // its own two bytes. For an APP1 at 2 with length 100, the TIFF data starts at 12 with 92
    // bytes, and the next segment would be at 104.
    if (n >= 4 && head[0] == 0xFF && head[1] == 0xD8) {
        for (std::size_t at = 2; at + 4 <= n && head[at] == 0xFF && head[at + 1] != 0xDA;) {
            const std::size_t length = (head[at + 2] << 8) | head[at + 3];
            if (head[at + 1] == 0xE1 && length >= 8 && at + 2 + length <= n
                && std::memcmp(head.data() + at + 4, "Exif\0\0", 6) == 0) {
                orientation = Ifd0Orientation(inBlock(at + 10, length - 8));
                break;
            }
            at += 2 + length;
        }
    } else if (n >= 8 && std::memcmp(head.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        // A chunk is 4 length bytes, 4 type bytes, its data and a 4-byte CRC, so the next chunk is
        // 12 + length further on. The search ends at the first IDAT.
        for (std::size_t at = 8; at + 12 <= n;) {
            const std::size_t length = (std::size_t(head[at]) << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3];
            if (std::memcmp(head.data() + at + 4, "eXIf", 4) == 0 && at + 8 + length <= n) {
                orientation = Ifd0Orientation(inBlock(at + 8, length));
                break;
            }
            if (std::memcmp(head.data() + at + 4, "IDAT", 4) == 0)
                break;
            at += 12 + length;
        }
    } else {
        // A TIFF's first directory may lie anywhere in the file.
        in.clear();
        orientation = Ifd0Orientation([&in](long long at, std::uint8_t* out, std::size_t bytes) {
            in.seekg(at);
            in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(bytes));
            // A short read counts as past the end.
            return in.gcount() == static_cast<std::streamsize>(bytes);
        });
    }
    return orientation;
}

// EXIF exiv2 could not parse, as the file held it, for upright pixels: the orientation entry
// of its first directory (where TolerantOrientation finds it) says 1, and that directory no
// longer links the thumbnail's. Nothing else is touched, and nothing outside the block is read.
std::vector<std::uint8_t> UprightRawExif(std::vector<std::uint8_t> tiff)
{
    // The block is taken by copy, and only that copy changes. The orientation becomes 1 in the
    // block's own byte order (01 00 for II, 00 01 for MM), and only when it is a SHORT from 1 to
    // 8; any other value is left as it is.
    const std::size_t n = tiff.size();
    if (n < 8 || !((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M')))
        return tiff;
    const bool little = tiff[0] == 'I';
    const auto u16 = [&](std::size_t at) { return little ? tiff[at] | (tiff[at + 1] << 8) : (tiff[at] << 8) | tiff[at + 1]; };
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(tiff[at + i]) << (little ? 8 * i : 8 * (3 - i));
        return v;
    };
    const std::size_t ifd = u32(4);
    if (u16(2) != 42 || ifd < 8 || ifd + 2 > n)
        return tiff;
    const std::size_t entries = std::min(u16(ifd), 1000);
    // Stops at the block's end even where the count claims more entries.
    for (std::size_t i = 0; i < entries && ifd + 2 + 12 * (i + 1) <= n; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        if (u16(e) == 0x0112 && u16(e + 2) == 3 && u32(e + 4) >= 1) {
            const int value = u16(e + 8);
            if (value >= 1 && value <= 8) {
                tiff[e + 8] = little ? 1 : 0;
                tiff[e + 9] = little ? 0 : 1;
            }
            break;
        }
    }
    // The four bytes after the entries give the offset of the next directory; zeroing them ends
    // the chain at the first directory. This is done only when those bytes lie inside the block.
    const std::size_t next = ifd + 2 + 12 * entries;
    if (next + 4 <= n)
        std::fill(tiff.begin() + static_cast<long>(next), tiff.begin() + static_cast<long>(next) + 4, 0);
    return tiff;
}

// Kept unparsed only as a TIFF structure: bytes without its header hold nothing anyone reads.
bool IsTiffStructure(const std::vector<std::uint8_t>& block)
{
    // "II" followed by 42 little-endian, or "MM" followed by 42 big-endian.
    return block.size() >= 8
        && ((block[0] == 'I' && block[1] == 'I' && block[2] == 42 && block[3] == 0)
            || (block[0] == 'M' && block[1] == 'M' && block[2] == 0 && block[3] == 42));
}

bool StartsWith(const std::uint8_t* bytes, std::size_t size, const char* prefix, std::size_t length)
{
    return size >= length && std::memcmp(bytes, prefix, length) == 0;
}

// Used with 6 bytes, so the string's final NUL is not counted. The XMP and Photoshop headers are
// used with sizeof, which counts the NUL that ends them in a JPEG segment.
constexpr char ExifHeader[] = "Exif\0\0";
constexpr char XmpHeader[] = "http://ns.adobe.com/xap/1.0/";
constexpr char PhotoshopHeader[] = "Photoshop 3.0";

// Dimensions, orientation and software tag follow the new pixels; a stale thumbnail goes.
void FitToPixels(Exiv2::ExifData& exif, Exiv2::XmpData& xmp, int width, int height)
{
    // The EXIF changes only when the photo has EXIF. The Software tag is set even where it was
    // absent, and the embedded thumbnail is removed. On the XMP side, only properties already
    // present are updated.
    if (!exif.empty()) {
        SetExifNumber(exif, "Exif.Image.Orientation", 1);
        SetExifNumber(exif, "Exif.Photo.PixelXDimension", width);
        SetExifNumber(exif, "Exif.Photo.PixelYDimension", height);
        exif["Exif.Image.Software"] = KivSoftwareName();
        Exiv2::ExifThumb(exif).erase();
    }
    SetXmpText(xmp, "Xmp.tiff.Orientation", "1");
    SetXmpText(xmp, "Xmp.exif.PixelXDimension", std::to_string(width));
    SetXmpText(xmp, "Xmp.exif.PixelYDimension", std::to_string(height));
    SetXmpText(xmp, "Xmp.tiff.ImageWidth", std::to_string(width));
    SetXmpText(xmp, "Xmp.tiff.ImageLength", std::to_string(height));
    SetXmpText(xmp, "Xmp.tiff.Software", KivSoftwareName());
}

} // namespace

// With metadata true, the parsed payload, the raw EXIF and the kept segments go. With profile
// true, the ICC profile and the Adobe RGB mark go. Stripped(true, false) of a photo marked Adobe
// RGB only in its EXIF gets the Adobe RGB profile, so its colors still read the same.
KivPictureMeta KivPictureMeta::Stripped(bool metadata, bool profile) const
{
    KivPictureMeta copy = *this;
    if (metadata) {
        copy.Payload.reset();
        copy.RawExif.reset();
        copy.Segments.reset();
    }
    // Adobe RGB said only in the EXIF left out: the profile says it instead.
    if (metadata && !profile && copy.Icc.empty() && copy.AdobeRgbByExif)
        copy.Icc = KivAdobeRgbProfile();
    if (profile) {
        copy.Icc.clear();
        copy.AdobeRgbByExif = false;
    }
    return copy;
}

void KivPictureMetaInitialize() { InitializeOnce(); }

std::string KivSoftwareName() { return std::string("Kiv Color ") + KIV_VERSION; }

std::string KivProgramVersion() { return KIV_VERSION; }

// Checked from most to least lost: no raw EXIF kept, then an orientation that could not be read,
// then a picture turned by its orientation, then EXIF simply kept.
std::string KivMetaNotice(const KivPictureMeta& meta)
{
    if (!meta.Dropped)
        return {};
    if (!meta.RawExif)
        return "Metadata dropped (unreadable)";
    if (meta.OrientationUnread)
        return "EXIF unreadable, kept as it is in saved files; its orientation could not be read, so the picture "
               "is not turned";
    if (meta.Orientation > 1)
        return "EXIF unreadable, kept as it is in saved files; turned upright by its orientation "
            + std::to_string(meta.Orientation) + ", which saved files say is done";
    return "EXIF unreadable, kept as it is in saved files";
}

// Opening and parsing may throw, and the catch below handles that. An embedded profile is copied
// only when it has bytes.
KivPictureMeta KivReadPictureMeta(const std::string& fileName)
{
    KivPictureMeta meta;
    try {
        InitializeOnce();
        exivComplained = false;
        auto image = Exiv2::ImageFactory::open(fileName);
        if (!image.get())
            return meta;
        image->readMetadata();
        auto payload = std::make_shared<KivMetaPayload>();
        payload->exif = image->exifData();
        payload->xmp = image->xmpData();
        payload->iptc = image->iptcData();
        payload->byteOrder = image->byteOrder();
        std::vector<std::uint8_t> icc;
        if (image->iccProfileDefined()) {
            const Exiv2::DataBuf* profile = image->iccProfile();
            if (profile && profile->pData_ && profile->size_ > 0)
                icc.assign(profile->pData_, profile->pData_ + profile->size_);
        }
        // Nothing exiv2 gave can be trusted, so the profile and EXIF are dropped.
        // TolerantOrientation's -1 (no block) and 0 (unreadable) both give orientation 1, and only
        // 0 marks it as unread.
        if (exivComplained) {
            meta.Dropped = true;
            const int orientation = TolerantOrientation(fileName);
            meta.Orientation = std::max(orientation, 1);
            meta.OrientationUnread = orientation == 0;
            // The XMP packet on its own, where it reads without a complaint.
            exivComplained = false;
            auto xmpOnly = std::make_shared<KivMetaPayload>();
            // A decode result of 0 means success. The flag is checked again because a decode can
            // log an error and still return 0.
            if (!image->xmpPacket().empty() && Exiv2::XmpParser::decode(xmpOnly->xmp, image->xmpPacket()) == 0
                && !exivComplained && !xmpOnly->xmp.empty())
                meta.Payload = std::move(xmpOnly);
            exivComplained = false;
            return meta;
        }
        meta.Orientation = OrientationOf(*payload);
        // An embedded profile takes precedence over the EXIF's Adobe RGB mark.
        meta.AdobeRgbByExif = icc.empty() && AdobeRgbDeclared(payload->exif);
        meta.Icc = std::move(icc);
        // An empty payload is not kept, so a missing Payload means there is nothing to write.
        if (!payload->exif.empty() || !payload->xmp.empty() || !payload->iptc.empty())
            meta.Payload = std::move(payload);
    } catch (...) {
        // Anything gathered before the exception is discarded, and the fallback above applies.
        meta = KivPictureMeta();
        meta.Dropped = true;
        const int orientation = TolerantOrientation(fileName);
        meta.Orientation = std::max(orientation, 1);
        meta.OrientationUnread = orientation == 0;
    }
    exivComplained = false;
    return meta;
}

// Builds the metadata from an EXIF block (a TIFF structure, as the fields are named) and an XMP
// packet that the codec read itself. The byte order the EXIF came in is kept for writing it back.
KivPictureMeta KivPictureMetaFromBlocks(const std::vector<std::uint8_t>& exif, const std::string& xmp)
{
    KivPictureMeta meta;
    if (exif.empty() && xmp.empty())
        return meta;
    try {
        InitializeOnce();
        exivComplained = false;
        auto payload = std::make_shared<KivMetaPayload>();
        if (!exif.empty())
            payload->byteOrder = Exiv2::ExifParser::decode(payload->exif, exif.data(), exif.size());
        // XMP that fails to decode counts as a complaint, just as a logged error does.
        if (!xmp.empty() && Exiv2::XmpParser::decode(payload->xmp, xmp) != 0)
            exivComplained = true;
        // Keeping a block unparsed is allowed only for EXIF with a TIFF header; the XMP is then
        // dropped.
        if (exivComplained) {
            meta.Dropped = true;
            if (IsTiffStructure(exif))
                meta.RawExif = std::make_shared<const std::vector<std::uint8_t>>(exif);
        } else {
            meta.AdobeRgbByExif = AdobeRgbDeclared(payload->exif);
            if (!payload->exif.empty() || !payload->xmp.empty())
                meta.Payload = std::move(payload);
        }
    } catch (...) {
        meta = KivPictureMeta();
        meta.Dropped = true;
        if (IsTiffStructure(exif))
            meta.RawExif = std::make_shared<const std::vector<std::uint8_t>>(exif);
    }
    exivComplained = false;
    return meta;
}

// Raw EXIF is made upright first. A payload's EXIF, once rebuilt, replaces that block. The rebuilt
// EXIF leaves out layout tags and uses the original byte order, or big-endian when none is known.
void KivPictureMetaBlocks(
    const KivPictureMeta& meta, int width, int height, std::vector<std::uint8_t>& exifBlock, std::string& xmpBlock)
{
    exifBlock.clear();
    xmpBlock.clear();
    if (meta.RawExif)
        exifBlock = UprightRawExif(*meta.RawExif);
    if (!meta.Payload)
        return;
    try {
        InitializeOnce();
        Exiv2::ExifData exif;
        for (const auto& datum : meta.Payload->exif)
            if (!IsLayoutTag(datum.key()))
                exif.add(datum);
        Exiv2::XmpData xmp = meta.Payload->xmp;
        FitToPixels(exif, xmp, width, height);
        if (!exif.empty()) {
            Exiv2::Blob blob;
            const Exiv2::ByteOrder order
                = meta.Payload->byteOrder == Exiv2::invalidByteOrder ? Exiv2::bigEndian : meta.Payload->byteOrder;
            Exiv2::ExifParser::encode(blob, order, exif);
            exifBlock.assign(blob.begin(), blob.end());
        }
        // Compact XMP; a nonzero result from the encoder becomes an error.
        if (!xmp.empty() && Exiv2::XmpParser::encode(xmpBlock, xmp, Exiv2::XmpParser::useCompactFormat) != 0)
            throw KivError("cannot write the XMP metadata");
    } catch (const KivError&) {
        throw;
    } catch (const Exiv2::AnyError& error) {
        throw KivError(std::string("cannot write the metadata (") + error.what() + ")");
    }
}

// Adds the metadata by name to a file that a writer has already finished. Nothing happens without
// a payload, so raw EXIF is never added here.
void KivWritePictureMeta(const std::string& fileName, const KivPictureMeta& meta, int width, int height)
{
    if (!meta.Payload)
        return;
    try {
        InitializeOnce();
        auto image = Exiv2::ImageFactory::open(fileName);
        if (!image.get())
            throw KivError("cannot add the metadata");
        // What the writer put in: the profile (kept as it is) and, in a TIFF, the layout.
        image->readMetadata();
        const bool tiff = image->imageType() == Exiv2::ImageType::tiff;
        Exiv2::ExifData exif;
        if (tiff)
            for (const auto& datum : image->exifData())
                if (IsLayoutTag(datum.key()))
                    exif.add(datum);
        for (const auto& datum : meta.Payload->exif)
            if (!IsLayoutTag(datum.key()))
                exif.add(datum);
        Exiv2::XmpData xmp = meta.Payload->xmp;
        FitToPixels(exif, xmp, width, height);
        // A TIFF keeps the byte order its writer chose; exiv2 would rewrite the whole file.
        if (!tiff && meta.Payload->byteOrder != Exiv2::invalidByteOrder)
            image->setByteOrder(meta.Payload->byteOrder);
        image->setExifData(exif);
        image->setXmpData(xmp);
        image->setIptcData(meta.Payload->iptc);
        image->writeMetadata();
    } catch (const KivError&) {
        throw;
    } catch (const Exiv2::AnyError& error) {
        throw KivError(std::string("cannot write the metadata (") + error.what() + ")");
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        throw KivError(std::string("cannot write the metadata (") + error.what() + ")");
    }
}

// Both resolutions are required. The unit defaults to 2, inches. The answer is true only for
// positive values below 1e9 and a unit from 1 to 3, so 300 by 300 with no unit gives true with
// unit 2. Any exception gives false.
bool KivPictureResolution(const KivPictureMeta& meta, double& x, double& y, int& unit)
{
    if (!meta.Payload)
        return false;
    try {
        const Exiv2::ExifData& exif = meta.Payload->exif;
        const auto xs = exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
        const auto ys = exif.findKey(Exiv2::ExifKey("Exif.Image.YResolution"));
        const auto us = exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
        if (xs == exif.end() || ys == exif.end() || xs->count() == 0 || ys->count() == 0)
            return false;
        x = xs->toFloat();
        y = ys->toFloat();
        unit = us != exif.end() && us->count() > 0 ? static_cast<int>(us->toLong()) : 2; // inches by default
        return x > 0 && y > 0 && x < 1e9 && y < 1e9 && unit >= 1 && unit <= 3;
    } catch (...) {
        return false;
    }
}

namespace {

// Source of upright pixel (x, y): sx = ax x + bx y + (flipX ? w - 1 : 0), sy likewise.
struct TurnMap {
    // Index 0 is unused, so callers pass 1 to 8 only. For orientation 6, sx = y and sy = h - 1 -
    // x, so upright (0, 0) comes from the stored bottom-left pixel.
    int ax, bx, ay, by;
    bool flipX, flipY;
};
constexpr TurnMap TurnMaps[9] = {
    {},
    { 1, 0, 0, 1, false, false },
    { -1, 0, 0, 1, true, false },
    { -1, 0, 0, -1, true, true },
    { 1, 0, 0, -1, false, true },
    { 0, 1, 1, 0, false, false },
    { 0, 1, -1, 0, false, true },
    { 0, -1, -1, 0, true, true },
    { 0, -1, 1, 0, true, false },
};

// Copies stored pixels of Bytes bytes each (width x height, rows stride apart) upright into
// target, whose rows are targetStride apart.
template <int Bytes>
void Turn(const std::uint8_t* source, long long stride, int width, int height, int orientation, std::uint8_t* target,
    long long targetStride)
{
    // stepX and stepY are the source byte offsets for one step of upright x and y, and origin is
    // the offset of upright (0, 0). For orientation 3, stepX is -Bytes, stepY is -stride and
    // origin is the last pixel. Orientations 5 to 8 swap width and height.
    const TurnMap& m = TurnMaps[orientation];
    const bool swap = orientation >= 5;
    const int uw = swap ? height : width;
    const int uh = swap ? width : height;
    const long long stepX = static_cast<long long>(Bytes) * m.ax + stride * m.ay;
    const long long stepY = static_cast<long long>(Bytes) * m.bx + stride * m.by;
    const long long origin
        = static_cast<long long>(Bytes) * (m.flipX ? width - 1 : 0) + stride * (m.flipY ? height - 1 : 0);
    // Tiles keep a turn's column walk through the source within the cache.
    constexpr int Tile = 64;
    for (int ty = 0; ty < uh; ty += Tile)
        for (int tx = 0; tx < uw; tx += Tile) {
            const int yEnd = std::min(uh, ty + Tile);
            const int xEnd = std::min(uw, tx + Tile);
            for (int y = ty; y < yEnd; ++y) {
                const std::uint8_t* from = source + origin + stepY * y + stepX * tx;
                std::uint8_t* to = target + targetStride * y + static_cast<long long>(Bytes) * tx;
                // Only width * Bytes bytes of each target row are written.
                for (int x = tx; x < xEnd; ++x, from += stepX, to += Bytes)
                    std::memcpy(to, from, Bytes);
            }
        }
}

} // namespace

// BGR pixels take 3 bytes each. Orientation 1, any value outside 2 to 8, and an empty picture all
// leave the picture untouched.
void KivOrientPicture(KivPicture& picture, int orientation)
{
    if (orientation < 2 || orientation > 8 || picture.Empty())
        return;
    const bool swap = orientation >= 5;
    KivPicture upright;
    upright.SetSizeUninitialised(swap ? picture.Height() : picture.Width(), swap ? picture.Width() : picture.Height());
    Turn<3>(picture.Data(), picture.Stride(), picture.Width(), picture.Height(), orientation, upright.Data(),
        upright.Stride());
    picture = std::move(upright);
}

// Rows are packed, so the stride is SamplesPerRow * 2 bytes, and a pixel is 8 bytes with alpha or
// 6 without. Channels and depth carry over to the turned master.
void KivOrientMaster(KivPictureMaster& master, int orientation)
{
    if (orientation < 2 || orientation > 8 || master.Empty())
        return;
    const bool swap = orientation >= 5;
    KivPictureMaster upright(swap ? master.Height() : master.Width(), swap ? master.Width() : master.Height(),
        master.Channels(), master.Depth());
    const long long stride = static_cast<long long>(master.SamplesPerRow()) * 2;
    const long long uprightStride = static_cast<long long>(upright.SamplesPerRow()) * 2;
    auto* from = reinterpret_cast<const std::uint8_t*>(master.Row(0));
    auto* to = reinterpret_cast<std::uint8_t*>(upright.Row(0));
    if (master.Channels() == 4)
        Turn<8>(from, stride, master.Width(), master.Height(), orientation, to, uprightStride);
    else
        Turn<6>(from, stride, master.Width(), master.Height(), orientation, to, uprightStride);
    master = std::move(upright);
}

// Decides which of a source JPEG's segments carry over. EXIF and XMP are rebuilt by
// KivPictureMetaJpegSegments, and the profile is embedded by the writer itself, so the source's
// copies of these would be duplicates. The 5-byte "Exif" check also matches the usual "Exif\0\0".
bool KivJpegSegmentKept(int marker, const std::uint8_t* bytes, std::size_t size)
{
    switch (marker) {
    case 0xE0: // JFIF is written anew, its thumbnail extension would be stale
        return !StartsWith(bytes, size, "JFIF\0", 5) && !StartsWith(bytes, size, "JFXX\0", 5);
    case 0xE1:
        return !StartsWith(bytes, size, "Exif\0", 5) && !StartsWith(bytes, size, XmpHeader, sizeof XmpHeader);
    case 0xE2: // the multi-picture index points at pictures a result does not hold
        return !StartsWith(bytes, size, "ICC_PROFILE\0", 12) && !StartsWith(bytes, size, "MPF\0", 4);
    case 0xEE: // Adobe's marker says how the source's samples were coded, not ours
        return !StartsWith(bytes, size, "Adobe", 5);
    default:
        return true;
    }
}

std::vector<KivMetaSegment> KivPictureMetaJpegSegments(const KivPictureMeta& meta, int width, int height)
{
    // What fits in one segment after its two length bytes.
    constexpr std::size_t MaxSegment = 65533;
    std::vector<KivMetaSegment> segments;
    const auto add = [&segments](int marker, const char* header, std::size_t headerSize, const std::uint8_t* data,
                         std::size_t size, const char* what) {
        // Each block must fit one segment; a 70000-byte EXIF gives 70006 bytes and is refused.
        if (headerSize + size > MaxSegment)
            throw KivError(std::string("the ") + what + " metadata is too large for a JPEG file ("
                + std::to_string(headerSize + size) + " bytes, at most " + std::to_string(MaxSegment) + ")");
        KivMetaSegment segment;
        segment.Marker = marker;
        segment.Bytes.assign(header, header + headerSize);
        segment.Bytes.insert(segment.Bytes.end(), data, data + size);
        segments.push_back(std::move(segment));
    };
    std::vector<std::uint8_t> exif;
    std::string xmp;
    KivPictureMetaBlocks(meta, width, height, exif, xmp);
    if (!exif.empty())
        add(0xE1, ExifHeader, 6, exif.data(), exif.size(), "EXIF");
    if (!xmp.empty())
        add(0xE1, XmpHeader, sizeof XmpHeader, reinterpret_cast<const std::uint8_t*>(xmp.data()), xmp.size(), "XMP");
    // A kept Photoshop segment already carries the IPTC, so none is built from the payload, which
    // would make it twice.
    bool photoshopKept = false;
    if (meta.Segments)
        for (const KivMetaSegment& segment : *meta.Segments)
            photoshopKept = photoshopKept
                || (segment.Marker == 0xED
                    && StartsWith(segment.Bytes.data(), segment.Bytes.size(), PhotoshopHeader, sizeof PhotoshopHeader));
    if (!photoshopKept && meta.Payload && !meta.Payload->iptc.empty()) {
        try {
            // With no existing resource block given, this builds one that holds only the IPTC.
            const Exiv2::DataBuf irb = Exiv2::Photoshop::setIptcIrb(nullptr, 0, meta.Payload->iptc);
            if (irb.size_ > 0)
                add(0xED, PhotoshopHeader, sizeof PhotoshopHeader, irb.pData_, static_cast<std::size_t>(irb.size_),
                    "IPTC");
        } catch (const Exiv2::AnyError& error) {
            throw KivError(std::string("cannot write the metadata (") + error.what() + ")");
        }
    }
    // The kept segments follow EXIF, XMP and IPTC, in their order.
    if (meta.Segments)
        segments.insert(segments.end(), meta.Segments->begin(), meta.Segments->end());
    return segments;
}

namespace {

// Namespaces of stamps, registered once each: exiv2's registry is shared by every thread.
void RegisterNamespace(const std::string& uri, const std::string& prefix)
{
    // A URI that already has a prefix keeps it, even when another prefix is asked for; KivStampXmp
    // therefore looks up the prefix afterwards.
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (Exiv2::XmpProperties::prefix(uri).empty())
        Exiv2::XmpProperties::registerNs(uri, prefix);
}

} // namespace

void KivRegisterXmpNamespace(const std::string& namespaceUri, const std::string& prefix)
{
    InitializeOnce();
    RegisterNamespace(namespaceUri, prefix);
}

KivPictureMeta KivStampXmp(const KivPictureMeta& meta, const KivXmpStamp& stamp)
{
    InitializeOnce();
    KivPictureMeta copy = meta;
    // A copy of the payload, so the original meta and everyone sharing its payload stay unchanged.
    auto payload = meta.Payload ? std::make_shared<KivMetaPayload>(*meta.Payload) : std::make_shared<KivMetaPayload>();
    try {
        RegisterNamespace(stamp.NamespaceUri, stamp.Prefix);
        const std::string prefix = Exiv2::XmpProperties::prefix(stamp.NamespaceUri);
        Exiv2::XmpData& xmp = payload->xmp;
        for (const auto& [name, value] : stamp.Properties)
            xmp["Xmp." + prefix + "." + name] = value;
        // The next entry of the history: after the highest one there (entries count from 1).
        const std::string history = "Xmp.xmpMM.History";
        int last = 0;
        bool listed = false;
        for (const auto& datum : xmp) {
            const std::string key = datum.key();
            if (key == history)
                listed = true;
            // Keys such as "Xmp.xmpMM.History[3]/stEvt:action" give 3, because atoi stops at the
            // bracket. With entries 1 and 2, the new entry is 3.
            if (key.compare(0, history.size() + 1, history + "[") == 0) {
                listed = true;
                last = std::max(last, std::atoi(key.c_str() + history.size() + 1));
            }
        }
        // Without a history, an empty ordered array is created for the entry to join.
        if (!listed) {
            Exiv2::XmpTextValue sequence;
            sequence.setXmpArrayType(Exiv2::XmpValue::xaSeq);
            xmp.add(Exiv2::XmpKey(history), &sequence);
        }
        const std::string entry = history + "[" + std::to_string(last + 1) + "]/stEvt:";
        xmp[entry + "action"] = stamp.Action;
        if (!stamp.Parameters.empty())
            xmp[entry + "parameters"] = stamp.Parameters;
        xmp[entry + "softwareAgent"] = stamp.SoftwareAgent;
        xmp[entry + "when"] = stamp.When;
    } catch (const Exiv2::AnyError& error) {
        throw KivError(std::string("cannot add to the XMP metadata (") + error.what() + ")");
    }
    copy.Payload = std::move(payload);
    return copy;
}

// Only simple top-level properties are returned: names holding '[' or '/' belong to arrays or
// structures. A prefix exiv2 cannot map to a namespace makes the lookup throw, and that property
// is skipped.
std::vector<std::pair<std::string, std::string>> KivXmpProperties(
    const KivPictureMeta& meta, const std::string& namespaceUri)
{
    std::vector<std::pair<std::string, std::string>> properties;
    if (!meta.Payload)
        return properties;
    for (const auto& datum : meta.Payload->xmp) {
        try {
            const std::string tag = datum.tagName();
            if (tag.find_first_of("[/") != std::string::npos)
                continue; // parts of arrays and structures
            if (Exiv2::XmpProperties::ns(datum.groupName()) == namespaceUri)
                properties.emplace_back(tag, datum.toString());
        } catch (const Exiv2::AnyError&) {
            // a prefix exiv2 knows no namespace for: not ours
        }
    }
    return properties;
}
