/*
 * Keeps a running program's documents recoverable after a crash. A session (documents, each opened
 * from a file or rendered from an earlier document, with window, pairs and an optional last
 * correction) is formatted as line-based text ending in an FNV-1a checksum trailer, and Reader
 * parses it back with line-numbered errors. Each instance owns a set folder under a per-user root,
 * named by its process id and holding a flock'd lock file; KivRecoveryWriter writes the newest
 * submitted session there on a background thread through a temporary file, fdatasync and rename.
 * At start-up KivClaimStaleRecoveries takes sets whose lock is free, parses them and hands them
 * out still holding that lock, and KivRestorePictures reloads files and re-renders results in
 * document order. The root and every set are reached without following links and must belong to
 * the effective user.
 */
#include "document/KivRecovery.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/KivError.h"
#include "base/KivText.h"
#include "picture/KivFileSafety.h"
#include "engine/KivRenderMaster.h"
#include "engine/KivRenderPipeline.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"

namespace {

// The first line of every recovery file; Read rejects any text whose first line differs.
constexpr std::string_view Magic = "kivcolor-recovery 1";
// A set is a few kilobytes per document; anything far larger is not ours.
constexpr long long MaxFileSize = 64LL << 20;

// Compares gammas and then pairs position by position, so the same pairs in another order count as
// a different correction.
bool SameCorrection(const KivCorrection& a, const KivCorrection& b)
{
    if (!std::equal(a.Gammas, a.Gammas + 3, b.Gammas) || a.Pairs.size() != b.Pairs.size())
        return false;
    for (std::size_t i = 0; i < a.Pairs.size(); ++i) {
        const KivCorrectionPair &p = a.Pairs[i], &q = b.Pairs[i];
        if (p.TwoColors != q.TwoColors || !std::equal(p.Source, p.Source + 3, q.Source)
            || !std::equal(p.Dest, p.Dest + 3, q.Dest))
            return false;
    }
    return true;
}

// 64-bit FNV-1a over the raw bytes, using the standard offset basis and prime; the writer and
// Reader both format it as 16 lowercase hex digits.
std::uint64_t Checksum(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// Names and paths are the rest of a line: a line end or a backslash in them is escaped.
std::string Escaped(const std::string& text)
{
    // Only backslash, newline and carriage return are escaped, and Rest undoes exactly these three
    // and fails on any other escape: a name a\b is written a\\b. Spaces stay as they are, since
    // the value is everything after the line's leading words.
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

void AppendCorrection(std::string& text, const char* keyword, const KivCorrection& correction)
{
    // The written line is the keyword and the number of newlines in the body, then the body
    // itself; Correction reads exactly that many lines back. A five-line body ending in '\n' gives
    // "pairs 5" followed by those five lines.
    const std::string body = KivFormatCorrection(correction);
    text += keyword;
    text += " " + std::to_string(std::count(body.begin(), body.end(), '\n')) + "\n" + body;
}

// Parses one recovery text. text_ is the unread part of the text, and line_ counts the lines
// already taken so that Fail can report "NAME:LINE: what".
class Reader {
public:
    Reader(std::string_view text, const std::string& name)
        : text_(text)
        , name_(name)
    { }

    KivRecoverySession Read()
    {
        // The last "\nend " marks the trailer. The body keeps the newline before it, which is
        // exactly the text KivFormatRecovery checksummed, since its text ends in '\n' before
        // "end".
        const std::size_t endAt = text_.rfind("\nend ");
        if (endAt == std::string_view::npos)
            throw KivError(KivShownName(name_) + ": cut short (no closing line)");
        const std::string_view body = text_.substr(0, endAt + 1);
        // Skips the five characters of "\nend "; the trailer's own final newline is optional.
        std::string_view trailer = text_.substr(endAt + 5);
        if (!trailer.empty() && trailer.back() == '\n')
            trailer.remove_suffix(1);
        char expected[17];
        // The comparison is textual, so a trailer in upper case or with fewer digits fails even if
        // its value is equal.
        std::snprintf(expected, sizeof expected, "%016llx", static_cast<unsigned long long>(Checksum(body)));
        if (trailer != expected)
            throw KivError(KivShownName(name_) + ": damaged (its checksum does not match)");
        // From here on text_ is the body alone, which ends in '\n', so NextLine never reaches the
        // trailer.
        text_ = body;

        if (NextLine() != Magic)
            Fail("not a Kiv Color recovery file");
        KivRecoverySession session;
        // Ids read so far. ReadDocument uses it to require that a render's source was read
        // earlier.
        std::set<int> ids;
        while (!text_.empty()) {
            const std::string_view line = NextLine();
            const std::string_view keyword = Word(line, 0);
            if (keyword == "active") {
                // Zero means no active document; a nonzero id is checked after the loop.
                session.Active = Number(Word(line, 1), 0, 1 << 30);
            } else if (keyword == "last") {
                session.Last = Correction(line);
            } else if (keyword == "document") {
                KivRecoveryDocument document;
                // Ids start at 1, since 0 in a render's Source or in Active means none.
                document.Id = Number(Word(line, 1), 1, 1 << 30);
                if (!ids.insert(document.Id).second)
                    Fail("document " + std::to_string(document.Id) + " given twice");
                ReadDocument(document, ids);
                session.Documents.push_back(std::move(document));
            } else {
                Fail("unknown line");
            }
        }
        if (session.Active != 0 && !session.Find(session.Active))
            Fail("the active document is not in the file");
        return session;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const
    {
        throw KivError(KivShownName(name_) + ":" + std::to_string(line_) + ": " + what);
    }

    std::string_view NextLine()
    {
        ++line_;
        // Every line must end in '\n'. After the checksum check this fails only when a
        // correction's line count runs past the end of the body.
        const std::size_t end = text_.find('\n');
        if (end == std::string_view::npos)
            Fail("cut short");
        const std::string_view line = text_.substr(0, end);
        text_.remove_prefix(end + 1);
        return line;
    }

    // Word i of a line split at single spaces, empty when there is none.
    static std::string_view Word(std::string_view line, int index)
    {
        // A double space yields an empty word, which Number rejects. For example, Word("window 10
        // 20 640 480 0 normal", 6) is "normal".
        for (int i = 0; i < index; ++i) {
            const std::size_t space = line.find(' ');
            if (space == std::string_view::npos)
                return {};
            line.remove_prefix(space + 1);
        }
        return line.substr(0, line.find(' '));
    }
    // What follows the first `words` words, unescaped.
    std::string Rest(std::string_view line, int words) const
    {
        // Everything after the skipped words is unescaped as one value, so a name may contain
        // spaces: "name 2 My photo" gives "My photo".
        for (int i = 0; i < words; ++i) {
            const std::size_t space = line.find(' ');
            if (space == std::string_view::npos)
                Fail("a value is missing");
            line.remove_prefix(space + 1);
        }
        std::string out;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '\\') {
                out += line[i];
                continue;
            }
            // A lone backslash at the end of the line reads as '\0' and fails as a bad escape.
            const char next = i + 1 < line.size() ? line[++i] : '\0';
            if (next == '\\')
                out += '\\';
            else if (next == 'n')
                out += '\n';
            else if (next == 'r')
                out += '\r';
            else
                Fail("a bad escape");
        }
        return out;
    }

    template <typename Int>
    Int Number(std::string_view word, Int low, Int high) const
    {
        Int value = 0;
        // from_chars reads decimal only: a leading '-' is accepted for signed types but '+' is
        // not, and overflow comes back as an error. The word must be used up entirely and lie in
        // [low, high].
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (word.empty() || error != std::errc() || end != word.data() + word.size() || value < low || value > high)
            Fail("a bad number");
        return value;
    }

    KivCorrection Correction(std::string_view line)
    {
        // The keyword line must be exactly two words, the second being a line count between 1 and
        // 2^20.
        const int count = Number(Word(line, 1), 1, 1 << 20);
        if (!Word(line, 2).empty())
            Fail("a word too many");
        // On a parse failure line_ is reset to the correction's first line, so the message points
        // at where the correction starts rather than where it ends.
        const int first = line_ + 1;
        // The consumed lines stay in the same buffer, so the range from start to text_.data() is
        // exactly those count lines, newlines included.
        const char* start = text_.data();
        for (int i = 0; i < count; ++i)
            NextLine();
        try {
            return KivParseCorrection(std::string_view(start, text_.data() - start), "correction");
        } catch (const KivError& error) {
            line_ = first;
            Fail(std::string("a bad correction: ") + error.what());
        }
    }

    void ReadDocument(KivRecoveryDocument& document, const std::set<int>& ids)
    {
        bool hasName = false, hasOrigin = false, hasPairs = false;
        // Peeks at the first word of the next line without taking it; a document ends at the next
        // top-level keyword or at the end of the body.
        while (!text_.empty() && Word(text_.substr(0, text_.find('\n')), 0) != "document"
            && Word(text_.substr(0, text_.find('\n')), 0) != "active"
            && Word(text_.substr(0, text_.find('\n')), 0) != "last") {
            const std::string_view line = NextLine();
            const std::string_view keyword = Word(line, 0);
            if (keyword == "name") {
                // For example, "name 2 My photo" gives Generation 2 and Name "My photo". A
                // repeated name line overwrites the earlier one.
                document.Generation = Number(Word(line, 1), 0, 1 << 30);
                document.Name = Rest(line, 2);
                hasName = true;
            } else if (keyword == "file" && !hasOrigin) {
                // The size is at most 2^50 bytes. The modification time is in nanoseconds within
                // ±2^62 and may be negative.
                document.File.Size = Number<long long>(Word(line, 1), 0, 1LL << 50);
                document.File.ModifiedNs = Number<long long>(Word(line, 2), -(1LL << 62), 1LL << 62);
                document.File.Path = Rest(line, 3);
                if (document.File.Path.empty())
                    Fail("an empty path");
                hasOrigin = true;
            } else if (keyword == "render" && !hasOrigin) {
                document.Source = Number(Word(line, 1), 1, 1 << 30);
                document.Bits = Number(Word(line, 2), 6, 8);
                // Sources come first: no result can be its own ancestor.
                if (document.Source >= document.Id || !ids.count(document.Source))
                    Fail("a result's source is not an earlier document");
                if (Word(line, 3) != "made")
                    Fail("a result without the correction that made it");
                // Rest(line, 3) is "made N", the same shape as a "pairs N" line, so Correction
                // reads the N lines that follow.
                document.Made = Correction(Rest(line, 3));
                hasOrigin = true;
            } else if (keyword == "saved") {
                document.SavedAs = Rest(line, 1);
            } else if (keyword == "closed") {
                document.Open = false;
            } else if (keyword == "window") {
                KivRecoveryWindow& w = document.Window;
                w.X = Number(Word(line, 1), -100000, 100000);
                w.Y = Number(Word(line, 2), -100000, 100000);
                // Width and height may be zero; X and Y may be negative within ±100000.
                w.Width = Number(Word(line, 3), 0, 100000);
                w.Height = Number(Word(line, 4), 0, 100000);
                w.Zoom = Number(Word(line, 5), -1000, 1000);
                const std::string_view state = Word(line, 6);
                if (state != "normal" && state != "maximized" && state != "minimized")
                    Fail("an unknown window state");
                // Exactly one of the three states is accepted, so Maximized and Minimized are
                // never both set.
                w.Maximized = state == "maximized";
                w.Minimized = state == "minimized";
            } else if (keyword == "pairs") {
                document.Current = Correction(line);
                hasPairs = true;
            } else {
                Fail("unknown line in a document");
            }
        }
        // A missing window, saved or closed line leaves that field at its default, but name,
        // origin and pairs are required.
        if (!hasName || !hasOrigin || !hasPairs)
            Fail("document " + std::to_string(document.Id) + " is incomplete");
    }

    std::string_view text_;
    // A reference to the caller's name, so the Reader must not outlive the string it was given.
    const std::string& name_;
    int line_ = 0;
};

void MakeFolders(const std::string& path)
{
    // Works like mkdir -p: each prefix up to a slash is made with mode 0700 and EEXIST is
    // accepted, and the last pass (slash is npos) makes the whole path. Folders that already exist
    // keep their mode; OpenRoot checks the root afterwards.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            throw KivError(KivSystemError(part, "cannot make the folder", errno));
        if (slash == std::string::npos)
            break;
    }
}

// With no slash, npos + 1 wraps to 0 and the whole path is returned.
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A descriptor closed when it goes out of scope.
struct Descriptor {
    int Fd = -1;
    explicit Descriptor(int fd)
        : Fd(fd)
    { }
    ~Descriptor()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    // Not copyable, so each descriptor is closed exactly once.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// The root of the sets, opened without following a link; empty reason when it may be used. Sets
// planted by another user would be offered and restored, and a link there would let this program
// remove files elsewhere: a root not this user's own, or that others may write to, is refused.
std::string OpenRoot(const std::string& root, int& fd)
{
    // O_NOFOLLOW makes a link in the root's place fail with ELOOP, and a file there fails with
    // ENOTDIR.
    fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP || errno == ENOTDIR ? KivShownName(root) + " is not a folder (a symbolic link or a file); recovery is off"
                                                  : KivSystemError(root, "cannot open the folder", errno);
    struct stat st;
    std::string problem;
    if (::fstat(fd, &st) != 0)
        problem = KivSystemError(root, "cannot read the folder", errno);
    else if (st.st_uid != ::geteuid())
        problem = KivShownName(root) + " belongs to another user; recovery is off";
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        problem = KivShownName(root) + " is open to other users (mode " + std::to_string((st.st_mode >> 6) & 7)
            + std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) + "); recovery is off";
    // When the root is refused, the descriptor is closed and fd is set to -1, so the caller holds
    // nothing.
    if (!problem.empty()) {
        ::close(fd);
        fd = -1;
    }
    return problem;
}

// A set's folder under the root: a folder of this user's, opened without following a link; -1 otherwise.
int OpenSet(int root, const std::string& name)
{
    struct stat st;
    // The no-follow stat skips links, non-folders and other users' folders, and openat's
    // O_NOFOLLOW covers the last component as well.
    if (::fstatat(root, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)
        || st.st_uid != ::geteuid())
        return -1;
    return ::openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Locks a set's lock file without waiting; -1 when another instance holds it or it is gone.
int TryLock(int set)
{
    // O_NONBLOCK keeps a FIFO named "lock" from blocking the open. LOCK_NB returns at once when
    // another instance holds the lock, and the returned descriptor keeps the lock until it is
    // closed.
    const int fd = ::openat(set, "lock", O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Removes a set's files and folder from the root: a link in the set's place goes itself, never
// what it points at.
void RemoveSet(int root, const std::string& name)
{
    struct stat st;
    if (::fstatat(root, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    // An entry that is not a folder, a link included, is unlinked itself.
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(root, name.c_str(), 0);
        return;
    }
    const Descriptor set(OpenSet(root, name));
    if (set.Fd < 0)
        return;
    // Only the three files a set holds are removed. rmdir then fails quietly if anything else
    // remains, and every error here is ignored.
    for (const char* file : { "session", "session.tmp", "lock" })
        ::unlinkat(set.Fd, file, 0);
    ::unlinkat(root, name.c_str(), AT_REMOVEDIR);
}

void RemoveSet(const std::string& folder)
{
    // Opens KivFolderOf(folder) and removes the entry NameOf(folder) inside it; when that open
    // fails, nothing happens.
    const Descriptor root(::open(KivFolderOf(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.Fd >= 0)
        RemoveSet(root.Fd, NameOf(folder));
}

// Why a file named in a set is no regular file now, as found.
std::string NotAFile(const std::string& path)
{
    struct stat st;
    // stat follows links, so the message describes whatever the path now leads to.
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? KivShownName(path) + " no longer exists"
                               : KivShownName(path) + ": " + std::strerror(errno);
    return KivShownName(path) + " is now " + KivKindOfFile(st.st_mode) + ", not a picture file";
}

std::string ReadWhole(int set, const std::string& path)
{
    // Reads "session" through the set's descriptor without following a link; O_NONBLOCK keeps a
    // planted FIFO from hanging the read. path is used only in messages.
    const int fd = ::openat(set, "session", O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        throw KivError(KivSystemError(path, "cannot open", errno));
    return KivReadWholeFile(fd, path, MaxFileSize, "not a recovery file", "not a recovery file");
}

} // namespace

bool KivRecoveryDocument::operator==(const KivRecoveryDocument& other) const
{
    // Made and Bits are compared only for rendered documents (Source nonzero), while File is
    // compared for every document.
    return Id == other.Id && Name == other.Name && Generation == other.Generation && File == other.File
        && Source == other.Source && (Source == 0 || (SameCorrection(Made, other.Made) && Bits == other.Bits))
        && Open == other.Open && SameCorrection(Current, other.Current) && Window == other.Window
        && SavedAs == other.SavedAs;
}

bool KivRecoverySession::operator==(const KivRecoverySession& other) const
{
    // The last corrections are compared only when both sessions have one.
    return Documents == other.Documents && Active == other.Active && Last.has_value() == other.Last.has_value()
        && (!Last || SameCorrection(*Last, *other.Last));
}

const KivRecoveryDocument* KivRecoverySession::Find(int id) const
{
    // Linear search returning the first match; parsed sessions have unique ids.
    for (const KivRecoveryDocument& document : Documents)
        if (document.Id == id)
            return &document;
    return nullptr;
}

void KivRecoverySession::Prune()
{
    // Keeps open documents and, transitively, the sources they render from. With 1 (a closed
    // file), 2 (closed, rendered from 1), 3 (open, rendered from 2) and 4 (closed, unused), the
    // pass from the back keeps 3, 2 and 1 and drops 4.
    std::set<int> needed;
    // Sources have smaller ids and come first, so one pass from the back sees every user first.
    for (auto it = Documents.rbegin(); it != Documents.rend(); ++it)
        if (it->Open || needed.count(it->Id)) {
            needed.insert(it->Id);
            if (it->Source != 0)
                needed.insert(it->Source);
        }
    std::erase_if(Documents, [&](const KivRecoveryDocument& d) { return !needed.count(d.Id); });
}

int KivRecoverySession::OpenCount() const
{
    return static_cast<int>(std::count_if(Documents.begin(), Documents.end(), [](auto& d) { return d.Open; }));
}

KivRecoveryFile KivRecoveryFileOf(const std::string& path)
{
    KivRecoveryFile file;
    file.Path = path;
    struct stat st;
    // Size and ModifiedNs are set only for a regular file; otherwise they keep KivRecoveryFile's
    // defaults. stat follows links.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        file.Size = st.st_size;
        // Seconds and nanoseconds combined: 1000 s and 5 ns give 1000000000005.
        file.ModifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    }
    return file;
}

std::string KivFormatRecovery(const KivRecoverySession& session)
{
    // The order matches what Reader expects. Documents are written in vector order, so sources
    // must already come before their results for the text to parse back.
    std::string text(Magic);
    text += "\n";
    for (const KivRecoveryDocument& d : session.Documents) {
        text += "document " + std::to_string(d.Id) + "\n";
        text += "name " + std::to_string(d.Generation) + " " + Escaped(d.Name) + "\n";
        if (d.Source == 0) {
            text += "file " + std::to_string(d.File.Size) + " " + std::to_string(d.File.ModifiedNs) + " "
                + Escaped(d.File.Path) + "\n";
        } else {
            // The render line goes on with "made N" from AppendCorrection, for example "render 3 8
            // made 12".
            text += "render " + std::to_string(d.Source) + " " + std::to_string(d.Bits) + " ";
            AppendCorrection(text, "made", d.Made);
        }
        if (!d.SavedAs.empty())
            text += "saved " + Escaped(d.SavedAs) + "\n";
        if (!d.Open)
            text += "closed\n";
        const KivRecoveryWindow& w = d.Window;
        text += "window " + std::to_string(w.X) + " " + std::to_string(w.Y) + " " + std::to_string(w.Width) + " "
            + std::to_string(w.Height) + " " + std::to_string(w.Zoom) + " "
            + (w.Maximized ? "maximized" : w.Minimized ? "minimized" : "normal") + "\n";
        AppendCorrection(text, "pairs", d.Current);
    }
    // An Active of 0 is left out, and Reader keeps the default then.
    if (session.Active != 0)
        text += "active " + std::to_string(session.Active) + "\n";
    if (session.Last)
        AppendCorrection(text, "last", *session.Last);
    char trailer[32];
    // The checksum covers everything before "end", which is the body Read checks.
    std::snprintf(trailer, sizeof trailer, "end %016llx\n", static_cast<unsigned long long>(Checksum(text)));
    return text + trailer;
}

KivRecoverySession KivParseRecovery(std::string_view text, const std::string& name)
{
    return Reader(text, name).Read();
}

std::string KivRecoveryRoot()
{
    // A relative XDG_STATE_HOME is no base to build on: the default takes its place.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return std::string(state) + "/kivcolor";
    std::string home;
    if (const char* value = std::getenv("HOME"); value && value[0] == '/')
        home = value;
    else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        home = entry->pw_dir;
    else
        home = "/tmp";
    return home + "/.local/state/kivcolor";
}

KivRecoverySet::KivRecoverySet(const std::string& root)
{
    // The root is made if needed, then checked for ownership and mode by OpenRoot before anything
    // is created in it.
    MakeFolders(root);
    int rootFd = -1;
    if (const std::string problem = OpenRoot(root, rootFd); !problem.empty())
        throw KivError(problem);
    const Descriptor rootDescriptor(rootFd);
    // Made and locked under a name no scan looks at, then renamed into place: a set is never
    // seen without its lock held. Everything from the root on is reached without following a link.
    const std::string pid = std::to_string(::getpid());
    // No scan takes a ".new-" name for a set.
    const std::string building = ".new-" + pid;
    // Removes a folder left by a crash of a process with the same id during start-up.
    RemoveSet(rootFd, building); // left by a crash of this very pid during start-up
    if (::mkdirat(rootFd, building.c_str(), 0700) != 0)
        throw KivError(KivSystemError(root + "/" + building, "cannot make the folder", errno));
    // folderFd_ stays open for the set's life; Write works through it, so the rename below does
    // not affect it.
    folderFd_ = OpenSet(rootFd, building);
    if (folderFd_ >= 0)
        lock_ = ::openat(folderFd_, "lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The lock file is new and private under the ".new-" name, so failing to lock it is treated as
    // an error.
    if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before close and RemoveSet can change it.
        const int error = errno;
        if (lock_ >= 0)
            ::close(lock_);
        if (folderFd_ >= 0)
            ::close(folderFd_);
        RemoveSet(rootFd, building);
        throw KivError(KivSystemError(root + "/" + building, "cannot lock", error));
    }
    // A dead instance with the same process id may have left its set: that one stays for the offer.
    for (int n = 1;; ++n) {
        const std::string name = pid + (n == 1 ? "" : "-" + std::to_string(n));
        folder_ = root + "/" + name;
        if (::renameat(rootFd, building.c_str(), rootFd, name.c_str()) == 0)
            break;
        if ((errno != EEXIST && errno != ENOTEMPTY) || n == 1000) {
            const int error = errno;
            ::close(lock_);
            ::close(folderFd_);
            RemoveSet(rootFd, building);
            throw KivError(KivSystemError(folder_, "cannot make the folder", error));
        }
    }
}

KivRecoverySet::~KivRecoverySet()
{
    // Closing the lock releases the flock. A set that was not removed can then be claimed by a
    // later start.
    if (lock_ >= 0)
        ::close(lock_);
    if (folderFd_ >= 0)
        ::close(folderFd_);
}

void KivRecoverySet::Write(const std::string& text)
{
    const std::string temporary = folder_ + "/session.tmp";
    // Writes a fresh session.tmp through the set's descriptor, never through a link; the visible
    // "session" changes only at the rename.
    const int fd = ::openat(folderFd_, "session.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw KivError(KivSystemError(temporary, "cannot write", errno));
    std::size_t done = 0;
    int error = 0;
    // Short writes continue from where they stopped and EINTR retries; any other failure ends the
    // loop with its errno.
    while (done < text.size() && error == 0) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno != EINTR)
            error = errno;
        else if (put > 0)
            done += static_cast<std::size_t>(put);
    }
    // On disk before the rename, so that a power cut leaves the old file or the new one.
    if (error == 0 && ::fdatasync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // The rename replaces "session" in one step, so readers see either the whole old text or the
    // whole new one.
    if (error == 0 && ::renameat(folderFd_, "session.tmp", folderFd_, "session") != 0)
        error = errno;
    // On failure the temporary file is removed and the error names the set's session file.
    if (error != 0) {
        ::unlinkat(folderFd_, "session.tmp", 0);
        throw KivError(KivSystemError(FilePath(), "cannot write", error));
    }
}

void KivRecoverySet::Remove()
{
    if (folder_.empty())
        return;
    RemoveSet(folder_); // still locked: nobody claims it halfway
    // Clearing the path makes a second call do nothing; the lock descriptor stays open until
    // destruction.
    folder_.clear();
}

// Takes ownership of the lock descriptor, which is closed by Discard, KeepAside, move assignment
// or the destructor.
KivStaleRecovery::KivStaleRecovery(std::string folder, int lock)
    : folder_(std::move(folder))
    , lock_(lock)
{ }

KivStaleRecovery::KivStaleRecovery(KivStaleRecovery&& other) noexcept
    : Session(std::move(other.Session))
    , Note(std::move(other.Note))
    , folder_(std::move(other.folder_))
    , lock_(other.lock_)
{
    // The moved-from object keeps no folder and no lock, so its destructor and Discard do nothing.
    other.lock_ = -1;
    other.folder_.clear();
}

KivStaleRecovery& KivStaleRecovery::operator=(KivStaleRecovery&& other) noexcept
{
    if (this != &other) {
        // Only this object's lock is released; its set folder is not removed.
        if (lock_ >= 0)
            ::close(lock_);
        Session = std::move(other.Session);
        Note = std::move(other.Note);
        folder_ = std::move(other.folder_);
        lock_ = other.lock_;
        other.lock_ = -1;
        other.folder_.clear();
    }
    return *this;
}

KivStaleRecovery::~KivStaleRecovery()
{
    if (lock_ >= 0)
        ::close(lock_);
}

void KivStaleRecovery::Discard()
{
    // The set's files go while its lock is still held, and then the lock is released. Calling this
    // again does nothing.
    if (!folder_.empty())
        RemoveSet(folder_);
    folder_.clear();
    if (lock_ >= 0)
        ::close(lock_);
    lock_ = -1;
}

std::string KivStaleRecovery::KeepAside()
{
    std::string kept;
    const Descriptor root(::open(KivFolderOf(folder_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Renamed to a name no scan takes for a set; the first free one.
    for (int n = 1; root.Fd >= 0 && n < 1000 && kept.empty(); ++n) {
        // Names start with "damaged-", which the scan's leading-digit test skips. Taken names are
        // stepped past, up to 999 tries.
        const std::string name = "damaged-" + NameOf(folder_) + (n == 1 ? "" : "-" + std::to_string(n));
        if (::renameat(root.Fd, NameOf(folder_).c_str(), root.Fd, name.c_str()) == 0)
            kept = KivFolderOf(folder_) + "/" + name;
        else if (errno != EEXIST && errno != ENOTEMPTY)
            break;
    }
    // The lock is released and the folder forgotten whether or not the rename succeeded; an empty
    // result means nothing was renamed.
    folder_.clear();
    if (lock_ >= 0)
        ::close(lock_);
    lock_ = -1;
    return kept;
}

std::vector<KivStaleRecovery> KivClaimStaleRecoveries(
    const std::string& root, const std::string& ownFolder, std::size_t most, int* left)
{
    // *left counts the sets not examined because the limit was reached.
    if (left)
        *left = 0;
    int rootFd = -1;
    // A refused root yields no claims and no message.
    if (!OpenRoot(root, rootFd).empty())
        return {};
    const Descriptor rootDescriptor(rootFd);
    std::vector<std::string> names;
    // fdopendir takes ownership of the descriptor it is given and closedir closes it, so it gets a
    // duplicate and rootFd stays usable.
    if (DIR* dir = ::fdopendir(::dup(rootFd))) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // Sets are named by a process id; ".new-" folders are still being made.
            if (!name.empty() && name.find_first_not_of("0123456789-") == std::string::npos
                && std::isdigit(static_cast<unsigned char>(name[0])))
                names.push_back(name);
        }
        ::closedir(dir);
    }
    // Sorted as text, so "10" comes before "9"; this gives a fixed order of examination.
    std::sort(names.begin(), names.end());
    std::vector<KivStaleRecovery> claimed;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string folder = root + "/" + names[i];
        if (folder == ownFolder)
            continue;
        // Stops at most claims. The remaining names, not counting this instance's own set, go into
        // *left.
        if (claimed.size() >= most) {
            // Each claim holds a descriptor: the rest wait for a later start, only counted.
            if (left)
                *left = static_cast<int>(std::count_if(names.begin() + static_cast<std::ptrdiff_t>(i), names.end(),
                    [&](const std::string& name) { return root + "/" + name != ownFolder; }));
            break;
        }
        // One descriptor for the set while it is looked at, its lock's kept only for a claim.
        const Descriptor set(OpenSet(rootFd, names[i]));
        if (set.Fd < 0)
            continue; // not a folder of ours: a link or a planted file is never followed
        const int lock = TryLock(set.Fd);
        if (lock < 0)
            continue; // running, or removed by its clean end meanwhile
        // From here stale owns the lock: each path below either discards the set or hands the lock
        // on with the claim.
        KivStaleRecovery stale(folder, lock);
        const std::string path = folder + "/session";
        struct stat st;
        // No session file means the instance ended before its first write, so the set is removed.
        if (::fstatat(set.Fd, "session", &st, AT_SYMLINK_NOFOLLOW) != 0) {
            stale.Discard(); // ended before it had anything to keep
            continue;
        }
        try {
            stale.Session = KivParseRecovery(ReadWhole(set.Fd, path), path);
            // A session with no open documents has nothing to restore, so the set is removed.
            if (stale.Session.OpenCount() == 0) {
                stale.Discard();
                continue;
            }
        } catch (const KivError& error) {
            stale.Session = {};
            stale.Note = error.what();
        }
        claimed.push_back(std::move(stale));
    }
    return claimed;
}

// The thread starts at once and runs Run until stopped; the set must outlive the writer.
KivRecoveryWriter::KivRecoveryWriter(KivRecoverySet& set)
    : set_(set)
    , thread_([this] { Run(); })
{ }

KivRecoveryWriter::~KivRecoveryWriter()
{
    {
        // Unlike Stop, pending_ is kept, so Run writes the last submitted session before it exits.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void KivRecoveryWriter::Submit(KivRecoverySession session)
{
    {
        std::lock_guard lock(mutex_);
        // Replaces any session not yet taken, so only the newest is written. Three submits during
        // one slow write lead to one more write, of the third.
        pending_ = std::move(session);
    }
    wake_.notify_one();
}

std::string KivRecoveryWriter::Flush()
{
    std::unique_lock lock(mutex_);
    // Returns once nothing is pending and no write is running, with the outcome of the last write:
    // empty on success.
    idle_.wait(lock, [this] { return !pending_ && !writing_; });
    return error_;
}

void KivRecoveryWriter::Stop()
{
    {
        std::lock_guard lock(mutex_);
        // A session not yet written is dropped; a write already running finishes before join
        // returns.
        pending_.reset();
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void KivRecoveryWriter::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // The mutex is held except during a write. Formatting and disk work happen unlocked, so
        // Submit never waits on the disk.
        wake_.wait(lock, [this] { return stop_ || pending_; });
        // The loop ends only when stopped with nothing pending, so a pending session is always
        // written first.
        if (!pending_)
            break; // stopped with nothing left to write
        KivRecoverySession session = std::move(*pending_);
        pending_.reset();
        writing_ = true;
        lock.unlock();
        std::string error;
        try {
            set_.Write(KivFormatRecovery(session));
        } catch (const std::exception& e) {
            error = e.what();
        }
        lock.lock();
        writing_ = false;
        // Each write's outcome replaces the previous one, so a later success clears an earlier
        // error.
        error_ = error;
        idle_.notify_all();
    }
    // Wakes any Flush still waiting after the loop has ended.
    idle_.notify_all();
}

std::vector<KivRecoveredPicture> KivRestorePictures(
    const KivRecoverySession& session, const std::function<void(const KivRecoveryDocument&)>& beforeEach)
{
    // The last document that needs each one's pixels, so that closed sources are freed once used.
    std::map<int, std::size_t> lastUse;
    for (std::size_t i = 0; i < session.Documents.size(); ++i) {
        const KivRecoveryDocument& d = session.Documents[i];
        // The index of the last document that needs each id's pixels. Open documents get size(),
        // past every index, so they are never freed. With 1 (a closed file) and 2 (open, rendered
        // from 1), lastUse[1] is 1 and lastUse[2] is 2.
        lastUse[d.Id] = std::max(lastUse[d.Id], d.Open ? session.Documents.size() : i);
        if (d.Source != 0)
            lastUse[d.Source] = std::max(lastUse[d.Source], i);
    }
    // Pixels as Open gives them: the 8-bit picture, the master (16 bits, alpha) and the metadata.
    std::map<int, KivRecoveredPicture> made;
    // causes holds, for each failed id, the message of the first failure in its chain of sources.
    std::map<int, std::string> problems, causes; // causes: the file at the root of a problem
    for (std::size_t i = 0; i < session.Documents.size(); ++i) {
        const KivRecoveryDocument& d = session.Documents[i];
        if (lastUse[d.Id] < i)
            continue; // neither open nor a source of anything after it
        // Called before each document that is processed.
        if (beforeEach)
            beforeEach(d);
        KivRecoveredPicture picture;
        std::string problem;
        if (d.Source == 0) {
            const KivRecoveryFile now = KivRecoveryFileOf(d.File.Path);
            KivLoadedPicture loaded;
            const std::string shown = KivShownName(d.File.Path);
            // The file is compared with the size and time recorded in the session, then compared
            // again after loading to catch a change made during the read.
            if (now.Size < 0)
                problem = NotAFile(d.File.Path);
            else if (!(now == d.File))
                problem = shown + " has changed since it was opened";
            else if (LoadPicture(loaded, d.File.Path) != KivLoadOk || loaded.Picture.Empty())
                problem = shown + " cannot be read";
            else if (!(KivRecoveryFileOf(d.File.Path) == d.File))
                problem = shown + " has changed since it was opened"; // while it was read
            else {
                picture.Picture = std::make_unique<KivPicture>(std::move(loaded.Picture));
                if (!loaded.Master.Empty())
                    picture.Master = std::make_unique<KivPictureMaster>(std::move(loaded.Master));
                picture.Meta = std::move(loaded.Meta);
            }
        } else if (!made.count(d.Source)) {
            const auto cause = causes.find(d.Source);
            problem = "its source could not be made again: "
                + (cause != causes.end() ? cause->second : std::string("it was not kept"));
        } else {
            try {
                const auto fitted = KivFit(d.Made);
                KivRecoveredPicture& source = made[d.Source];
                KivRenderedPicture result
                    = KivRenderPictureAndMaster(*fitted, *source.Picture, source.Master.get(), d.Bits);
                picture.Picture = std::move(result.Picture);
                picture.Master = std::move(result.Master);
                picture.Meta = source.Meta; // a result carries its source's metadata
                if (!picture.Picture)
                    problem = "its render failed";
            } catch (const KivRenderFitError& error) {
                problem = "its render failed: " + error.Cause();
            } catch (const std::exception& error) {
                problem = std::string("its render failed: ") + error.what();
            }
        }
        if (!problem.empty()) {
            problems[d.Id] = problem;
            // Failures pass their root cause down the chain. If file 1 no longer exists, result 2
            // of 1 reports "its source could not be made again: X no longer exists", and result 3
            // of 2 cites the same cause rather than nested messages.
            causes[d.Id] = d.Source != 0 && causes.count(d.Source) ? causes[d.Source] : problem;
        }
        else
            made[d.Id] = std::move(picture);
        // Sources whose last use this was are not needed any more.
        for (auto it = made.begin(); it != made.end();)
            it = lastUse[it->first] <= i && it->first != d.Id ? made.erase(it) : std::next(it);
    }
    std::vector<KivRecoveredPicture> restored;
    // One entry per open document, in session order, holding either its pictures or its Problem;
    // open documents are never freed, so their pictures are still in made.
    for (const KivRecoveryDocument& d : session.Documents) {
        if (!d.Open)
            continue;
        KivRecoveredPicture item;
        if (problems.count(d.Id))
            item.Problem = problems[d.Id];
        else
            item = std::move(made[d.Id]);
        item.Id = d.Id;
        restored.push_back(std::move(item));
    }
    return restored;
}
