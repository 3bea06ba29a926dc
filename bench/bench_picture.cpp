// Loading a 6000 x 4000 photograph and building its pyramid down to a fit-to-screen
// zoom, next to libjpeg-turbo's own djpeg on the same file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "BenchUtil.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureBitmap.h"
#include "picture/KivPictureFile.h"

namespace {

KivPicture MakePhoto(int width, int height)
{
    KivPicture picture(width, height);
    unsigned state = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture.Row(y);
        const double fy = y / double(height);
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // The top four bits of the state, 0..15, shifted to -8..7.
            const int noise = int(state >> 28) - 8;
            const double fx = x / double(width);
            const int b = int(60 + 120 * fx + 40 * std::sin(fx * 40) * std::cos(fy * 25)) + noise;
            const int g = int(50 + 150 * fy + 30 * std::sin((fx + fy) * 60)) + noise;
            const int r = int(128 + 90 * std::sin(x / 90.0) * std::cos(y / 70.0)) + noise;
            // Channels are clamped to 0..255 and written b, g, r at offsets 0, 1 and 2 of each
            // pixel.
            row[3 * x] = std::uint8_t(b < 0 ? 0 : b > 255 ? 255 : b);
            row[3 * x + 1] = std::uint8_t(g < 0 ? 0 : g > 255 ? 255 : g);
            row[3 * x + 2] = std::uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
        }
    }
    return picture;
}

// Wall and CPU time (this process and its children: djpeg), medians over the runs.
// The machine may be shared; CPU time is the steadier of the two.
struct Timing {
    double wall = 0, cpu = 0;
};

// Children are counted too, so the CPU of each djpeg the shell runs shows up in its timing.
double CpuMs()
{
    double total = 0;
    for (int who : { RUSAGE_SELF, RUSAGE_CHILDREN }) {
        rusage usage {};
        getrusage(who, &usage);
        total += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
            + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    }
    return total;
}

// setup runs before the clock starts, and its result goes to body by reference, so per-run
// preparation such as copying a picture stays untimed. Wall and CPU are sorted apart, so the two
// medians can come from different runs; an even count takes the upper middle.
template <class Setup, class Body> Timing Median(int runs, Setup&& setup, Body&& body)
{
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        auto state = setup();
        const double cpu0 = CpuMs();
        const auto start = std::chrono::steady_clock::now();
        body(state);
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(CpuMs() - cpu0);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return { wall[wall.size() / 2], cpu[cpu.size() / 2] };
}

// The same with nothing to set up.
template <class Body> Timing Median(int runs, Body&& body)
{
    return Median(
        runs, [] { return 0; }, [&](int) { body(); });
}

void Print(const char* what, Timing t) { std::printf("%-46s %8.1f ms wall %8.1f ms CPU\n", what, t.wall, t.cpu); }

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    const std::string jpeg = "/tmp/kiv_bench_picture.jpg";
    const std::string bmp = "/tmp/kiv_bench_picture.bmp";
    const std::string out = "/tmp/kiv_bench_out";
    std::printf("medians of %d runs\n", runs);
    {
        const KivPicture photo = MakePhoto(6000, 4000);
        // The inputs for the loaders are written once, untimed; the timed saves go to out and are
        // removed after.
        SavePictureJpeg(photo, jpeg, 90);
        SavePictureBmp(photo, bmp);
        Print("SavePictureJpeg 6000 x 4000 q90", Median(runs, [&] { SavePictureJpeg(photo, out + ".jpg", 90); }));
        Print(
            "SavePictureBmp 6000 x 4000 (fsync included)", Median(runs, [&] { SavePictureBmp(photo, out + ".bmp"); }));
        std::remove((out + ".jpg").c_str());
        std::remove((out + ".bmp").c_str());
    }

    // Fresh memory is costly on first touch on some machines (virtual machines above all):
    // the floor every loader and reduction stands on.
    Print("fresh 6000 x 4000 picture (allocate + zero)", Median(runs, [] { KivPicture picture(6000, 4000); }));
    Print("LoadPicture JPEG 6000 x 4000 q90", Median(runs, [&] {
        KivPicture picture;
        if (LoadPicture(picture, jpeg) != KivLoadOk)
            std::abort();
    }));
    const std::string djpegCommand = "djpeg -bmp -outfile /dev/null " + jpeg;
    Print("djpeg -bmp -outfile /dev/null, same file", Median(runs, [&] {
        // std::system starts a shell and then djpeg, so this timing includes process start-up as
        // well as the decode.
        if (std::system(djpegCommand.c_str()) != 0)
            std::abort();
    }));
    Print("LoadPicture BMP 6000 x 4000", Median(runs, [&] {
        KivPicture picture;
        if (LoadPicture(picture, bmp) != KivLoadOk)
            std::abort();
    }));

    KivPicture full;
    LoadPicture(full, jpeg);
    // The setup copies full before each run, untimed, and the pyramid takes ownership of the copy
    // by move.
    auto copyOfFull = [&] { return std::make_unique<KivPicture>(full); };
    Print("pyramid: levels 0 and 1 (two-thirds)", Median(runs, copyOfFull, [](std::unique_ptr<KivPicture>& picture) {
        KivPictureBitmap levels(std::move(picture), 0, {});
    }));
    Print("pyramid: levels 0..7 (fit to screen)", Median(runs, copyOfFull, [](std::unique_ptr<KivPicture>& picture) {
        KivPictureBitmap levels(std::move(picture), 0, {});
        // The timed part ends only once level 7 exists.
        levels.EnsureLevel(7);
    }));
    // The bytes of levels 1 to the last of a pyramid built with 7, counted once, untimed.
    double levelBytes = 0;
    {
        KivPictureBitmap levels(std::make_unique<KivPicture>(full), 7, {});
        for (int k = 1; k < levels.LevelCount(); ++k)
            levelBytes += double(levels.Level(k).Bitmap->ByteCount());
    }
    char label[80];
    std::snprintf(label, sizeof label, "fresh memory of levels 1..7 (%.0f MB)", levelBytes / 1e6);
    // A picture 6000 wide with as many rows as those bytes fill at its stride (about 5556 rows for
    // 100 MB at 18000 bytes a row), to time first touch of the same amount of memory.
    Print(label, Median(runs, [&] { KivPicture picture(6000, int(levelBytes / KivPicture::StrideFor(6000))); }));
    std::printf("peak RSS %.0f MiB\n", bench::PeakRssMiB());
    std::remove(jpeg.c_str());
    std::remove(bmp.c_str());
    return 0;
}
