// Export of a 20-pair correction as a 65-point .cube (grid and file), and its parts,
// with unit gammas and with gammas off 1 (where every node pays three powl).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/resource.h>

#include <unistd.h>

#include "BenchUtil.h"
#include "document/KivCorrectionFile.h"
#include "document/KivLutExport.h"

namespace {

// CPU time of the process so far (all threads), in ms: less at the mercy of other load.
double CpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

std::string Correction(const char* gammas)
{
    std::string text = std::string("gamma ") + gammas + "\n"
        + "flat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n";
    // Fifteen pairs spread over the cube, each moved a little.
    for (int i = 0; i < 15; ++i) {
        const int r = 30 + (i * 53) % 200, g = 25 + (i * 97) % 210, b = 20 + (i * 31) % 215;
        text += "pair " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + "  "
            + std::to_string(r + 12) + " " + std::to_string(g - 7) + " " + std::to_string(b + 5) + "\n";
    }
    return text;
}

} // namespace

int main()
{
    char folder[] = "/tmp/kivlut-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string file = std::string(folder) + "/look.cube";
    std::printf("threads: %u\n", std::thread::hardware_concurrency());
    for (const char* gammas : { "1 1 1", "1.2 0.9 1.1" }) {
        const KivCorrection correction = KivParseCorrection(Correction(gammas), "bench.kiv");
        const double grid = bench::MedianMs(7, [&] { KivComputeLut(correction, 65); });
        const KivLut lut = KivComputeLut(correction, 65);
        const double text = bench::MedianMs(7, [&] { KivFormatCube(lut, "bench"); });
        const double write = bench::MedianMs(7, [&] { KivWriteCubeFile(lut, "bench", file); });
        const double cpuStart = CpuMs();
        const double whole
            = bench::MedianMs(7, [&] { KivWriteCubeFile(KivComputeLut(correction, 65), "bench", file); });
        const double cpu = (CpuMs() - cpuStart) / 7;
        std::printf("gammas %-12s 20 pairs, 65-point .cube: grid %.1f ms, text %.1f ms, file %.1f ms, "
                    "whole export %.1f ms (median of 7; target < 200 ms), CPU time per export %.1f ms\n",
            gammas, grid, text, write, whole, cpu);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
