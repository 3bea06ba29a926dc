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

#include "BenchPhoto.h"
#include "BenchUtil.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"

namespace fs = std::filesystem;

namespace {

using bench::PhotoLike;


using bench::Median;

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH/TO/kivcolor-render [RUNS] [BITS]\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1];
    // Defaults to 5 runs. Non-numeric or zero input is raised to 1.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // Passed to the program's -b option as typed, with no check.
    const std::string bits = argc > 3 ? argv[3] : "8";

    // The process id in the name keeps two benchmarks running at once from sharing files.
    const fs::path dir = fs::temp_directory_path() / ("kiv-bench-render-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string input = (dir / "photo.jpg").string(), output = (dir / "result.jpg").string(),
                      correction = (dir / "look.kiv").string();
    {
        // The block ends before the runs, so the source picture is freed first.
        const KivPicture photo = PhotoLike(6000, 4000);
        SavePictureJpeg(photo, input, 90);
        std::ofstream(correction) << bench::CliCorrection();
    }
    {
        KivPicture decoded;
        // Colors are counted on the decoded JPEG, because compression changes them from the
        // generated picture.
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
        // In the child, execl replaces the process. If it returns, _exit(127) gives a nonzero
        // status, which the parent reports as a failed run.
        if (pid == 0) {
            execl(program.c_str(), program.c_str(), "-c", correction.c_str(), "-b", bits.c_str(), "-q", "90", "-o",
                output.c_str(), input.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        struct rusage usage { };
        // wait4 returns the child's own resource use. This process's memory therefore does not
        // enter ru_maxrss.
        wait4(pid, &status, 0, &usage);
        // Wall time includes fork and exec as well as the program's run.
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
