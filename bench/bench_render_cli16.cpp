// kivcolor-render on a 6000 x 4000 16-bit TIFF (TIFF in, TIFF out, whole process) beside
// ffmpeg's lut3d with a 65-point .cube of the same correction on the same picture
// (tetrahedral, rgb48le, TIFF Deflate), alternating in one run: wall time, peak memory,
// their ratio and the picture's distinct colors.
//   bench_render_cli16 PATH/TO/kivcolor-render [RUNS] [FFMPEG] [phases [DIVISOR]]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchPhoto.h"
#include "BenchUtil.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureMaster.h"
#include "document/KivCorrectionFile.h"
#include "engine/KivFit.h"
#include "engine/KivRenderMaster.h"

namespace fs = std::filesystem;

namespace {

// Smooth color fields with 16-bit grain: nearly every pixel its own 48-bit color, as in a
// raw converter's output.
KivPictureMaster PhotoLike16(int width, int height)
{
    KivPictureMaster picture(width, height, 3, 16);
    std::mt19937 random(3);
    for (int y = 0; y < height; ++y) {
        std::uint16_t* p = picture.Row(y);
        for (int x = 0; x < width; ++x, p += 3) {
            const double u = x / static_cast<double>(width), v = y / static_cast<double>(height);
            // One grain value in −800..800 is added to all three channels. Nearby pixels therefore
            // differ without the hue drifting.
            const double grain = static_cast<int>(random() % 1601) - 800;
            // At u = v = 0 the base values are r = 32896, g ≈ 30840 + 23130·sin 1 ≈ 50304 and b =
            // 20560 + 28270 = 48830, before grain.
            const double r = 32896 + 25700 * std::sin(5 * u + 2 * v) + grain;
            const double g = 30840 + 23130 * std::sin(3 * v - 4 * u + 1) + grain;
            const double b = 28270 + 20560 * std::cos(7 * u * v + 3 * v) + grain;
            p[0] = static_cast<std::uint16_t>(std::clamp(r, 0.0, 65535.0));
            p[1] = static_cast<std::uint16_t>(std::clamp(g, 0.0, 65535.0));
            p[2] = static_cast<std::uint16_t>(std::clamp(b, 0.0, 65535.0));
        }
    }
    return picture;
}


using bench::Median;

using bench::LoadAverage;

// Runs a program; wall seconds and peak resident MiB, or false when it failed.
bool Run(const std::vector<std::string>& args, double& seconds, double& mebibytes)
{
    // The pointers point into the strings in args, so args must outlive execvp. The null entry
    // ends the list as execvp requires.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // execvp searches PATH, so the bare default name "ffmpeg" resolves. If exec fails,
        // _exit(127) makes Run return false.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage { };
    wait4(pid, &status, 0, &usage);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives MiB.
    mebibytes = usage.ru_maxrss / 1024.0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH/TO/kivcolor-render [RUNS] [FFMPEG]\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1];
    // Default 3 runs; at least 1.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string ffmpeg = argc > 3 ? argv[3] : "ffmpeg";

    const fs::path dir = fs::temp_directory_path() / ("kiv-bench-render16-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string input = (dir / "photo.tif").string(), ours = (dir / "ours.tif").string(),
                      theirs = (dir / "theirs.tif").string(), correction = (dir / "look.kiv").string(),
                      cube = (dir / "look65.cube").string();
    std::ofstream(correction) << bench::CliCorrection();
    {
        // Each side is divided by the divisor: 3 gives 2000 x 1333. The divisor also applies when
        // phases is not asked for.
        const int scale = argc > 5 ? std::max(1, std::atoi(argv[5])) : 1; // phases on a smaller picture
        const KivPictureMaster photo = PhotoLike16(6000 / scale, 4000 / scale);
        // Passes an empty 8-bit picture beside the 16-bit master, at depth 16.
        SavePictureTiff(KivPicture(), &photo, input, 16);
        std::vector<std::uint64_t> keys;
        keys.reserve(static_cast<std::size_t>(photo.Width()) * photo.Height());
        for (int y = 0; y < photo.Height(); ++y)
            for (int x = 0; x < photo.Width(); ++x) {
                const std::uint16_t* p = photo.Row(y) + 3 * x;
                // Packs the three 16-bit channels into 48 bits, red highest, so that equal colors
                // give equal keys.
                keys.push_back(static_cast<std::uint64_t>(p[0]) << 32 | static_cast<std::uint64_t>(p[1]) << 16 | p[2]);
            }
        std::sort(keys.begin(), keys.end());
        // After sorting, unique moves one copy of each key to the front and returns the end of
        // that run. Its distance from begin is the count.
        const auto distinct = std::unique(keys.begin(), keys.end()) - keys.begin();
        std::printf("input: 6000 x 4000 16-bit RGB TIFF (Deflate, predictor), %.1f MB, %ld distinct 48-bit colors; "
                    "5 anchors + 15 pairs, gammas 1.0 1.3 0.8\n",
            fs::file_size(input) / 1e6, static_cast<long>(distinct));
    }
    if (argc > 4 && std::string(argv[4]) == "phases") {
        // Where the time goes, in this process: load, the render's phases, save.
        using Clock = std::chrono::steady_clock;
        auto ms = [](Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); };
        // t is not reset before the render, so "render" includes the fit that is printed inside
        // it.
        auto t = Clock::now();
        KivLoadedPicture loaded;
        LoadPicture(loaded, input);
        const double load = ms(t);
        const KivCorrection look = KivReadCorrectionFile(correction);
        KivRenderStats stats;
        t = Clock::now();
        const auto fitted = KivFit(look);
        const double fit = ms(t);
        auto result = KivRenderMaster(*fitted, loaded.Master, &stats);
        const double render = ms(t);
        t = Clock::now();
        SavePictureTiff(KivPicture(), result.get(), ours, 16);
        const double save = ms(t);
        // The labels "colors" and "tables" carry MarkMs and CubeMs, in that order.
        std::printf("phases: load %.0f ms, render %.0f ms (fit %.0f, colors %.0f, tables %.0f, evaluate %.0f for %lld "
                    "colors, map %.0f; %d threads), save %.0f ms; load average %s\n",
            load, render, fit, stats.MarkMs, stats.CubeMs, stats.EvaluateMs, stats.Cells, stats.MapMs,
            stats.ThreadsUsed, save, LoadAverage().c_str());
        fs::remove_all(dir);
        return 0;
    }
    double s, m;
    // The .cube is exported once, before the timed runs. Its time and memory are overwritten by
    // the first run.
    if (!Run({ program, "-c", correction, "--cube", cube, "--cube-size", "65" }, s, m)) {
        std::fprintf(stderr, "the .cube export failed\n");
        return 1;
    }
    std::printf("load average before: %s\n", LoadAverage().c_str());
    std::vector<double> ourSeconds, ourMiB, theirSeconds, theirMiB;
    // Each round runs the program and then ffmpeg, so a change in load during the benchmark hits
    // both.
    for (int run = 0; run < runs; ++run) {
        if (!Run({ program, "-c", correction, "-o", ours, input }, s, m)) {
            std::fprintf(stderr, "kivcolor-render failed\n");
            return 1;
        }
        ourSeconds.push_back(s);
        ourMiB.push_back(m);
        // lut3d reads the 65-point .cube with tetrahedral interpolation and writes 48-bit RGB TIFF
        // with Deflate, like the program's output.
        if (!Run({ ffmpeg, "-v", "error", "-y", "-i", input, "-vf", "lut3d=file=" + cube + ":interp=tetrahedral",
                   "-pix_fmt", "rgb48le", "-compression_algo", "deflate", theirs },
                s, m)) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        theirSeconds.push_back(s);
        theirMiB.push_back(m);
        std::printf("run %d: kivcolor-render %.2f s, %.0f MiB; ffmpeg lut3d %.2f s, %.0f MiB\n", run + 1,
            ourSeconds.back(), ourMiB.back(), theirSeconds.back(), theirMiB.back());
    }
    std::printf("load average after: %s\n", LoadAverage().c_str());
    const double a = Median(ourSeconds), b = Median(theirSeconds);
    std::printf("median over %d runs: kivcolor-render %.2f s (peak %.0f MiB), ffmpeg lut3d 65 %.2f s (peak %.0f MiB), "
                "ratio %.2f\n",
        runs, a, Median(ourMiB), b, Median(theirMiB), a / b);

    // Ours exact, theirs interpolated: how far apart, in 16-bit steps.
    KivLoadedPicture x, y;
    // The comparison runs only when both files load as 16-bit; otherwise it is skipped without a
    // message.
    if (LoadPicture(x, ours) == KivLoadOk && LoadPicture(y, theirs) == KivLoadOk && x.Master.Depth() == 16
        && y.Master.Depth() == 16) {
        double sum = 0;
        int worst = 0;
        for (int row = 0; row < x.Master.Height(); ++row)
            for (std::size_t i = 0; i < x.Master.SamplesPerRow(); ++i) {
                // Samples are compared one by one across the row, channels included. Output values
                // of 100 and 98 add 2 to the sum.
                const int d = std::abs(int(x.Master.Row(row)[i]) - int(y.Master.Row(row)[i]));
                sum += d;
                worst = std::max(worst, d);
            }
        std::printf("both 16-bit; mean difference %.2f, largest %d (of 65535)\n",
            sum / (double(x.Master.Height()) * x.Master.SamplesPerRow()), worst);
    }
    fs::remove_all(dir);
    return 0;
}
