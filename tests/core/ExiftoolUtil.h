#pragma once
// exiftool, where installed, as the judge of which tags a file holds.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kivtest {

inline bool HaveExiftool() { return std::system("command -v exiftool >/dev/null 2>&1") == 0; }

// exiftool's values of the tags asked for (such as "-Make -Photoshop:XResolution"), one a line,
// as -s3 prints them; numbers as stored with -n in the options.
inline std::string Exiftool(const std::string& options, const std::string& file)
{
    std::string command = "exiftool -q -q -s3 " + options + " '" + file + "' 2>/dev/null";
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, got);
        ::pclose(pipe);
    }
    return out;
}

} // namespace kivtest
