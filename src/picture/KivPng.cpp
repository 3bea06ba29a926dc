#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "picture/KivPicture.h"
#include "picture/KivPictureIo.h"
#include "picture/KivPictureMaster.h"
#include "base/KivError.h"

// libpng reports errors by a long jump: we jump back into the one frame that called
// setjmp, and that frame and every libpng frame in between hold no objects with
// destructors. Warnings are dropped: they are about the file's dress, not its pixels.

namespace {

// A chunk other than the image data may hold this much; libpng takes (and clears) what a
// chunk claims before reading it, so a 44-byte file could otherwise ask for 2 GB. Real
// profiles, EXIF and XMP are far below it.
constexpr png_alloc_size_t kMaxChunkBytes = 16 << 20;
// Text, sPLT and unknown chunks kept at most; a file may hold millions.
constexpr png_uint_32 kMaxAncillaryChunks = 1000;

// Walks the chunk headers before libpng reads any: libpng takes, and clears, the memory a
// text chunk claims before it finds the file too short, so a chunk that claims more than the
// file holds, or more than kMaxChunkBytes outside the image data, is refused here. dataBytes
// gets the bytes of the IDAT chunks, for the size check. The file is left at its start.
std::string ScanChunks(std::FILE* file, long long fileSize, long long& dataBytes)
{
    long long at = 8;
    dataBytes = 0;
    unsigned char header[8];
    std::string problem;
    while (problem.empty() && at + 8 <= fileSize && std::fseek(file, static_cast<long>(at), SEEK_SET) == 0
        && std::fread(header, 1, 8, file) == 8) {
        const long long length = (static_cast<long long>(header[0]) << 24) | (header[1] << 16) | (header[2] << 8)
            | header[3];
        std::string type(reinterpret_cast<const char*>(header + 4), 4);
        if (!std::all_of(type.begin(), type.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }))
            type = "a";
        const bool data = type == "IDAT";
        if (data)
            dataBytes += std::min(length, fileSize - at - 8);
        else if (at + 12 + length > fileSize)
            problem = type + " chunk of " + std::to_string(length) + " bytes, more than the file holds";
        else if (length > static_cast<long long>(kMaxChunkBytes))
            problem = type + " chunk of " + std::to_string(length) + " bytes, more than this program reads ("
                + std::to_string(kMaxChunkBytes >> 20) + " MB)";
        if (type == "IEND")
            break;
        at += 12 + length;
    }
    std::rewind(file);
    return problem;
}

struct PngState {
    std::jmp_buf jump;
    char message[256] = {};
    const KivPercentCallback* percent = nullptr;
    long long rowsDone = 0;
    long long rowsTotal = 1;
    int lastPercent = -1;
};

[[noreturn]] void PngError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "PNG error");
    std::longjmp(state->jump, 1);
}

void PngWarning(png_structp, png_const_charp) { }

// Reports the percentage; false when the callback failed.
bool RowDone(PngState& state) noexcept
{
    ++state.rowsDone;
    const int p = static_cast<int>(100 * state.rowsDone / state.rowsTotal);
    if (p == state.lastPercent || !state.percent || !*state.percent)
        return true;
    state.lastPercent = p;
    try {
        (*state.percent)(p);
        return true;
    } catch (...) {
        return false;
    }
}

// The only frame that calls setjmp while reading; no locals with destructors.
int Decode(png_structp png, png_infop info, PngState& state, std::FILE* file, long long fileSize,
    long long dataBytes, KivLoadedPicture& loaded)
{
    if (setjmp(state.jump))
        return KivLoadFailed;
    png_init_io(png, file);
    png_read_info(png, info);
    png_charp iccName = nullptr;
    int iccCompression = 0;
    png_bytep icc = nullptr;
    png_uint_32 iccLength = 0;
    if (png_get_iCCP(png, info, &iccName, &iccCompression, &icc, &iccLength) && icc && iccLength > 0)
        loaded.Meta.Icc.assign(icc, icc + iccLength);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
    const int channels = alpha ? 4 : 3;
    const bool master = bitDepth == 16 || alpha;
    loaded.Reason = KivCheckClaimedSize(width, height, channels * (bitDepth == 16 ? 2 : 1), fileSize, dataBytes);
    if (!loaded.Reason.empty())
        return KivLoadFailed;

    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (transparency)
        png_set_tRNS_to_alpha(png);
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb(png);
    if (master) {
        png_set_expand_16(png); // an 8-bit sample v becomes v * 257
        png_set_swap(png);
    } else {
        png_set_bgr(png);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels * (master ? 2 : 1);
    if (png_get_rowbytes(png, info) != rowBytes)
        return KivLoadFailed;

    const int w = static_cast<int>(width), h = static_cast<int>(height);
    if (master)
        loaded.Master.SetSize(w, h, channels, bitDepth == 16 ? 16 : 8);
    else
        loaded.Picture.SetSize(w, h); // zeroed: interlaced passes read rows back
    if (master && passes > 1)
        for (int y = 0; y < h; ++y)
            std::memset(loaded.Master.Row(y), 0, rowBytes);
    state.rowsTotal = static_cast<long long>(h) * passes;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < h; ++y) {
            auto* row = master ? reinterpret_cast<png_bytep>(loaded.Master.Row(y)) : loaded.Picture.Row(y);
            png_read_row(png, row, nullptr);
            if (!RowDone(state))
                return KivLoadFailed;
        }
    return KivLoadOk;
}

// The only frame that calls setjmp while writing; no locals with destructors.
bool Encode(png_structp png, png_infop info, PngState& state, std::FILE* file, const KivRowSource& source,
    png_bytep row, const KivIccBytes* icc)
{
    if (setjmp(state.jump))
        return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(source.Width()), static_cast<png_uint_32>(source.Height()),
        source.Depth(), source.Channels() == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (icc && !icc->empty() && icc->size() <= 0x7fffffff) {
        // A profile libpng finds unfit for RGB pixels (a gray one, say) is left out, not the picture.
        png_set_benign_errors(png, 1);
        png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc->data(),
            static_cast<png_uint_32>(icc->size()));
    }
    png_write_info(png, info);
    if (source.Depth() == 16)
        png_set_swap(png); // our rows are in the machine's order, PNG's most significant byte first
    for (int y = 0; y < source.Height(); ++y) {
        source.Fill(y, row);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

} // namespace

int KivReadPng(std::FILE* file, long long fileSize, KivLoadedPicture& loaded, const KivPercentCallback& percent)
{
    PngState state;
    state.percent = &percent;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
    if (!png)
        return KivLoadFailed;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return KivLoadFailed;
    }
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_chunk_cache_max(png, kMaxAncillaryChunks);
    KivLoadedPicture decoded;
    int code = KivLoadFailed;
    try {
        long long dataBytes = 0;
        decoded.Reason = ScanChunks(file, fileSize, dataBytes);
        if (decoded.Reason.empty())
            code = Decode(png, info, state, file, fileSize, dataBytes, decoded);
    } catch (...) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (code == KivLoadOk) {
        if (!decoded.Master.Empty())
            KivMakeRendition(decoded.Master, decoded.Picture);
        loaded.Picture = std::move(decoded.Picture);
        loaded.Master = std::move(decoded.Master);
        loaded.Meta.Icc = std::move(decoded.Meta.Icc);
    }
    loaded.Reason = decoded.Reason;
    // libpng's own words, such as "IDAT: invalid distance too far back".
    if (code != KivLoadOk && loaded.Reason.empty() && state.message[0] != '\0')
        loaded.Reason = state.message;
    return code;
}

void KivWritePng(
    std::FILE* file, const KivPicture& picture, const KivPictureMaster* master, int depth, const KivIccBytes* icc)
{
    const KivRowSource source(picture, master, depth);
    if (source.Width() <= 0 || source.Height() <= 0)
        throw KivError("the picture is empty");
    if (source.Width() > 0x7fffffff / 8)
        throw KivError("the picture is too large for a PNG file");
    std::vector<png_byte> row(source.RowBytes());
    PngState state;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
    if (!png)
        throw KivError("out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw KivError("out of memory");
    }
    bool ok = false;
    try {
        ok = Encode(png, info, state, file, source, row.data(), icc);
    } catch (...) {
        png_destroy_write_struct(&png, &info);
        throw;
    }
    png_destroy_write_struct(&png, &info);
    if (!ok) {
        if (std::ferror(file))
            throw KivError(std::strerror(errno ? errno : EIO));
        throw KivError(state.message);
    }
}

bool KivIsPng(const unsigned char* head, std::size_t size)
{
    return size >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0;
}

int KivReadPngFile(std::FILE* file, long long fileSize, KivLoadedPicture& loaded, const KivPercentCallback& percent)
{
    return KivReadPng(file, fileSize, loaded, percent);
}

void KivWritePngFile(std::FILE* file, const KivPicture& picture, const KivPictureMaster* master, int depth, int,
    const KivPictureMeta* meta)
{
    KivWritePng(file, picture, master, depth, meta && !meta->Icc.empty() ? &meta->Icc : nullptr);
}
