#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <jerror.h>

#include "picture/KivPicture.h"
#include "picture/KivPictureIo.h"
#include "picture/KivPictureMeta.h"
#include "base/KivError.h"

// libjpeg reports errors through error_exit, which must not return. We longjmp back
// into the one function that called setjmp; that function and every libjpeg frame in
// between hold no objects with destructors.

namespace {

// A progressive file re-reads the whole coefficient buffer on every scan; thousands of
// tiny scans would keep the loader busy for minutes. Real encoders write about ten.
constexpr int kMaxScans = 500;

// libjpeg's own buffers (the whole-image coefficients of a progressive file).
constexpr long kMaxLibraryMemory = 1L << 30;

// The densest real JPEG, a flat picture written with optimised Huffman tables, holds
// a few hundred pixels per byte; a header claiming far more is lying.
constexpr long long kMaxPixelsPerByte = 4096;
constexpr long long kMinPixelAllowance = 1LL << 20;

struct JpegError {
    jpeg_error_mgr pub; // first: libjpeg hands us a pointer to it
    std::jmp_buf jump;
    int savedErrno = 0;
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void JumpBack(j_common_ptr cinfo)
{
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    std::longjmp(error->jump, 1);
}

void ErrorExit(j_common_ptr cinfo)
{
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    error->savedErrno = errno;
    (*cinfo->err->format_message)(cinfo, error->message);
    JumpBack(cinfo);
}

struct JpegReader;
void NoteEndOfFile(JpegReader& reader);

// A warning is refused at once when the decoder makes up pixels for it (data missing
// or corrupt: libjpeg would fill in gray), which also keeps a truncated file from being
// decoded to its claimed end. Warnings about the file's dress, not its pixels, pass:
// stray bytes between segments, a sequential scan header with odd Ss/Se/Ah/Al (ignored
// by a sequential decode), odd metadata. The end of the file is only noted: a missing
// end marker is harmless, and data that ends early shows later as a corrupt scan or as
// scans that never came (checked after the decode).
void EmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace output
    cinfo->err->num_warnings++;
    switch (cinfo->err->msg_code) {
    case JWRN_JFIF_MAJOR:
    case JWRN_BOGUS_ICC:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_NOT_SEQUENTIAL:
        return;
    case JWRN_JPEG_EOF:
        if (cinfo->is_decompressor && cinfo->client_data) {
            NoteEndOfFile(*static_cast<JpegReader*>(cinfo->client_data));
            return;
        }
        break;
    default:
        break;
    }
    ErrorExit(cinfo);
}

void InitError(JpegError& error)
{
    jpeg_std_error(&error.pub);
    error.pub.error_exit = ErrorExit;
    error.pub.emit_message = EmitMessage;
}

struct JpegReader {
    jpeg_decompress_struct cinfo;
    JpegError error;
    jpeg_progress_mgr progress;
    const KivPercentCallback* percent = nullptr;
    int lastPercent = -1;
    long long fileSize = 0;
    bool endOfFile = false; // the data ended without an end marker
    bool componentSeen[MAX_COMPONENTS] = {}; // in some scan
    JOCTET* icc = nullptr; // the embedded profile, malloc'ed by libjpeg
    unsigned iccLength = 0;
    KivJpegMetaBlocks* blocks = nullptr; // filled right after the header, as libjpeg frees its markers later
};

void NoteEndOfFile(JpegReader& reader) { reader.endOfFile = true; }

// Notes the components of the scan being read.
void NoteScan(JpegReader& reader)
{
    const jpeg_decompress_struct& cinfo = reader.cinfo;
    for (int i = 0; i < cinfo.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        const jpeg_component_info* component = cinfo.cur_comp_info[i];
        if (component && component->component_index >= 0 && component->component_index < MAX_COMPONENTS)
            reader.componentSeen[component->component_index] = true;
    }
}

// After a file that ended without its end marker, with all input read: every pixel came
// from the data when every component had its scan and, in a progressive file, every
// coefficient got all its bits (that state lives only until jpeg_finish_decompress).
bool AllDataArrived(const JpegReader& reader, bool progression)
{
    const jpeg_decompress_struct& cinfo = reader.cinfo;
    for (int c = 0; c < cinfo.num_components && c < MAX_COMPONENTS; ++c) {
        if (!reader.componentSeen[c])
            return false;
        if (progression && cinfo.progressive_mode) {
            if (!cinfo.coef_bits)
                return false;
            for (int k = 0; k < DCTSIZE2; ++k)
                if (cinfo.coef_bits[c][k] != 0)
                    return false;
        }
    }
    return true;
}

// The percentage only moves forward: a progressive file's first pass limit is an
// estimate, so the computed figure can fall back when the next pass starts.
bool ReportPercent(JpegReader& reader, int percent) noexcept
{
    if (percent <= reader.lastPercent || !reader.percent || !*reader.percent)
        return true;
    reader.lastPercent = percent;
    try {
        (*reader.percent)(percent);
        return true;
    } catch (...) {
        return false;
    }
}

void ProgressMonitor(j_common_ptr cinfo)
{
    auto* reader = static_cast<JpegReader*>(cinfo->client_data);
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->progressive_mode && d->input_scan_number > kMaxScans) {
        std::snprintf(reader->error.message, sizeof reader->error.message, "More than %d scans", kMaxScans);
        JumpBack(cinfo);
    }
    if (d->global_state != 0 && d->comps_in_scan > 0)
        NoteScan(*reader);
    const jpeg_progress_mgr& p = *cinfo->progress;
    if (p.total_passes <= 0 || p.pass_limit <= 0)
        return;
    const double done = p.completed_passes + static_cast<double>(p.pass_counter) / static_cast<double>(p.pass_limit);
    int percent = static_cast<int>(done * 100.0 / p.total_passes);
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    if (!ReportPercent(*reader, percent)) {
        std::snprintf(reader->error.message, sizeof reader->error.message, "Progress display failed");
        JumpBack(cinfo);
    }
}

bool SupportedLayout(const jpeg_decompress_struct& cinfo)
{
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        return cinfo.num_components == 1;
    case JCS_YCbCr:
    case JCS_RGB:
        return cinfo.num_components == 3;
    default:
        return false; // CMYK, YCCK and unknown layouts
    }
}

// Far above what cameras write; a file made of nothing but segments keeps no more than this.
constexpr std::size_t kMaxKeptSegmentBytes = 16 << 20;

// The segments libjpeg saved, sorted into those a result keeps and the EXIF block.
void KeepSegments(const jpeg_decompress_struct& cinfo, KivJpegMetaBlocks& blocks)
{
    auto kept = std::make_shared<std::vector<KivMetaSegment>>();
    std::size_t total = 0;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        if (m->data_length != m->original_length)
            continue; // cut short by the length limit: never written half
        const std::uint8_t* data = m->data;
        const std::size_t size = m->data_length;
        if (m->marker == JPEG_APP0 + 1 && size >= 6 && std::memcmp(data, "Exif\0", 5) == 0) {
            // Kept only as a TIFF structure: bytes without its header hold nothing anyone reads.
            const bool tiff = size >= 14
                && (std::memcmp(data + 6, "II\x2a\0", 4) == 0 || std::memcmp(data + 6, "MM\0\x2a", 4) == 0);
            if (blocks.Exif.empty() && tiff)
                blocks.Exif.assign(data + 6, data + size);
            continue;
        }
        if (!KivJpegSegmentKept(m->marker, data, size) || total + size > kMaxKeptSegmentBytes)
            continue;
        total += size;
        kept->push_back({ m->marker, std::vector<std::uint8_t>(data, data + size) });
    }
    if (!kept->empty())
        blocks.Segments = std::move(kept);
}

// The only frame that calls setjmp; no locals with destructors.
int Decode(JpegReader& reader, std::FILE* file, KivPicture& picture)
{
    jpeg_decompress_struct& cinfo = reader.cinfo;
    if (setjmp(reader.error.jump))
        return KivLoadFailed;

    jpeg_create_decompress(&cinfo);
    cinfo.client_data = &reader;
    cinfo.mem->max_memory_to_use = kMaxLibraryMemory;
    reader.progress.progress_monitor = ProgressMonitor;
    cinfo.progress = &reader.progress;
    jpeg_stdio_src(&cinfo, file);
    // The profile is read here, whatever exiv2 makes of the other markers; every other APPn and
    // comment is kept for results (libjpeg still reads JFIF and Adobe markers it saves).
    for (int app = 0; app < 16; ++app)
        jpeg_save_markers(&cinfo, JPEG_APP0 + app, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    if (!jpeg_read_icc_profile(&cinfo, &reader.icc, &reader.iccLength)) {
        reader.icc = nullptr;
        reader.iccLength = 0;
    }
    // Its objects live in its own frame and are gone before libjpeg runs again.
    if (reader.blocks)
        KeepSegments(cinfo, *reader.blocks);

    if (!SupportedLayout(cinfo)) {
        const J_COLOR_SPACE space = cinfo.jpeg_color_space;
        std::snprintf(reader.error.message, sizeof reader.error.message, "%s",
            space == JCS_CMYK ? "CMYK colors"
                : space == JCS_YCCK ? "YCCK (CMYK) colors"
                                    : "colors of this kind (neither gray nor RGB)");
        return KivLoadNot24Bit;
    }
    const long long pixels = static_cast<long long>(cinfo.image_width) * cinfo.image_height;
    const long long allowance = reader.fileSize * kMaxPixelsPerByte;
    if (pixels <= 0 || pixels > KivMaxPicturePixels || pixels > std::max(allowance, kMinPixelAllowance)) {
        std::snprintf(reader.error.message, sizeof reader.error.message, "%u x %u pixels, %s", cinfo.image_width,
            cinfo.image_height, pixels > KivMaxPicturePixels ? "too large" : "far more than the file holds");
        return KivLoadFailed;
    }

    cinfo.out_color_space = JCS_EXT_BGR;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.scale_num = cinfo.scale_denom = 1;
    cinfo.quantize_colors = FALSE;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3 || cinfo.output_width != cinfo.image_width
        || cinfo.output_height != cinfo.image_height)
        return KivLoadFailed;

    picture.SetSizeUninitialised(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
    JSAMPROW rows[16];
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION first = cinfo.output_scanline;
        JDIMENSION count = cinfo.output_height - first;
        if (count > 16)
            count = 16;
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = picture.Row(static_cast<int>(first + i));
        jpeg_read_scanlines(&cinfo, rows, count);
    }
    // Buffered files (progressive or of several scans) were read whole before the first
    // row came out; a single scan was read with its rows, and only looking for the end
    // marker is left to jpeg_finish_decompress.
    if (reader.endOfFile && !AllDataArrived(reader, true)) {
        std::snprintf(reader.error.message, sizeof reader.error.message, "the file ends before the picture does");
        return KivLoadFailed;
    }
    jpeg_finish_decompress(&cinfo);
    if (reader.endOfFile && !AllDataArrived(reader, false)) {
        std::snprintf(reader.error.message, sizeof reader.error.message, "the file ends before the picture does");
        return KivLoadFailed;
    }
    ReportPercent(reader, 100);
    return KivLoadOk;
}

struct JpegWriter {
    jpeg_compress_struct cinfo;
    JpegError error;
};

// The only frame that calls setjmp; no locals with destructors.
// The print resolution for the JFIF header, from the photo's EXIF: density unit 0 (none), 1
// (inches) or 2 (centimetres); unit -1 leaves libjpeg's default.
struct JfifDensity {
    int unit = -1;
    UINT16 x = 1, y = 1;
};

bool Encode(JpegWriter& writer, std::FILE* file, const KivPicture& picture, int quality, const JOCTET* icc,
    unsigned iccLength, const JfifDensity& density, const KivMetaSegment* segments, std::size_t segmentCount)
{
    jpeg_compress_struct& cinfo = writer.cinfo;
    if (setjmp(writer.error.jump))
        return false;

    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(picture.Width());
    cinfo.image_height = static_cast<JDIMENSION>(picture.Height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    if (density.unit >= 0) {
        cinfo.density_unit = static_cast<UINT8>(density.unit);
        cinfo.X_density = density.x;
        cinfo.Y_density = density.y;
    }
    jpeg_start_compress(&cinfo, TRUE);
    // EXIF and XMP first, as readers look for them right after JFIF; the kept segments after the profile.
    std::size_t next = 0;
    for (; next < segmentCount && segments[next].Marker == JPEG_APP0 + 1; ++next)
        jpeg_write_marker(&cinfo, segments[next].Marker, segments[next].Bytes.data(),
            static_cast<unsigned>(segments[next].Bytes.size()));
    if (icc && iccLength > 0)
        jpeg_write_icc_profile(&cinfo, icc, iccLength);
    for (; next < segmentCount; ++next)
        jpeg_write_marker(&cinfo, segments[next].Marker, segments[next].Bytes.data(),
            static_cast<unsigned>(segments[next].Bytes.size()));
    JSAMPROW rows[16];
    while (cinfo.next_scanline < cinfo.image_height) {
        const JDIMENSION first = cinfo.next_scanline;
        JDIMENSION count = cinfo.image_height - first;
        if (count > 16)
            count = 16;
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = const_cast<JSAMPROW>(picture.Row(static_cast<int>(first + i)));
        jpeg_write_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

} // namespace

int KivReadJpeg(std::FILE* file, long long fileSize, KivPicture& picture, const KivPercentCallback& percent,
    std::vector<std::uint8_t>* icc, std::string* reason, KivJpegMetaBlocks* blocks)
{
    JpegReader reader;
    std::memset(&reader.cinfo, 0, sizeof reader.cinfo);
    std::memset(&reader.progress, 0, sizeof reader.progress);
    InitError(reader.error);
    reader.cinfo.err = &reader.error.pub;
    reader.percent = &percent;
    reader.fileSize = fileSize;
    KivJpegMetaBlocks found;
    reader.blocks = blocks ? &found : nullptr;

    KivPicture decoded;
    int code = KivLoadFailed;
    try {
        code = Decode(reader, file, decoded);
    } catch (...) {
        jpeg_destroy_decompress(&reader.cinfo);
        std::free(reader.icc);
        throw;
    }
    jpeg_destroy_decompress(&reader.cinfo);
    std::vector<std::uint8_t> profile;
    if (code == KivLoadOk && reader.icc && icc) {
        try {
            profile.assign(reader.icc, reader.icc + reader.iccLength);
        } catch (...) {
            std::free(reader.icc);
            throw;
        }
    }
    std::free(reader.icc);
    if (code == KivLoadOk) {
        picture = std::move(decoded);
        if (icc)
            *icc = std::move(profile);
        if (blocks)
            *blocks = std::move(found);
    } else if (reason && reader.error.message[0] != '\0') {
        *reason = reader.error.message;
        // libjpeg's words for a progressive file whose coefficients exceed the memory it may take.
        if (reason->find("Backing store") != std::string::npos)
            *reason = "a progressive JPEG this large needs more than the " + std::to_string(kMaxLibraryMemory >> 20)
                + " MB the loader may take";
    }
    return code;
}

void KivWriteJpeg(std::FILE* file, const KivPicture& picture, int quality, const KivPictureMeta* meta)
{
    if (picture.Empty())
        throw KivError("the picture is empty");
    if (picture.Width() > JPEG_MAX_DIMENSION || picture.Height() > JPEG_MAX_DIMENSION)
        throw KivError("the picture is too large for a JPEG file (at most " + std::to_string(JPEG_MAX_DIMENSION)
            + " pixels a side)");
    quality = quality < 0 ? 0 : quality > 100 ? 100 : quality;

    JpegWriter writer;
    std::memset(&writer.cinfo, 0, sizeof writer.cinfo);
    InitError(writer.error);
    writer.cinfo.err = &writer.error.pub;
    JfifDensity density;
    double x = 0, y = 0;
    int unit = 0;
    if (meta && KivPictureResolution(*meta, x, y, unit) && x < 65535.5 && y < 65535.5) {
        density.unit = unit == 2 ? 1 : unit == 3 ? 2 : 0; // EXIF 2 inches, 3 cm, 1 none
        density.x = static_cast<UINT16>(std::max(1.0, x + 0.5));
        density.y = static_cast<UINT16>(std::max(1.0, y + 0.5));
    }
    const bool hasIcc = meta && !meta->Icc.empty();
    const std::vector<KivMetaSegment> segments
        = meta ? KivPictureMetaJpegSegments(*meta, picture.Width(), picture.Height()) : std::vector<KivMetaSegment>();
    const bool ok = Encode(writer, file, picture, quality, hasIcc ? meta->Icc.data() : nullptr,
        hasIcc ? static_cast<unsigned>(meta->Icc.size()) : 0, density, segments.data(), segments.size());
    const int code = writer.error.pub.msg_code;
    jpeg_destroy_compress(&writer.cinfo);
    if (ok)
        return;
    if (code == JERR_FILE_WRITE && writer.error.savedErrno != 0)
        throw KivError(std::strerror(writer.error.savedErrno));
    throw KivError(writer.error.message);
}

bool KivIsJpeg(const unsigned char* head, std::size_t size)
{
    return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

int KivReadJpegFile(std::FILE* file, long long fileSize, KivLoadedPicture& loaded, const KivPercentCallback& percent)
{
    // libjpeg's own words on refusal, such as "Unsupported JPEG data precision 12".
    KivJpegMetaBlocks blocks;
    const int code = KivReadJpeg(file, fileSize, loaded.Picture, percent, &loaded.Meta.Icc, &loaded.Reason, &blocks);
    if (code == KivLoadOk) {
        loaded.Meta.Segments = std::move(blocks.Segments);
        if (!blocks.Exif.empty())
            loaded.Meta.RawExif = std::make_shared<const std::vector<std::uint8_t>>(std::move(blocks.Exif));
    }
    return code;
}

void KivWriteJpegFile(std::FILE* file, const KivPicture& picture, const KivPictureMaster*, int, int quality,
    const KivPictureMeta* meta)
{
    KivWriteJpeg(file, picture, std::clamp(quality, 0, 100), meta);
}
