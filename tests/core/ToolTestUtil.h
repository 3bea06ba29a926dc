#pragma once
// Helpers for tests that write fixtures with a format's own command-line tools (cwebp,
// heif-enc, cjxl, ...) and check our decode against theirs. A tool that is not installed
// makes its test skip with the tool's name; ./kiv.sh test installs them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureMaster.h"

namespace kivtest {

inline bool HaveTool(const std::string& tool)
{
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

#define KIV_NEED_TOOL(tool)                                                                                        \
    do {                                                                                                           \
        if (!kivtest::HaveTool(tool))                                                                              \
            GTEST_SKIP() << "needs " << tool << " (./kiv.sh test installs it)";                                 \
    } while (0)

// Runs a shell command quietly; true when it succeeded.
inline bool RunTool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Single-quoted for the shell.
inline std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The output of a shell command, trailing newline removed.
inline std::string Output(const std::string& command)
{
    std::string text;
    if (std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, got);
        ::pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Mean and largest difference of two masters' samples in 16-bit units (channels both have);
// a size mismatch gives a huge mean.
struct SampleDifference {
    double mean = 1e9;
    int largest = 65535;
};

inline SampleDifference CompareSamples(const KivPictureMaster& a, const KivPictureMaster& b, bool alpha)
{
    SampleDifference d;
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.Empty())
        return d;
    const int channels = alpha ? 4 : 3;
    double sum = 0;
    d.largest = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            for (int k = 0; k < channels; ++k) {
                const int u = k < a.Channels() ? a.Row(y)[x * a.Channels() + k] : 65535;
                const int v = k < b.Channels() ? b.Row(y)[x * b.Channels() + k] : 65535;
                sum += std::abs(u - v);
                d.largest = std::max(d.largest, std::abs(u - v));
            }
    d.mean = sum / (double(a.Width()) * a.Height() * channels);
    return d;
}

// The loaded picture as 16-bit RGB(A) samples: the master, or the 8-bit picture times 257.
inline KivPictureMaster SamplesOf(const KivLoadedPicture& loaded)
{
    if (!loaded.Master.Empty())
        return loaded.Master;
    const KivPicture& p = loaded.Picture;
    KivPictureMaster m(p.Width(), p.Height(), 3, 8);
    for (int y = 0; y < p.Height(); ++y)
        for (int x = 0; x < p.Width(); ++x)
            for (int k = 0; k < 3; ++k)
                m.Row(y)[x * 3 + k] = static_cast<std::uint16_t>(p.Row(y)[x * 3 + 2 - k] * 257);
    return m;
}

} // namespace kivtest
