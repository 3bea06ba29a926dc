/*
 * Lists the picture files of one folder and builds the output path of each batch picture from a
 * name pattern. Listing goes through POSIX directory calls and skips hidden entries, sub-folders
 * and names of unknown format; output names substitute a file's stem and its position from 1 into
 * the pattern, then add the format's extension.
 */
#include "batch/KivBatchNames.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>

#include "base/KivError.h"
#include "picture/KivFileSafety.h"

namespace {

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    // The search resumes after the inserted text, so a replacement that holds the searched text is
    // not expanded again.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

} // namespace

std::vector<std::string> KivPicturesInFolder(const std::string& folder)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    // errno is read right after opendir fails, before another call can change it.
    if (!dir)
        throw KivError(KivSystemError(folder, "cannot read the folder", errno));
    // A slash is added only when the folder lacks one, so "in" and "in/" both give "in/photo.jpg".
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::vector<std::string> pictures;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // Hidden files include the writers' own temporaries.
        if (name.empty() || name[0] == '.' || !KivPictureFormatOf(name))
            continue;
        struct stat st;
        // A failed stat keeps the entry; only an entry known to be a directory is dropped.
        if (::stat((prefix + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        pictures.push_back(prefix + name);
    }
    // readdir returns entries in no set order; sorting the full paths, which share one prefix,
    // orders them by name byte by byte.
    std::sort(pictures.begin(), pictures.end());
    return pictures;
}

std::string KivNamePatternProblem(const std::string& pattern)
{
    if (pattern.empty())
        return "the name pattern is empty";
    if (pattern.find('/') != std::string::npos)
        return "the name pattern may not hold a '/': results go into the output folder";
    // "." or ".." would name the output folder itself or its parent instead of a file.
    if (pattern == "." || pattern == "..")
        return "the name pattern must name a file";
    return {};
}

std::vector<std::string> KivBatchOutputNames(const std::vector<std::string>& inputs, const std::string& folder,
    const std::string& pattern, KivPictureFormat format)
{
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::vector<std::string> outputs;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::string stem = BaseName(inputs[i]);
        // Only the last extension goes, and a leading dot is kept: "photo.day.jpg" gives
        // "photo.day", while ".jpg" stays ".jpg".
        if (const std::size_t dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0)
            stem.resize(dot);
        std::string name = pattern;
        ReplaceAll(name, "{name}", stem);
        // Numbers follow the inputs' order: with pattern "{n}_{name}" and folder "out", the first
        // input "/in/photo.jpg" gives "out/1_photo" before the extension.
        ReplaceAll(name, "{n}", std::to_string(i + 1));
        // A format that tests false adds no extension.
        outputs.push_back(prefix + name + (format ? format->Suffix() : std::string()));
    }
    return outputs;
}
