// kivcolor-render never loses a file: outputs that are inputs or each other, special files,
// read-only results, interrupts; and its messages say why.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"
#include "CliTestUtil.h"
#include "../core/PictureTestUtil.h"

namespace {

namespace fs = std::filesystem;
using namespace kivtest;

// Five flat lines that every correction below starts with. Good adds one pair.
const std::string Anchors = "flat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n";
const std::string Good = Anchors + "pair 200 100 52  220 90 40\n";

// Passes the text's bytes to WriteBytes unchanged.
void Text(const fs::path& path, const std::string& text) { WriteBytes(path.string(), Bytes(text.begin(), text.end())); }

// Every entry under a folder as it is: kind, permissions and content or link target.
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    // Keyed by the path relative to the folder, so snapshots taken before and after a run compare
    // entry by entry.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st;
        // lstat does not follow links, so a link is recorded as itself along with its target. An
        // entry that has vanished is skipped.
        if (::lstat(entry.path().c_str(), &st) != 0)
            continue;
        // The mode and inode are part of the state. A file replaced by a new one counts as changed
        // through its new inode, even with equal content and permissions.
        std::string state = std::to_string(st.st_mode) + ":" + std::to_string(st.st_ino);
        if (S_ISREG(st.st_mode))
            state += ":" + ReadWhole(entry.path().string());
        else if (S_ISLNK(st.st_mode))
            state += "->" + fs::read_symlink(entry.path()).string();
        entries[fs::relative(entry.path(), folder).string()] = state;
    }
    return entries;
}

// True when any name anywhere under the folder contains ".kivtmp-".
bool HasTemporary(const fs::path& folder)
{
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().find(".kivtmp-") != std::string::npos)
            return true;
    return false;
}

class RenderCliSafety : public ::testing::Test {
protected:
    // "%name" stands for the file name in the case's folder.
    std::vector<std::string> Args(const std::vector<std::string>& pattern, const fs::path& work) const
    {
        std::vector<std::string> args;
        for (const std::string& a : pattern)
            args.push_back(!a.empty() && a[0] == '%' ? (work / a.substr(1)).string() : a);
        return args;
    }

    // Kept apart from each case's folder, so the folder under test holds only that case's files.
    TempDir scratch;
};

TEST_F(RenderCliSafety, NoPreExistingFileIsLostAndEachRefusalSaysWhy)
{
    // Device nodes can only be made by root, so cases that need one are skipped otherwise.
    const bool root = ::geteuid() == 0;
    const auto copy = [](const fs::path& from, const fs::path& to) {
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to);
    };
    // Builds Anchors plus count pairs with distinct sources. The first value is 10 + i % 200 and
    // the second 20 + i / 200, so i = 0 gives source 10 20 30 and i = 200 gives 10 21 30. Every
    // destination is 40 50 60.
    const auto manyPairs = [](int count) {
        std::string text = Anchors;
        for (int i = 0; i < count; ++i)
            text += "pair " + std::to_string(10 + i % 200) + " " + std::to_string(20 + i / 200) + " 30 40 50 60\n";
        return text;
    };
    // make runs after photo.bmp and good.kiv exist. written holds names relative to the folder,
    // and rootOnly marks cases that make a device node.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make; // beside photo.bmp and good.kiv
        std::vector<std::string> args;
        int status;
        std::vector<std::string> reasons; // each in the messages; "%" stands for the folder
        std::vector<std::string> written = {}; // pre-existing files the run may replace
        bool rootOnly = false;
    };
    // Every case requires that nothing pre-existing changes unless it is listed in written, that
    // no temporary remains, and that each reason appears on standard error. With -o a folder, each
    // result is that folder plus the picture's name. The closing summary counts pictures and LUTs
    // together as outputs.
    const std::vector<Case> cases = {
        // Outputs that are inputs.
        { "result onto the correction file", [&](const fs::path& d) { copy(d / "good.kiv", d / "look.jpg"); },
            { "-c", "%look.jpg", "-o", "%look.jpg", "%photo.bmp" }, 1,
            { "%photo.bmp: its result '%look.jpg' would replace the correction file '%look.jpg'" } },
        { "folder: a result onto a later picture",
            [&](const fs::path& d) {
                // in2/a.bmp comes first, so its result, out/a.bmp, would replace a picture that is
                // still to be read. Both are refused: 0 of 2.
                copy(d / "photo.bmp", d / "in2/a.bmp");
                copy(d / "photo.bmp", d / "out/a.bmp");
            },
            { "-c", "%good.kiv", "-o", "%out", "%in2/a.bmp", "%out/a.bmp" }, 1,
            { "%in2/a.bmp: its result '%out/a.bmp' would replace the picture '%out/a.bmp'",
                "%out/a.bmp: the result would replace the picture itself",
                "0 of 2 written; failed: %in2/a.bmp, %out/a.bmp" } },
        { "folder: a result onto an earlier picture",
            [&](const fs::path& d) {
                copy(d / "photo.bmp", d / "in2/a.bmp");
                copy(d / "photo.bmp", d / "out/a.bmp");
            },
            { "-c", "%good.kiv", "-o", "%out", "%out/a.bmp", "%in2/a.bmp" }, 1,
            { "%out/a.bmp: the result would replace the picture itself",
                "%in2/a.bmp: its result '%out/a.bmp' would replace the picture '%out/a.bmp'" } },
        { "folder: two pictures of one name",
            [&](const fs::path& d) {
                // Two inputs named a.bmp in different folders map to one result. The first is
                // written and the second refused: 1 of 2.
                copy(d / "photo.bmp", d / "in1/a.bmp");
                copy(d / "photo.bmp", d / "in2/a.bmp");
                fs::create_directory(d / "out");
            },
            { "-c", "%good.kiv", "-o", "%out", "%in1/a.bmp", "%in2/a.bmp" }, 1,
            { "%in2/a.bmp: its result '%out/a.bmp' is also the result of '%in1/a.bmp'",
                "1 of 2 written; failed: %in2/a.bmp" } },
        { "cube onto a picture through a link",
            [](const fs::path& d) { fs::create_symlink("photo.bmp", d / "l.cube"); },
            { "-c", "%good.kiv", "--cube", "%l.cube", "-o", "%r.bmp", "%photo.bmp" }, 1,
            { "%l.cube: the LUT would replace the picture '%photo.bmp'", "1 of 2 written; failed: %l.cube" } },
        { "cube onto the correction through a link",
            [](const fs::path& d) { fs::create_symlink("good.kiv", d / "l.cube"); },
            { "-c", "%good.kiv", "--cube", "%l.cube" }, 1, { "the LUT would replace the correction file" } },
        // Outputs that are each other.
        { "cube and result one file", nullptr, { "-c", "%good.kiv", "--cube", "%r.jpg", "-o", "%r.jpg", "%photo.bmp" },
            1,
            { "%photo.bmp: its result '%r.jpg' is the file of --cube '%r.jpg'",
                "1 of 2 written; failed: %photo.bmp" } },
        { "Hald and result one file", nullptr,
            { "-c", "%good.kiv", "--hald", "%h.bmp", "-o", "%./h.bmp", "%photo.bmp" }, 1,
            { "is the file of --hald '%h.bmp'" } },
        { "two LUTs, two names of one new file", nullptr,
            { "-c", "%good.kiv", "--cube", "%x.lut", "--hald", "%./x.lut" }, 2,
            { "--cube and --hald name the same file" } },
        { "two LUTs, a link and its file",
            [](const fs::path& d) {
                // A link and the file it names are one file behind two names. This is a usage
                // error, status 2, even though the file already exists.
                Text(d / "x.lut", "old");
                fs::create_symlink("x.lut", d / "link.lut");
            },
            { "-c", "%good.kiv", "--cube", "%x.lut", "--hald", "%link.lut" }, 2,
            { "--cube and --hald name the same file" } },
        // Special files.
        { "result is a FIFO", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "r.bmp").c_str(), 0644), 0); },
            { "-c", "%good.kiv", "-o", "%r.bmp", "%photo.bmp" }, 1,
            { "Cannot save \"%r.bmp\": it is a FIFO, not a regular file" } },
        { "cube is a FIFO", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "l.cube").c_str(), 0644), 0); },
            { "-c", "%good.kiv", "--cube", "%l.cube" }, 1,
            { "Cannot save \"%l.cube\": it is a FIFO, not a regular file" } },
        { "result is a device node",
            [](const fs::path& d) { ASSERT_EQ(::mknod((d / "r.jpg").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); },
            { "-c", "%good.kiv", "-o", "%r.jpg", "%photo.bmp" }, 1, { "it is a device, not a regular file" }, {},
            true },
        { "Hald is a device node",
            [](const fs::path& d) { ASSERT_EQ(::mknod((d / "h.png").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); },
            { "-c", "%good.kiv", "--hald", "%h.png" }, 1, { "it is a device, not a regular file" }, {}, true },
        { "cube is a folder", [](const fs::path& d) { fs::create_directory(d / "l.cube"); },
            { "-c", "%good.kiv", "--cube", "%l.cube" }, 1, { "it is a folder, not a regular file" } },
        { "result is a link to nothing", [](const fs::path& d) { fs::create_symlink("gone.bmp", d / "r.bmp"); },
            { "-c", "%good.kiv", "-o", "%r.bmp", "%photo.bmp" }, 1, { "it is a symbolic link to a missing file" } },
        { "result is a link to its picture", [](const fs::path& d) { fs::create_symlink("photo.bmp", d / "r.bmp"); },
            { "-c", "%good.kiv", "-o", "%r.bmp", "%photo.bmp" }, 1,
            { "%photo.bmp: the result would replace the picture itself" } },
        { "result is a link to a file: written through",
            [](const fs::path& d) {
                // The only case with a written entry: the link's target, real/r.bmp, may change,
                // but the link itself must not.
                fs::create_directory(d / "real");
                Text(d / "real/r.bmp", "old");
                fs::create_symlink("real/r.bmp", d / "r.bmp");
            },
            { "-c", "%good.kiv", "-o", "%r.bmp", "%photo.bmp" }, 0, {}, { "real/r.bmp" } },
        { "read-only result",
            [](const fs::path& d) {
                // A pre-existing result made read-only with 0444 must be refused, not replaced.
                Text(d / "r.bmp", "old");
                fs::permissions(d / "r.bmp", fs::perms(0444));
            },
            { "-c", "%good.kiv", "-o", "%r.bmp", "%photo.bmp" }, 1,
            { "Cannot save \"%r.bmp\": the file is read-only" } },
        { "read-only cube",
            [](const fs::path& d) {
                Text(d / "l.cube", "old");
                fs::permissions(d / "l.cube", fs::perms(0444));
            },
            { "-c", "%good.kiv", "--cube", "%l.cube" }, 1, { "Cannot save \"%l.cube\": the file is read-only" } },
        // Messages with the reason.
        { "12-bit JPEG", [](const fs::path& d) { WriteBytes((d / "twelve.jpg").string(), TwelveBitJpeg()); },
            { "-c", "%good.kiv", "-o", "%r.bmp", "%twelve.jpg" }, 1,
            { "%twelve.jpg: cannot read the picture (Unsupported JPEG data precision 12)" } },
        { "word with bytes past ASCII", [](const fs::path& d) { Text(d / "bad.kiv", Anchors + "fl\xC3\xA4t 1 2 3\n"); },
            { "-c", "%bad.kiv", "-o", "%r.bmp", "%photo.bmp" }, 1, { "bad.kiv:6: unknown word 'fl\\xC3\\xA4t'" } },
        { "doubled byte order mark",
            [](const fs::path& d) { Text(d / "bom.kiv", "\xEF\xBB\xBF\xEF\xBB\xBF" + Anchors); },
            { "-c", "%bom.kiv", "-o", "%r.bmp", "%photo.bmp" }, 1,
            { "bom.kiv:1: a second byte order mark (bytes EF BB BF) before 'flat'" } },
        // A name with a line end or an escape sequence, shown escaped: raw, it would split the
        // line or reach the terminal.
        { "name with control characters", nullptr, { "-c", "%good.kiv", "-o", "%r.bmp", "%new\nline\x1B[2J.bmp" }, 1,
            { "%new\\x0Aline\\x1B[2J.bmp: file not found\n" } },
        { "summary with control characters", nullptr,
            { "-c", "%good.kiv", "-o", "%.", "--cube", "%l.cube", "%x\ry.bmp" }, 1,
            { "1 of 2 written; failed: %x\\x0Dy.bmp\n" } },
        // Corrections too large to fit are refused before anything is done.
        { "too many usable pairs", [&](const fs::path& d) { Text(d / "many.kiv", manyPairs(496)); },
            { "-c", "%many.kiv", "-o", "%r.bmp", "--cube", "%l.cube", "%photo.bmp" }, 1,
            { "more than the 500 usable pairs a correction may have" } },
        // Unusable pairs do not count; at the limit the fit goes on (and meets two equal sources).
        { "usable pairs at the limit",
            [&](const fs::path& d) {
                // The 5 anchors and 494 generated pairs make pairs 1 to 499, and the two added
                // lines are pairs 500 and 501. Pair 501 repeats the source 10 20 30 of pair 6, the
                // first generated one, which gives the expected message. In the case above, 5 +
                // 496 = 501 pairs exceed the 500 limit.
                Text(d / "many.kiv", manyPairs(494) + "pair 1 1 1 2 2 -1\npair 10 20 30 0 0 0\n");
            },
            { "-c", "%many.kiv", "-o", "%r.bmp", "%photo.bmp" }, 1, { "Pairs 6 and 501 have the same source color" } },
        // The closing line after several outputs.
        { "summary when all are written",
            [&](const fs::path& d) {
                // Two pictures written into a new folder, so the summary reads 2 of 2.
                copy(d / "photo.bmp", d / "b.bmp");
                fs::create_directory(d / "out");
            },
            { "-c", "%good.kiv", "-o", "%out", "%photo.bmp", "%b.bmp" }, 0, { "kivcolor-render: 2 of 2 written\n" } },
        { "summary after refusals", [&](const fs::path& d) { copy(d / "photo.bmp", d / "b.bmp"); },
            { "-c", "%good.kiv", "-o", "%.", "--cube", "%l.cube", "%photo.bmp", "%b.bmp" }, 1,
            { "%photo.bmp: the result would replace the picture itself",
                "1 of 3 written; failed: %photo.bmp, %b.bmp" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && !root)
            continue; // a device node needs root
        TempDir work;
        // The case folder is used by its real path, so messages that name a file reached through a
        // link match the expected text built from d.
        const fs::path d = fs::canonical(work.Path());
        SavePictureBmp(MakePhoto(16, 12), (d / "photo.bmp").string());
        Text(d / "good.kiv", Good);
        if (c.make)
            c.make(d);
        // Taken after make runs, so the case's own files count as pre-existing.
        const std::map<std::string, std::string> before = Snapshot(d);

        const Outcome run = RunRender(Args(c.args, d), scratch.Path().string());
        EXPECT_EQ(run.status, c.status) << run.err;
        // reason is copied by value, and every '%' is replaced by the folder and a slash: "%r.bmp"
        // becomes the folder's r.bmp.
        for (std::string reason : c.reasons) {
            for (std::size_t at; (at = reason.find('%')) != std::string::npos;)
                reason.replace(at, 1, d.string() + "/");
            EXPECT_NE(run.err.find(reason), std::string::npos) << reason << "\n" << run.err;
        }
        const std::map<std::string, std::string> after = Snapshot(d);
        // Only pre-existing entries are checked, so new files may appear. An entry that is missing
        // after the run shows as "gone".
        for (const auto& [name, state] : before) {
            const bool mayChange = std::find(c.written.begin(), c.written.end(), name) != c.written.end();
            if (!mayChange) {
                EXPECT_EQ(after.count(name) ? after.at(name) : "gone", state) << name;
            }
        }
        EXPECT_FALSE(HasTemporary(d));
        // Only the link case lists a written file, so r.bmp here is always that link.
        for (const std::string& name : c.written) {
            // Written through the link: the link stays, its file holds the picture.
            EXPECT_TRUE(fs::is_symlink(d / "r.bmp"));
            KivPicture result;
            EXPECT_EQ(LoadPicture(result, (d / name).string()), KivLoadOk) << name;
        }
    }
}

// For both LUT kinds, a failed write must leave the old LUT as it was and no temporary behind.
TEST_F(RenderCliSafety, FullDiskAndFileSizeLimitGiveTheReasonForLutsToo)
{
    TempDir work;
    const fs::path d = work.Path();
    Text(d / "good.kiv", Good);
    for (const char* option : { "--cube", "--hald" }) {
        SCOPED_TRACE(option);
        Text(d / "old.lut", "the old LUT");
        const Outcome run = RunRender(
            { "-c", (d / "good.kiv").string(), option, (d / "old.lut").string() }, scratch.Path().string(), 2);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("Cannot save \"" + (d / "old.lut").string() + "\": File too large"), std::string::npos)
            << run.err;
        EXPECT_EQ(ReadWhole((d / "old.lut").string()), "the old LUT");
        EXPECT_FALSE(HasTemporary(d));
    }
}

// Waits for a temporary to appear in the folder; false after the child ended (left to be
// waited for) or 60 s.
bool TemporaryAppears(int notify, pid_t child)
{
    // 600 rounds of at most 100 ms each make the 60-second limit.
    for (int waited = 0; waited < 600; ++waited) {
        pollfd fd { notify, POLLIN, 0 };
        if (::poll(&fd, 1, 100) > 0) {
            // Aligned for inotify_event, so the records can be read in place.
            alignas(inotify_event) char buffer[4096];
            const ssize_t got = ::read(notify, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Only events that carry a name are checked. A created entry whose name holds
                // ".kivtmp-" is the temporary.
                if (event->len > 0 && std::string(event->name).find(".kivtmp-") != std::string::npos)
                    return true;
                // Each record takes its header plus len bytes of name, padding included.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        siginfo_t info {};
        // WNOWAIT leaves the ended child unreaped, so WaitStatus can still collect its status. The
        // zeroed info keeps si_pid at 0 unless the child has ended.
        if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
            return false;
    }
    return false;
}

// An interrupt while a result is written: the temporary goes, the old result stays, and the
// program ends by the signal (a shell shows 128 + the signal).
TEST_F(RenderCliSafety, InterruptedWriteLeavesNoTemporary)
{
    TempDir work;
    const fs::path d = work.Path();
    Text(d / "good.kiv", Good);
    // Noise at the highest quality: the encoding takes long enough to be caught in the middle.
    SavePictureBmp(MakeNoise(2400, 1600), (d / "big.bmp").string());
    // r.jpg is set to a known text before each signal, and that text must survive the interrupted
    // write.
    for (const int signal : { SIGINT, SIGTERM, SIGHUP }) {
        SCOPED_TRACE(signal);
        Text(d / "r.jpg", "the old result");
        bool caught = false;
        // Up to three runs per signal, because the encoding may finish before the temporary is
        // seen or before the signal arrives.
        for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
            // IN_CLOEXEC keeps the descriptor from being passed on to the started child.
            const int notify = ::inotify_init1(IN_CLOEXEC);
            ASSERT_GE(notify, 0);
            // Only creations in the folder are reported, which includes the moment the temporary
            // appears.
            ASSERT_GE(::inotify_add_watch(notify, d.c_str(), IN_CREATE), 0);
            // The -q 100 option and the large noise picture stretch out the write. The child's
            // output and errors go to files in scratch.
            const pid_t child = StartRender({ "-c", (d / "good.kiv").string(), "-b", "6", "-q", "100", "-o",
                                                (d / "r.jpg").string(), (d / "big.bmp").string() },
                (scratch.Path() / "out").string(), (scratch.Path() / "err").string());
            ASSERT_GT(child, 0);
            const bool appeared = TemporaryAppears(notify, child);
            // The signal is sent only once the temporary exists, so it arrives while the result is
            // being written.
            if (appeared)
                ::kill(child, signal);
            const int status = WaitStatus(child);
            ::close(notify);
            // Finished before the signal came: the result is written; try again.
            if (status == 0) {
                Text(d / "r.jpg", "the old result");
                continue;
            }
            // Any nonzero status counts as caught. If no temporary was seen, the check on appeared
            // fails rather than trying again.
            caught = true;
            EXPECT_TRUE(appeared);
            EXPECT_EQ(status, 128 + signal) << ReadWhole((scratch.Path() / "err").string());
            // The old result must survive byte for byte, and the temporary must be gone.
            EXPECT_EQ(ReadWhole((d / "r.jpg").string()), "the old result");
            EXPECT_FALSE(HasTemporary(d));
        }
        EXPECT_TRUE(caught) << "each run finished before its signal";
    }
}

} // namespace
