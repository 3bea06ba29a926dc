// What every writer refuses to replace, how it writes through a symbolic link, and how
// files are told apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "picture/KivFileSafety.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"
#include "document/KivCorrectionFile.h"
#include "document/KivLutExport.h"
#include "base/KivError.h"
#include "PictureTestUtil.h"

namespace {

namespace fs = std::filesystem;
using namespace kivtest;

const std::string Old = "the old file\n";

// Every entry of a folder as it is: kind, permissions and content or link.
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st;
        if (::lstat(entry.path().c_str(), &st) != 0)
            continue;
        std::string state = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) {
            const Bytes bytes = ReadBytes(entry.path().string());
            state += ":" + std::string(bytes.begin(), bytes.end());
        } else if (S_ISLNK(st.st_mode)) {
            state += "->" + fs::read_symlink(entry.path()).string();
        }
        entries[fs::relative(entry.path(), folder).string()] = state;
    }
    return entries;
}

struct Writer {
    const char* name;
    std::function<void(const std::string&)> write;
};

std::vector<Writer> Writers()
{
    KivCorrection correction;
    correction.Pairs.resize(5);
    KivLut cube;
    cube.Size = 2;
    cube.Values.assign(2 * 2 * 2 * 3, 0.5);
    KivLut hald;
    hald.Size = KivHaldSize;
    hald.Values.assign(static_cast<std::size_t>(KivHaldSize) * KivHaldSize * KivHaldSize * 3, 0.25);
    const KivPicture picture = MakePhoto(8, 6);
    return {
        { "BMP", [picture](const std::string& f) { SavePictureBmp(picture, f); } },
        { "JPEG", [picture](const std::string& f) { SavePictureJpeg(picture, f, 90); } },
        { "cube", [cube](const std::string& f) { KivWriteCubeFile(cube, "look", f); } },
        { "Hald", [hald](const std::string& f) { KivWriteHaldFile(hald, f); } },
        { "correction", [correction](const std::string& f) { KivWriteCorrectionFile(correction, f); } },
    };
}

std::string ErrorOf(const std::function<void()>& write)
{
    try {
        write();
    } catch (const KivError& error) {
        return error.what();
    }
    return "no error";
}

// Each writer on each kind of target that is not a plain file: a refusal that names the file and
// the reason, with every file as it was and no temporary left; a link is written through.
TEST(FileSafety, WritersRefuseSpecialTargetsAndWriteThroughLinks)
{
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make; // makes "target" and what it needs
        std::string reason; // empty: written
        bool rootOnly = false;
    };
    const std::vector<Case> cases = {
        { "FIFO", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "target").c_str(), 0644), 0); },
            "it is a FIFO, not a regular file" },
        { "device node",
            [](const fs::path& d) { ASSERT_EQ(::mknod((d / "target").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); },
            "it is a device, not a regular file", true },
        { "folder", [](const fs::path& d) { fs::create_directory(d / "target"); },
            "it is a folder, not a regular file" },
        { "read-only file",
            [](const fs::path& d) {
                WriteBytes((d / "target").string(), Bytes(Old.begin(), Old.end()));
                fs::permissions(d / "target", fs::perms(0444));
            },
            "the file is read-only" },
        { "link to a FIFO",
            [](const fs::path& d) {
                ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
                fs::create_symlink("fifo", d / "target");
            },
            "it is a FIFO, not a regular file" },
        { "link to nothing", [](const fs::path& d) { fs::create_symlink("missing", d / "target"); },
            "it is a symbolic link to a missing file" },
        { "missing folder", [](const fs::path& d) { fs::create_symlink("none/file", d / "target"); },
            "it is a symbolic link to a missing file" },
        { "link to a file",
            [](const fs::path& d) {
                fs::create_directory(d / "real");
                WriteBytes((d / "real" / "file").string(), Bytes(Old.begin(), Old.end()));
                fs::permissions(d / "real" / "file", fs::perms(0640));
                fs::create_symlink("real/file", d / "target");
            },
            "" },
    };
    for (const Writer& writer : Writers())
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(writer.name) + ", " + c.name);
            if (c.rootOnly && !root)
                continue; // making a device node needs root
            TempDir dir;
            c.make(dir.Path());
            const std::map<std::string, std::string> before = Snapshot(dir.Path());
            const std::string target = dir / "target";
            const std::string error = ErrorOf([&] { writer.write(target); });
            std::map<std::string, std::string> after = Snapshot(dir.Path());
            if (c.reason.empty()) {
                EXPECT_EQ(error, "no error");
                // The link stays a link; the file it points at holds the new content and keeps its mode.
                EXPECT_TRUE(fs::is_symlink(target));
                EXPECT_NE(after["real/file"], before.at("real/file"));
                EXPECT_EQ(fs::status(dir.Path() / "real" / "file").permissions(), fs::perms(0640));
                after["real/file"] = before.at("real/file");
            } else {
                EXPECT_EQ(error, "Cannot save \"" + target + "\": " + c.reason);
            }
            EXPECT_EQ(after, before); // also: no temporary beside any of them
        }
}

// Replacing a file keeps what its owner set: owner, group and mode (the owner only as root).
// A target whose path is just within PATH_MAX is written although its temporary's name is longer;
// a name with a line end or an escape sequence shows it escaped.
TEST(FileSafety, ReplacingKeepsOwnerAndModeAndLongPathsFit)
{
    const bool root = ::geteuid() == 0;
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        TempDir dir;
        const std::string target = dir / "target";
        WriteBytes(target, Bytes(Old.begin(), Old.end()));
        const uid_t owner = root ? 4321 : ::geteuid();
        const gid_t group = root ? 8765 : ::getegid();
        ASSERT_EQ(::chown(target.c_str(), owner, group), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        EXPECT_EQ(ErrorOf([&] { writer.write(target); }), "no error");
        struct stat st;
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_NE(ReadBytes(target), Bytes(Old.begin(), Old.end()));
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(st.st_gid, group);
        EXPECT_EQ(st.st_mode & 07777, 0640u);

        // Folders of up to 200 bytes down to a path of 4,094 bytes with a short file name.
        std::string folder = dir.Path().string();
        const std::size_t name = 10, total = PATH_MAX - 2;
        while (folder.size() + 1 + name < total) {
            const std::size_t part = std::min<std::size_t>(200, total - name - folder.size() - 2);
            folder += "/" + std::string(part, 'd');
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder.size();
        }
        const std::string longTarget = folder + "/" + std::string(name, 'n');
        ASSERT_EQ(longTarget.size(), total);
        EXPECT_EQ(ErrorOf([&] { writer.write(longTarget); }), "no error");
        EXPECT_EQ(::access(longTarget.c_str(), F_OK), 0);
        EXPECT_EQ(ErrorOf([&] { writer.write(longTarget); }), "no error"); // replaced too

        const std::string odd = dir / "a\nb\x1B[2Jc";
        ASSERT_EQ(::mkfifo(odd.c_str(), 0644), 0);
        EXPECT_EQ(ErrorOf([&] { writer.write(odd); }),
            "Cannot save \"" + (dir / "a\\x0Ab\\x1B[2Jc") + "\": it is a FIFO, not a regular file");
    }
}

// A file is the same through any of its names; one that does not exist is known by its real folder.
TEST(FileSafety, IdentityComparesFilesNotNames)
{
    TempDir dir;
    fs::create_directory(dir.Path() / "sub");
    WriteBytes(dir / "a.jpg", Bytes(3, 1));
    WriteBytes(dir / "b.jpg", Bytes(3, 1));
    fs::create_symlink("a.jpg", dir.Path() / "link.jpg");
    fs::create_symlink("sub", dir.Path() / "sublink");
    fs::create_hard_link(dir.Path() / "a.jpg", dir.Path() / "hard.jpg");
    const auto same = [&](const std::string& x, const std::string& y) {
        return KivIdentifyFile(dir / x) == KivIdentifyFile(dir / y);
    };
    EXPECT_TRUE(same("a.jpg", "./a.jpg"));
    EXPECT_TRUE(same("a.jpg", "sub/../a.jpg"));
    EXPECT_TRUE(same("a.jpg", "link.jpg"));
    EXPECT_TRUE(same("a.jpg", "hard.jpg"));
    EXPECT_FALSE(same("a.jpg", "b.jpg"));
    // Not there yet.
    EXPECT_TRUE(same("x.lut", "./x.lut"));
    EXPECT_TRUE(same("sub/x.lut", "sublink/x.lut"));
    EXPECT_TRUE(same("sub//x.lut", "sub/./x.lut"));
    EXPECT_FALSE(same("x.lut", "sub/x.lut"));
    EXPECT_FALSE(same("x.lut", "a.jpg"));
    // Relative to the working folder too.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.Path());
    EXPECT_TRUE(KivIdentifyFile("x.lut") == KivIdentifyFile(dir / "x.lut"));
    EXPECT_TRUE(KivIdentifyFile("a.jpg") == KivIdentifyFile(dir / "link.jpg"));
    fs::current_path(previous);
}

// The cleanup an interrupt runs removes the temporaries being written, and only those.
TEST(FileSafety, RemovingTemporariesTakesOnlyLiveOnes)
{
    TempDir dir;
    WriteBytes(dir / "live", Bytes(1, 0));
    WriteBytes(dir / "released", Bytes(1, 0));
    WriteBytes(dir / "other", Bytes(1, 0));
    const int live = KivRegisterTemporary(dir / "live");
    const int released = KivRegisterTemporary(dir / "released");
    ASSERT_GE(live, 0);
    ASSERT_GE(released, 0);
    KivReleaseTemporary(released);
    KivRemoveTemporaries();
    EXPECT_FALSE(fs::exists(dir / "live"));
    EXPECT_TRUE(fs::exists(dir / "released"));
    EXPECT_TRUE(fs::exists(dir / "other"));
    KivReleaseTemporary(live);
}

} // namespace
