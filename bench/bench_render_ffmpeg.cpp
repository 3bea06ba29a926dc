// kivcolor-render against ffmpeg's lut3d (33 points, tetrahedral) on the same 6000 x 4000
// picture and correction, BMP -> BMP and JPEG -> JPEG, whole processes, in one run. Runs
// alternate between the programs so that a change of the machine's load hits both alike.
//   bench_render_ffmpeg PATH/TO/kivcolor-render [RUNS] [KEEP_DIR|-] [BASELINE_KIVCOLOR_RENDER]
// With KEEP_DIR the pictures, the correction and the .cube stay there for profiling; a
// baseline program (an older build) runs in the same rounds, and its results must be
// byte for byte those of the program.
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

#include "BenchPhoto.h"
#include "BenchUtil.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"

namespace fs = std::filesystem;

namespace {

using bench::PhotoLike;


struct Usage {
    double wall = 0, user = 0, sys = 0, minflt = 0, majflt = 0;
};

Usage Run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage { };
    wait4(pid, &status, 0, &usage);
    Usage u;
    u.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", args[0].c_str(), status);
        std::exit(1);
    }
    u.user = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
    u.sys = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    u.minflt = static_cast<double>(usage.ru_minflt);
    u.majflt = static_cast<double>(usage.ru_majflt);
    return u;
}

using bench::Median;

Usage Median(const std::vector<Usage>& runs)
{
    auto pick = [&](double Usage::*field) {
        std::vector<double> v;
        for (const Usage& u : runs)
            v.push_back(u.*field);
        return Median(v);
    };
    return { pick(&Usage::wall), pick(&Usage::user), pick(&Usage::sys), pick(&Usage::minflt), pick(&Usage::majflt) };
}

using bench::LoadAverage;

void Print(const char* what, const Usage& u)
{
    std::printf("  %-24s wall %.3f s  cpu %.3f s (user %.3f, sys %.3f)  faults %.0f minor, %.0f major\n", what, u.wall,
        u.user + u.sys, u.user, u.sys, u.minflt, u.majflt);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH/TO/kivcolor-render [RUNS] [KEEP_DIR]\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const bool keep = argc > 3 && std::string(argv[3]) != "-";
    const std::string baseline = argc > 4 ? argv[4] : "";
    const fs::path dir = keep ? fs::path(argv[3]) : fs::temp_directory_path() / ("kiv-bench-ffmpeg-" + std::to_string(getpid()));
    fs::create_directories(dir);
    auto at = [&](const char* name) { return (dir / name).string(); };
    {
        const KivPicture photo = PhotoLike(6000, 4000);
        SavePictureBmp(photo, at("photo.bmp"));
        SavePictureJpeg(photo, at("photo.jpg"), 90);
        std::ofstream(at("look.kiv")) << bench::CliCorrection();
    }
    Run({ program, "-c", at("look.kiv"), "--cube", at("look.cube") });
    std::printf("6000 x 4000, 5 anchors + 15 pairs, gammas 1.0 1.3 0.8; ffmpeg lut3d 33 points tetrahedral\n");
    std::printf("load average before: %s\n", LoadAverage().c_str());

    const std::string filter = "lut3d=file=" + at("look.cube") + ":interp=tetrahedral";
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        { "ffmpeg BMP -> BMP", { "ffmpeg", "-v", "error", "-y", "-i", at("photo.bmp"), "-vf", filter, "-frames:v", "1", at("ff.bmp") } },
        { "kivcolor BMP -> BMP", { program, "-c", at("look.kiv"), "-o", at("kiv.bmp"), at("photo.bmp") } },
        { "ffmpeg JPEG -> JPEG", { "ffmpeg", "-v", "error", "-y", "-i", at("photo.jpg"), "-vf", filter, "-q:v", "2", "-frames:v", "1", at("ff.jpg") } },
        { "kivcolor JPEG -> JPEG", { program, "-c", at("look.kiv"), "-q", "90", "-o", at("kiv.jpg"), at("photo.jpg") } },
    };
    std::vector<Case> all = cases;
    if (!baseline.empty()) {
        all.push_back({ "baseline BMP -> BMP", { baseline, "-c", at("look.kiv"), "-o", at("base.bmp"), at("photo.bmp") } });
        all.push_back({ "baseline JPEG -> JPEG", { baseline, "-c", at("look.kiv"), "-q", "90", "-o", at("base.jpg"), at("photo.jpg") } });
    }
    std::vector<std::vector<Usage>> results(all.size());
    // Every other round backwards: a program run right after ffmpeg gets the memory ffmpeg
    // just gave back, which this machine hands out again slowly, and none should always be it.
    // A baseline and the program trade places every two rounds, for the same reason: the
    // program's places follow ffmpeg's, the baseline's do not (runs a multiple of 4 are fair).
    for (int run = 0; run < runs; ++run)
        for (std::size_t k = 0; k < all.size(); ++k) {
            std::size_t i = run % 2 ? all.size() - 1 - k : k;
            if (!baseline.empty() && run / 2 % 2 == 1)
                i = i == 1 ? 4 : i == 4 ? 1 : i == 3 ? 5 : i == 5 ? 3 : i;
            results[i].push_back(Run(all[i].args));
        }
    std::printf("medians over %d runs, load average after: %s\n", runs, LoadAverage().c_str());
    std::vector<Usage> medians;
    for (std::size_t i = 0; i < all.size(); ++i) {
        medians.push_back(Median(results[i]));
        Print(all[i].name, medians.back());
    }
    for (std::size_t i = 0; i + 1 < cases.size(); i += 2) {
        const Usage& ref = medians[i];
        const Usage& kiv = medians[i + 1];
        std::printf("%s / ffmpeg: wall %.2fx, cpu %.2fx\n", cases[i + 1].name, kiv.wall / ref.wall,
            (kiv.user + kiv.sys) / (ref.user + ref.sys));
    }
    if (!baseline.empty()) {
        for (std::size_t i = 4; i < all.size(); ++i) {
            const Usage& base = medians[i];
            const std::size_t k = 1 + 2 * (i - 4); // the program's run of the same case
            const Usage& kiv = medians[k];
            std::printf("%s / %s: wall %.2fx, cpu %.2fx\n", all[k].name, all[i].name, kiv.wall / base.wall,
                (kiv.user + kiv.sys) / (base.user + base.sys));
        }
        auto same = [&](const char* a, const char* b) {
            std::ifstream x(at(a), std::ios::binary), y(at(b), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(x), {}) == std::string(std::istreambuf_iterator<char>(y), {});
        };
        std::printf("same bytes as the baseline: BMP %s, JPEG %s\n", same("kiv.bmp", "base.bmp") ? "yes" : "NO",
            same("kiv.jpg", "base.jpg") ? "yes" : "NO");
    }
    if (!keep)
        fs::remove_all(dir);
    return 0;
}
