// Where the time of one kivcolor-render job goes, phase by phase, on a 6000 x 4000 picture
// (BMP -> BMP and JPEG -> JPEG, the correction of bench_render_ffmpeg), beside the floor
// of each phase on this machine: reading and writing the bytes once, one pass over the
// pixels, the evaluation of the distinct colors alone on one thread.
//   bench_batch_phases [RUNS]
// Figures are medians of wall and process CPU (user + sys) with minor page faults.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "BenchPhoto.h"
#include "BenchUtil.h"
#include "base/KivMatrix.h"
#include "document/KivCorrectionFile.h"
#include "engine/KivPoints.h"
#include "engine/KivFit.h"
#include "engine/KivRenderCells.h"
#include "engine/KivRenderOutput.h"
#include "engine/KivRenderPipeline.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"

namespace fs = std::filesystem;

namespace {

using bench::PhotoLike;


// Wall, user and system time in ms and the count of minor page faults, each a difference across
// one measured step.
struct Sample {
    double wall = 0, user = 0, sys = 0, faults = 0;
};

// Takes a resource and clock snapshot when constructed; Stop gives what has passed since then for
// the whole process, so work on other threads counts in user and sys.
struct Meter {
    std::chrono::steady_clock::time_point start;
    rusage usage {};
    Meter()
    {
        getrusage(RUSAGE_SELF, &usage);
        start = std::chrono::steady_clock::now();
    }
    Sample Stop() const
    {
        rusage now {};
        getrusage(RUSAGE_SELF, &now);
        // Gives the difference in ms: 2 s 300000 µs after 1 s 100000 µs is 1000 + 200 = 1200.
        auto seconds = [](const timeval& a, const timeval& b) {
            return (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_usec - a.tv_usec) / 1e3;
        };
        return { std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
            seconds(usage.ru_utime, now.ru_utime), seconds(usage.ru_stime, now.ru_stime),
            static_cast<double>(now.ru_minflt - usage.ru_minflt) };
    }
};

// std::map iterates by name, so order keeps the names in the sequence they were first recorded,
// which is how the table is printed.
std::map<std::string, std::vector<Sample>> samples;
std::vector<std::string> order;

void Record(const std::string& name, const Sample& s)
{
    if (!samples.count(name))
        order.push_back(name);
    samples[name].push_back(s);
}

// The meter is created just before the body and stopped right after it, so only the body falls
// inside the sample.
template <class F> void Measure(const std::string& name, F&& body)
{
    const Meter meter;
    body();
    Record(name, meter.Stop());
}

using bench::Median;

using bench::LoadAverage;

// Results stored through this volatile keep the compiler from dropping the summing loops.
volatile std::uint64_t sink;

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path dir = fs::temp_directory_path() / ("kiv-bench-phases-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string bmp = (dir / "photo.bmp").string(), jpg = (dir / "photo.jpg").string();
    {
        const KivPicture photo = PhotoLike(6000, 4000);
        SavePictureBmp(photo, bmp);
        SavePictureJpeg(photo, jpg, 90);
    }
    std::ofstream((dir / "look.kiv").string()) << bench::CliCorrection();
    // The correction goes through the same file text and reader as the command line; the fit made
    // here serves only the evaluation floor.
    const KivCorrection correction = KivReadCorrectionFile((dir / "look.kiv").string());
    KivPoints pairs;
    correction.ApplyTo(pairs);
    const auto fitted = KivFit(KivCorrection::FromPoints(pairs, 1.0L, 1.3L, 0.8L));
    std::printf("6000 x 4000, 5 anchors + 15 pairs, gammas 1.0 1.3 0.8; load average before: %s\n",
        LoadAverage().c_str());

    // warm is filled in full now, so its pages are mapped before the floors that read into it or
    // over it.
    const std::size_t fileBytes = fs::file_size(bmp);
    std::vector<std::uint8_t> warm(fileBytes, 1);
    for (int run = 0; run < runs; ++run) {
        // Each run measures BMP and then JPEG, with a fresh picture and fresh stats for each.
        for (const bool jpeg : { false, true }) {
            const std::string prefix = jpeg ? "JPEG " : "BMP ";
            KivPicture picture;
            KivRenderStats stats;
            Measure(prefix + "read", [&] { LoadPicture(picture, jpeg ? jpg : bmp); });
            Measure(prefix + "render", [&] {
                // The fit is built inside the timed body, so render includes the fitting as well
                // as the pixel work.
                KivRenderPictureInPlace(*KivFit(KivCorrection::FromPoints(pairs, 1.0L, 1.3L, 0.8L)), picture, 8, &stats);
            });
            // The renderer's own phase times become samples with zeros for CPU and faults; the two
            // spaces after the prefix mark them for the wall-only rows when printing.
            Record(prefix + "  mark", { stats.MarkMs, 0, 0, 0 });
            Record(prefix + "  evaluate", { stats.EvaluateMs, 0, 0, 0 });
            Record(prefix + "  map", { stats.MapMs, 0, 0, 0 });
            const std::string out = (dir / (jpeg ? "out.jpg" : "out.bmp")).string();
            Measure(prefix + "write", [&] {
                if (jpeg)
                    SavePictureJpeg(picture, out, 90);
                else
                    SavePictureBmp(picture, out);
            });
            // The distinct-color floor needs the picture only once per run, so it is taken from
            // the BMP pass.
            if (jpeg)
                continue;
            // The evaluation of the distinct colors alone, one thread, from a list made beforehand.
            std::vector<std::uint32_t> colors;
            {
                KivPicture source;
                LoadPicture(source, bmp);
                // One flag per 24-bit color, 16,777,216 in all; c packs byte 0 highest, so the
                // bytes 10, 20, 30 give 0x0A141E.
                std::vector<bool> seen(1 << 24);
                for (int y = 0; y < source.Height(); ++y)
                    for (int x = 0; x < source.Width(); ++x) {
                        const std::uint8_t* p = source.Row(y) + 3 * x;
                        const std::uint32_t c = p[0] << 16 | p[1] << 8 | p[2];
                        if (!seen[c]) {
                            seen[c] = true;
                            colors.push_back(c);
                        }
                    }
            }
            const KivRenderCells cells(*fitted, 8);
            // outputs[k] pairs with byte k and takes Gammas[2 - k].
            const KivRenderChannelOutput b(fitted->Gammas[2]), g(fitted->Gammas[1]), r(fitted->Gammas[0]);
            const KivRenderChannelOutput* const outputs[3] = { &b, &g, &r };
            // Only the evaluation is timed; the color list and the cells are built outside it.
            Measure("floor: evaluate distinct colors, 1 thread", [&] {
                std::uint8_t bytes[3];
                std::uint64_t sum = 0;
                for (std::uint32_t c : colors) {
                    cells.Bytes(c >> 16, (c >> 8) & 255, c & 255, outputs, bytes);
                    sum += bytes[0] + bytes[1] + bytes[2];
                }
                sink = sum;
            });
            if (run == 0)
                std::printf("%zu distinct colors\n", colors.size());
        }
        // Floors of the byte moving.
        Measure("floor: read 72 MB into warm memory", [&] {
            const int fd = ::open(bmp.c_str(), O_RDONLY);
            std::size_t got = 0;
            while (got < fileBytes) {
                const ssize_t n = ::read(fd, warm.data() + got, fileBytes - got);
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
        Measure("floor: read 72 MB into fresh memory", [&] {
            KivPicture fresh;
            // Uninitialised pages are first touched by read, so this floor adds the page faults
            // that a new picture buffer pays.
            fresh.SetSizeUninitialised(6000, 4000);
            const int fd = ::open(bmp.c_str(), O_RDONLY);
            std::size_t got = 0;
            while (got < fresh.ByteCount()) {
                const ssize_t n = ::read(fd, fresh.Data() + got, fresh.ByteCount() - got);
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
        Measure("floor: one pass over the pixels", [&] {
            std::uint64_t sum = 0;
            const std::uint64_t* p = reinterpret_cast<const std::uint64_t*>(warm.data());
            // Sums fileBytes / 8 whole words; the last few bytes, if any, are left out.
            for (std::size_t i = 0; i < fileBytes / 8; ++i)
                sum += p[i];
            sink = sum;
        });
        // Shifting by 8 bytes with overlap reads and writes every byte once.
        Measure("floor: one pass reading and writing", [&] { std::memmove(warm.data() + 8, warm.data(), fileBytes - 8); });
        const std::string out = (dir / "floor.bmp").string();
        // Without fsync the write ends in the page cache; the next floor adds the flush to the
        // device.
        Measure("floor: write 72 MB, no fsync", [&] {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            sink = static_cast<std::uint64_t>(::write(fd, warm.data(), fileBytes));
            ::close(fd);
        });
        fs::remove(out);
        Measure("floor: write 72 MB with fsync", [&] {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            sink = static_cast<std::uint64_t>(::write(fd, warm.data(), fileBytes));
            ::fsync(fd);
            ::close(fd);
        });
        fs::remove(out);
    }
    std::printf("medians over %d runs (ms); load average after: %s\n", runs, LoadAverage().c_str());
    for (const std::string& name : order) {
        const auto& v = samples[name];
        std::vector<double> wall, user, sys, faults;
        for (const Sample& s : v) {
            wall.push_back(s.wall);
            user.push_back(s.user);
            sys.push_back(s.sys);
            faults.push_back(s.faults);
        }
        // Wall-only rows are the names with two spaces starting at index 3 or 4: "BMP   mark" has
        // them at 3 and "JPEG   mark" at 4, while the other names have none.
        if (name.rfind("  ", 4) != std::string::npos && name.find("  ") < 6)
            std::printf("  %-44s wall %7.1f\n", name.c_str(), Median(wall));
        else
            std::printf("  %-44s wall %7.1f  user %7.1f  sys %6.1f  faults %6.0f\n", name.c_str(), Median(wall),
                Median(user), Median(sys), Median(faults));
    }
    fs::remove_all(dir);
    return 0;
}
