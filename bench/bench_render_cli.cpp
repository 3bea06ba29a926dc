// Wall time and peak memory of kivcolor-render correcting a 6000 x 4000 JPEG into a JPEG.
//   bench_render_cli PATH/TO/kivcolor-render [RUNS] [BITS]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchUtil.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"

namespace fs = std::filesystem;

namespace {

// Smooth color fields with grain, so that the picture has as many distinct colors as a photo.
KivPicture PhotoLike(int width, int height)
{
    KivPicture picture(width, height);
    std::mt19937 random(3);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = picture.Row(y);
        for (int x = 0; x < width; ++x, p += 3) {
            const double u = x / static_cast<double>(width), v = y / static_cast<double>(height);
            const int grain = static_cast<int>(random() % 13) - 6;
            const double r = 128 + 100 * std::sin(5 * u + 2 * v) + grain;
            const double g = 120 + 90 * std::sin(3 * v - 4 * u + 1) + grain;
            const double b = 110 + 80 * std::cos(7 * u * v + 3 * v) + grain;
            p[0] = static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
            p[1] = static_cast<std::uint8_t>(std::clamp(g, 0.0, 255.0));
            p[2] = static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
        }
    }
    return picture;
}

std::string Correction()
{
    std::string text = "gamma 1.0 1.3 0.8\nflat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n";
    for (int i = 0; i < 15; ++i) {
        const int r = 30 + 13 * i, g = 220 - 11 * i, b = 60 + (i * 37) % 150;
        text += "pair " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + " "
            + std::to_string(std::min(255, r + 6)) + " " + std::to_string(std::max(0, g - 4)) + " " + std::to_string(b)
            + "\n";
    }
    return text;
}

using bench::Median;

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH/TO/kivcolor-render [RUNS] [BITS]\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string bits = argc > 3 ? argv[3] : "8";

    const fs::path dir = fs::temp_directory_path() / ("kiv-bench-render-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string input = (dir / "photo.jpg").string(), output = (dir / "result.jpg").string(),
                      correction = (dir / "look.kiv").string();
    {
        const KivPicture photo = PhotoLike(6000, 4000);
        SavePictureJpeg(photo, input, 90);
        std::ofstream(correction) << Correction();
    }
    {
        KivPicture decoded;
        LoadPicture(decoded, input);
        std::unordered_set<std::uint32_t> colors;
        for (int y = 0; y < decoded.Height(); ++y)
            for (int x = 0; x < decoded.Width(); ++x) {
                const std::uint8_t* p = decoded.Row(y) + 3 * x;
                colors.insert(p[0] | p[1] << 8 | p[2] << 16);
            }
        std::printf("input: 6000 x 4000 JPEG, %zu distinct colors; 5 anchors + 15 pairs, gammas 1.0 1.3 0.8, %s bits\n",
            colors.size(), bits.c_str());
    }

    std::vector<double> seconds, mebibytes;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            execl(program.c_str(), program.c_str(), "-c", correction.c_str(), "-b", bits.c_str(), "-q", "90", "-o",
                output.c_str(), input.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        struct rusage usage { };
        wait4(pid, &status, 0, &usage);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "run %d failed (status %d)\n", run, status);
            return 1;
        }
        seconds.push_back(wall);
        mebibytes.push_back(usage.ru_maxrss / 1024.0); // the same figure as time -v "Maximum resident set size"
        std::printf("run %d: %.2f s, peak %.0f MiB\n", run + 1, wall, mebibytes.back());
    }
    std::printf("median over %d runs: %.2f s wall, peak resident %.0f MiB\n", runs, Median(seconds), Median(mebibytes));
    fs::remove_all(dir);
    return 0;
}
