// Opening a 12-megapixel (4000 x 3000) picture in WebP, HEIC, AVIF and JPEG XL, next to each
// format's own command-line decoder writing the same picture, in the same run: medians of a
// few runs and the load average. The files are written by the formats' own encoders (cwebp,
// heif-enc, avifenc, cjxl) from one PNG, at their faster settings.
//   bench_picture_formats [FOLDER]   (a scratch folder, /tmp by default)
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "BenchPhoto.h"
#include "BenchUtil.h"
#include "picture/KivPictureFile.h"

namespace {

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

} // namespace

int main(int argc, char** argv)
{
    const std::string folder = (argc > 1 ? std::string(argv[1]) : std::string("/tmp")) + "/kiv-bench-formats-"
        + std::to_string(::getpid());
    if (!Run("mkdir -p '" + folder + "'"))
        return 1;
    const std::string png = folder + "/photo.png";
    SavePicturePng(bench::PhotoLike(4000, 3000), nullptr, png, 8);
    struct Format {
        const char* name;
        const char* file;
        std::string encode; // from photo.png
        std::string decode; // the format's own decoder, writing the picture
    };
    const Format formats[] = {
        { "WebP", "photo.webp", "cwebp -q 90 photo.png -o photo.webp", "dwebp photo.webp -ppm -o out.ppm" },
        { "HEIC", "photo.heic", "heif-enc -q 90 -p preset=ultrafast photo.png -o photo.heic",
            "heif-convert photo.heic out.y4m" },
        { "AVIF", "photo.avif", "avifenc -s 10 photo.png photo.avif", "avifdec photo.avif out.y4m" },
        { "JPEG XL", "photo.jxl", "cjxl photo.png photo.jxl -d 1 -e 3", "djxl photo.jxl out.ppm" },
    };
    std::printf("load average before: %s\n", bench::LoadAverage().c_str());
    std::printf("%-8s %12s %14s %7s   reference decoder\n", "format", "ours (ms)", "reference (ms)", "ratio");
    for (const Format& f : formats) {
        if (!Run("cd '" + folder + "' && " + f.encode)) {
            std::printf("%-8s not measured: %s failed or is missing\n", f.name, f.encode.c_str());
            continue;
        }
        const std::string file = folder + "/" + f.file;
        bool ok = true;
        const double ours = bench::MedianMs(5, [&] {
            KivLoadedPicture loaded;
            ok = ok && LoadPicture(loaded, file) == KivLoadOk && loaded.Picture.Width() == 4000;
        });
        const double reference = bench::MedianMs(5, [&] { ok = ok && Run("cd '" + folder + "' && " + f.decode); });
        std::printf("%-8s %12.0f %14.0f %7.2f   %s%s\n", f.name, ours, reference, ours / reference, f.decode.c_str(),
            ok ? "" : " (a decode FAILED)");
    }
    std::printf("load average after: %s\n", bench::LoadAverage().c_str());
    Run("rm -rf '" + folder + "'");
    return 0;
}
