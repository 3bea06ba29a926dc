// Many pictures through kivcolor-render: one process for the whole folder against one
// process per picture, two at a time (xargs -P 2), in the same run.
//   bench_batch_many PATH/TO/kivcolor-render [RUNS] [PICTURES] [MEGAPIXELS]
// Defaults: 3 runs of 40 JPEG pictures of 12 MP (4240 x 2832), written as JPEG.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchUtil.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"

namespace fs = std::filesystem;

namespace {

// Color fields that differ per picture, with grain, as many distinct colors as a photo.
KivPicture PhotoLike(int width, int height, unsigned seed)
{
    // Each seed gives its own phase, so the pictures in a batch differ from one another and are
    // the same from one invocation to the next.
    KivPicture picture(width, height);
    std::mt19937 random(seed);
    const double phase = seed * 0.7;
    // The column sines and row cosines are computed once per picture, so the per-pixel loop does
    // only arithmetic and one random draw.
    std::vector<double> columns(width), rows(height);
    for (int x = 0; x < width; ++x)
        columns[x] = std::sin(5.0 * x / width + phase);
    for (int y = 0; y < height; ++y)
        rows[y] = std::cos(3.0 * y / height - phase);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = picture.Row(y);
        for (int x = 0; x < width; ++x, p += 3) {
            // Grain takes the 13 values -6 .. 6, enough to spread a smooth field over many
            // distinct colors.
            const int grain = static_cast<int>(random() % 13) - 6;
            p[0] = static_cast<std::uint8_t>(std::clamp(110 + 70 * rows[y] + 30 * columns[x] + grain, 0.0, 255.0));
            p[1] = static_cast<std::uint8_t>(std::clamp(120 + 60 * columns[x] * rows[y] + grain, 0.0, 255.0));
            p[2] = static_cast<std::uint8_t>(std::clamp(128 + 90 * columns[x] + grain, 0.0, 255.0));
        }
    }
    return picture;
}

// Both in seconds: wall from fork to reaping, cpu as the user plus system time of children that
// have ended.
struct Usage {
    double wall = 0, cpu = 0;
};

// Runs a shell command; wall time and the CPU of all its processes.
Usage Run(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    // The child runs the command through sh -c, so pipes, globs and && work; if exec fails,
    // _exit(127) ends the child without running the parent's exit handlers or flushing its stdio
    // buffers.
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Usage u;
    u.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A signal or a non-zero exit in any step of the command stops the benchmark, so no figure is
    // printed for a run that did not finish.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed (status %d): %s\n", status, command.c_str());
        std::exit(1);
    }
    struct rusage children { };
    // RUSAGE_CHILDREN sums every descendant that has ended and been waited for (sh, xargs and each
    // renderer) and keeps growing over the whole process, so the caller subtracts the earlier
    // runs.
    getrusage(RUSAGE_CHILDREN, &children);
    u.cpu = children.ru_utime.tv_sec + children.ru_utime.tv_usec / 1e6 + children.ru_stime.tv_sec
        + children.ru_stime.tv_usec / 1e6;
    return u;
}

using bench::Median;

using bench::LoadAverage;

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH/TO/kivcolor-render [RUNS] [PICTURES] [MEGAPIXELS]\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int count = argc > 3 ? std::max(1, std::atoi(argv[3])) : 40;
    const double megapixels = argc > 4 ? std::atof(argv[4]) : 12;
    // A 3:2 frame of the given area: for 12 MP, height = floor(sqrt(8,000,000)) = 2828 and width =
    // floor(12,000,000 / 2828) = 4243.
    const int height = static_cast<int>(std::sqrt(megapixels * 1e6 * 2 / 3));
    const int width = static_cast<int>(megapixels * 1e6 / height);

    const fs::path dir = fs::temp_directory_path() / ("kiv-bench-many-" + std::to_string(getpid()));
    fs::create_directories(dir / "in");
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%03d.jpg", i);
        // Seeds 1 .. count, so picture i is the same in every invocation.
        SavePictureJpeg(PhotoLike(width, height, i + 1), (dir / "in" / name).string(), 90);
    }
    std::ofstream((dir / "look.kiv").string())
        << "gamma 1.0 1.3 0.8\nflat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n"
           "pair 180 140 120 200 145 110\npair 60 90 160 50 95 170\npair 200 200 80 210 190 70\n";
    const std::string look = (dir / "look.kiv").string();
    const std::string in = (dir / "in").string();
    std::printf("%d JPEG pictures of %d x %d (%.1f MP), 5 anchors + 3 pairs; load average before: %s\n", count, width,
        height, width * static_cast<double>(height) / 1e6, LoadAverage().c_str());

    // Each command first empties its own output folder, so every run writes all pictures anew;
    // this one passes all pictures to a single process through the shell glob and keeps its
    // standard output.
    const std::string folder = "rm -rf '" + dir.string() + "/a' && mkdir '" + dir.string() + "/a' && '" + program
        + "' -c '" + look + "' -o '" + dir.string() + "/a' '" + in + "'/*.jpg > '" + dir.string() + "/line.txt'";
    // ls feeds one file name per line to xargs, which starts one renderer per picture, at most two
    // at once.
    const std::string xargs = "rm -rf '" + dir.string() + "/b' && mkdir '" + dir.string() + "/b' && ls '" + in
        + "'/*.jpg | xargs -P 2 -I{} '" + program + "' -c '" + look + "' -o '" + dir.string() + "/b' {}";
    std::vector<double> wallA, cpuA, wallB, cpuB;
    double cpuBefore = 0;
    for (int run = 0; run < runs; ++run) {
        Usage a = Run(folder);
        // Run returns the cumulative child CPU; subtracting what is already counted and then
        // adding the difference keeps cpuBefore equal to that total. With 50 s after the first
        // folder run and 110 s after xargs, b.cpu = 110 - 50 = 60.
        a.cpu -= cpuBefore;
        cpuBefore += a.cpu;
        Usage b = Run(xargs);
        b.cpu -= cpuBefore;
        cpuBefore += b.cpu;
        wallA.push_back(a.wall);
        cpuA.push_back(a.cpu);
        wallB.push_back(b.wall);
        cpuB.push_back(b.cpu);
    }
    // line.txt is rewritten by every folder run; only its first line is read.
    std::ifstream lineFile((dir / "line.txt").string());
    std::string line;
    std::getline(lineFile, line);
    // Megapixels of the whole batch, e.g. 40 x 4243 x 2828 / 1e6 ≈ 480.
    const double total = count * width * static_cast<double>(height) / 1e6;
    std::printf("medians over %d runs; load average after: %s\n", runs, LoadAverage().c_str());
    std::printf("  one process, the folder: wall %.2f s, cpu %.2f s: %.2f pictures/s, %.1f MP/s\n", Median(wallA),
        Median(cpuA), count / Median(wallA), total / Median(wallA));
    std::printf("  xargs -P 2, one process per picture: wall %.2f s, cpu %.2f s: %.2f pictures/s, %.1f MP/s\n",
        Median(wallB), Median(cpuB), count / Median(wallB), total / Median(wallB));
    std::printf("  folder / xargs: wall %.2fx, cpu %.2fx\n", Median(wallA) / Median(wallB), Median(cpuA) / Median(cpuB));
    std::printf("  the program's own last line: %s\n", line.c_str());
    bool same = true;
    // Each output of the folder way is compared byte for byte with the file of the same name from
    // xargs; a file absent from b opens as empty.
    for (const auto& entry : fs::directory_iterator(dir / "a")) {
        std::ifstream x(entry.path(), std::ios::binary), y(dir / "b" / entry.path().filename(), std::ios::binary);
        same = same
            && std::string(std::istreambuf_iterator<char>(x), {}) == std::string(std::istreambuf_iterator<char>(y), {});
    }
    std::printf("  same results both ways: %s\n", same ? "yes" : "NO");
    fs::remove_all(dir);
    return 0;
}
