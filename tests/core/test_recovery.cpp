/*
 * Tests crash recovery: the text form of a session, pruning of closed documents, the state folder,
 * the per-process recovery sets on disk with their locks and claims, the background writer, and
 * restoring pictures after a crash. Helpers build corrections headed by the five flat anchors,
 * picture documents that name a file, and result documents that point at their source by Id and
 * carry the correction that made them. Each set is a folder under a root, named by process id.
 * KivClaimStaleRecoveries offers only unlocked sets whose owner ended without Remove. Restore
 * tests render the expected pictures directly and compare them with what KivRestorePictures
 * rebuilds from a parsed session.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tiffio.h>

#include "MetaTestUtil.h"
#include "PictureTestUtil.h"
#include "base/KivError.h"
#include "document/KivRecovery.h"
#include "engine/KivPoints.h"
#include "engine/KivRenderMaster.h"
#include "engine/KivRenderPipeline.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureMaster.h"

using kivtest::SameSamples;
using kivtest::TempDir;

namespace {

// A correction from literal rows: gammas, then the anchors and pairs as the user left them.
KivCorrection Correction(long double r, long double g, long double b, std::vector<KivCorrectionPair> extra = {})
{
    KivCorrection c;
    // The comma operator chains the three assignments into one statement.
    c.Gammas[0] = r, c.Gammas[1] = g, c.Gammas[2] = b;
    const int anchors[5][3] = { { 0, 0, 0 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 } };
    for (const auto& a : anchors) {
        KivCorrectionPair p;
        p.TwoColors = false;
        for (int i = 0; i < 3; ++i)
            p.Source[i] = p.Dest[i] = a[i];
        c.Pairs.push_back(p);
    }
    // Extra pairs go after the anchors, so the first user pair has index 5.
    c.Pairs.insert(c.Pairs.end(), extra.begin(), extra.end());
    return c;
}

KivCorrectionPair Pair(int sr, int sg, int sb, int dr, int dg, int db)
{
    KivCorrectionPair p;
    p.Source[0] = sr, p.Source[1] = sg, p.Source[2] = sb;
    p.Dest[0] = dr, p.Dest[1] = dg, p.Dest[2] = db;
    return p;
}

// Warm has two user pairs and Cool one; both serve as pair lists and as the corrections results
// are made with.
const KivCorrection Warm = Correction(1, 1, 1.1L, { Pair(180, 140, 120, 200, 145, 110), Pair(60, 90, 140, 50, 95, 160) });
const KivCorrection Cool = Correction(0.9L, 1, 1, { Pair(120, 120, 120, 110, 118, 140) });

KivRecoveryDocument Picture(int id, const std::string& path, const KivCorrection& pairs)
{
    KivRecoveryDocument d;
    d.Id = id;
    d.Name = std::filesystem::path(path).filename().string();
    // KivRecoveryFileOf records the file as it is now; the restore tests below expect a later
    // change to its time or size to be reported.
    d.File = KivRecoveryFileOf(path);
    d.Current = pairs;
    // Window positions grow with the id, so every document's window differs.
    d.Window = { 10 * id, 20 * id, 400, 300, 3, false, false };
    return d;
}

KivRecoveryDocument Result(int id, const KivRecoveryDocument& source, const KivCorrection& made)
{
    KivRecoveryDocument d;
    d.Id = id;
    d.Name = source.Name;
    // A result is one generation past its source, names the source by Id, keeps Made as the
    // correction it was rendered with, and starts with identity gammas over the anchors.
    d.Generation = source.Generation + 1;
    d.Source = source.Id;
    d.Made = made;
    d.Current = Correction(1, 1, 1);
    d.Window = { 5, 5, 640, 480, -2, false, false };
    return d;
}

std::unique_ptr<KivPicture> Render(KivPicture& picture, const KivCorrection& correction)
{
    KivMatrix view(picture);
    // The render goes through a KivMatrix view of the picture, at 8 bits.
    return KivRenderPicture(*KivFit(correction), view, 8);
}

std::string ReadText(const std::string& path)
{
    const kivtest::Bytes bytes = kivtest::ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST(RecoveryFile, TextHoldsEachPartInTheCorrectionFilesOwnForm)
{
    KivRecoverySession s;
    KivRecoveryDocument a;
    a.Id = 1;
    a.Name = "a b.jpg";
    a.File = { "/x/a b\\c\n.jpg", 1234, 1700000000123456789LL };
    // The unset -1 component is written as -1.
    a.Current = Correction(1, 1, 1.1L, { Pair(1, 2, 3, 4, 5, -1) });
    a.Window = { 3, 4, 500, 400, 2, false, false };
    s.Documents.push_back(a);
    KivRecoveryDocument r = Result(2, a, Correction(1, 1, 1));
    // The sixth window field true is written as "maximized"; false is written as "normal".
    r.Window = { -8, 0, 10, 20, -3, true, false };
    s.Documents.push_back(r);
    s.Active = 2;
    // Written out by hand: what a reader of the file finds, line by line.
    const std::string anchors = "\n# anchors: black, red, green, blue, white\n"
                                "flat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n";
    // A picture document has name, file, window and pairs lines. A result has render in place of
    // file, and "render 1 8 made 9" means source 1, 8 bits, then 9 lines of the made correction.
    // "pairs N" is followed by N lines of the correction file's own form: 12 for a's one user
    // pair, 9 with the anchors alone.
    const std::string body = "kivcolor-recovery 1\n"
                             "document 1\n"
                             "name 0 a b.jpg\n"
                             "file 1234 1700000000123456789 /x/a b\\\\c\\n.jpg\n"
                             "window 3 4 500 400 2 normal\n"
                             "pairs 12\n# Kiv Color correction\ngamma 1.00 1.00 1.10\n"
        + anchors + "\n# pairs\npair 1 2 3 4 5 -1\n"
        + "document 2\n"
          "name 1 a b.jpg\n"
          "render 1 8 made 9\n# Kiv Color correction\ngamma 1.00 1.00 1.00\n"
        + anchors + "window -8 0 10 20 -3 maximized\n" + "pairs 9\n# Kiv Color correction\ngamma 1.00 1.00 1.00\n" + anchors
        + "active 2\n";
    const std::string text = KivFormatRecovery(s);
    ASSERT_EQ(text.substr(0, body.size()), body);
    // The 21 extra characters are "end ", 16 hex digits and the newline.
    EXPECT_EQ(text.size(), body.size() + 21); // "end " and 16 hex digits
    EXPECT_EQ(KivParseRecovery(text, "t"), s);
}

TEST(RecoveryFile, EverySessionShapeReadsBackEqual)
{
    KivRecoveryDocument a = Picture(1, "/p/a.bmp", Warm);
    // A negative and a zero number check that the file line keeps its sign and its zeros.
    a.File = { "/p/a.bmp", 10, -5 };
    KivRecoveryDocument b = Picture(2, "/p/b.jpg", Cool);
    b.File = { "/p/b.jpg", 0, 0 };
    KivRecoveryDocument r1 = Result(3, a, Warm);
    KivRecoveryDocument r2 = Result(4, r1, Cool);
    // Bits 6 on r2 makes a render line carry a value other than 8.
    r2.Bits = 6;
    KivRecoveryDocument closed = b;
    closed.Open = false;
    KivRecoveryDocument minimized = b;
    minimized.Window.Minimized = true;
    KivRecoveryDocument saved = r1;
    saved.SavedAs = "/p/a - 1 \\ x.jpg";
    struct Case {
        const char* name;
        KivRecoverySession session;
    };
    // The fields are the documents, the active Id (0 for none) and the last render's correction.
    KivRecoverySession withLast { { a }, 1, Cool };
    const std::vector<Case> cases {
        { "empty", {} },
        { "one picture", { { a }, 1, {} } },
        { "two pictures, none active", { { a, b }, 0, {} } },
        { "a result of a result", { { a, r1, r2 }, 4, {} } },
        { "a closed source", { { closed, Result(5, closed, Warm) }, 5, {} } },
        { "minimized", { { minimized }, 2, {} } },
        { "a result saved", { { a, saved }, 3, {} } },
        { "the last render's correction", withLast },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KivParseRecovery(KivFormatRecovery(c.session), "t"), c.session);
    }
}

TEST(RecoveryFile, CutOrDamagedFilesAreRefusedWithAReason)
{
    KivRecoveryDocument a = Picture(1, "/p/a.bmp", Warm);
    a.File = { "/p/a.bmp", 10, 20 };
    const std::string good = KivFormatRecovery({ { a, Result(2, a, Warm) }, 2, Cool });
    // Every cut, and every single flipped byte: refused, never read wrong or past the end.
    for (std::size_t size = 0; size < good.size() - 1; ++size)
        EXPECT_THROW(KivParseRecovery(good.substr(0, size), "t"), KivError) << size;
    for (std::size_t i = 0; i < good.size() - 1; ++i) {
        std::string flipped = good;
        // XOR with 0x20 changes one byte anywhere before the final newline, letters and digits
        // included.
        flipped[i] ^= 0x20;
        EXPECT_THROW(KivParseRecovery(flipped, "t"), KivError) << i;
    }
    std::mt19937 random(5);
    for (int i = 0; i < 200; ++i) {
        // Up to 399 random bytes, any values.
        std::string junk(random() % 400, '\0');
        for (char& c : junk)
            c = static_cast<char>(random());
        EXPECT_THROW(KivParseRecovery(junk, "t"), KivError);
    }

    // Well sealed, badly made: the reader's own checks, each with the line at fault.
    // Sealed with a checksum computed here (64-bit FNV-1a), so that only the reader's own checks remain.
    auto sealed = [](std::string body) {
        std::string text = "kivcolor-recovery 1\n" + body;
        std::uint64_t hash = 14695981039346656037ull;
        for (unsigned char c : text)
            hash = (hash ^ c) * 1099511628211ull;
        char trailer[32];
        std::snprintf(trailer, sizeof trailer, "end %016llx\n", static_cast<unsigned long long>(hash));
        return text + trailer;
    };
    // The shortest correction body the parser accepts here: a gamma line and the five flat
    // anchors, with no comments.
    const std::string pairs = "pairs 6\ngamma 1 1 1\nflat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\n"
                              "flat 255 255 255\n";
    struct Case {
        const char* body;
        const char* message;
    };
    const std::string okDocument = "document 1\nname 0 a\nfile 1 2 /a\n" + pairs;
    // This proves the sealing itself is valid, so each failure below comes from the fault its case
    // adds.
    ASSERT_NO_THROW(KivParseRecovery(sealed(okDocument), "t"));
    const std::vector<std::pair<std::string, std::string>> bad {
        { "hello\n", "t:2: unknown line" },
        { "document 0\nname 0 a\nfile 1 2 /a\n" + pairs, "t:2: a bad number" },
        { "document 1\nname 0 a\nfile 1 2 /a\n", "t:4: document 1 is incomplete" },
        { okDocument + okDocument, "t:12: document 1 given twice" },
        { "document 1\nname 0 a\nrender 1 8 made 6\n" + pairs.substr(7), "t:4: a result's source" },
        { okDocument + "document 2\nname 0 a\nrender 1 9 made 1\n", "t:14: a bad number" },
        { okDocument + "document 2\nname 0 a\nrender 1 8 made 99\n", "t:15: cut short" },
        { okDocument + "document 2\nname 0 a\nrender 1 8 made 1\ngamma 1 1 1\n", "t:15: a bad correction" },
        { "document 1\nname 0 a\nfile 1 2 \n" + pairs, "t:4: an empty path" },
        { "document 1\nname 0 a\nfile 1 2 /a\\q\n" + pairs, "t:4: a bad escape" },
        { okDocument + "active 3\n", "t:12: the active document" },
        { "document 1\nname 0 a\nfile 1 2 /a\nwindow 1 2 3 4 5 odd\n" + pairs, "t:5: an unknown window state" },
    };
    for (const auto& [body, message] : bad) {
        SCOPED_TRACE(body);
        try {
            KivParseRecovery(sealed(body), "t");
            ADD_FAILURE() << "read";
        } catch (const KivError& error) {
            // Only the start of the message is compared, so the reader may add detail after it.
            EXPECT_EQ(std::string(error.what()).substr(0, message.size()), message) << error.what();
        }
    }
}

// A pair list as long as a file may make it is read and applied in linear time (100,000 pairs once
// froze the window); usable pairs past the limit make the file refused, as a correction file is.
TEST(RecoveryFile, LongPairListsAreReadLinearlyAndTheUsableLimitHolds)
{
    KivCorrectionPair unusable;
    for (int i = 0; i < 3; ++i)
        unusable.Source[i] = unusable.Dest[i] = -1;
    unusable.TwoColors = false;
    // 100,000 pairs with every component -1 and TwoColors false: none is usable, so no limit
    // applies.
    KivRecoveryDocument a = Picture(1, "/p/a.bmp", Correction(1, 1, 1, std::vector<KivCorrectionPair>(100000, unusable)));
    a.File = { "/p/a.bmp", 10, 20 };
    const KivRecoverySession session = KivParseRecovery(KivFormatRecovery({ { a }, 1, {} }), "t");
    ASSERT_EQ(session.Documents.size(), 1u);
    KivPoints points;
    session.Documents[0].Current.ApplyTo(points);
    // 5 anchors plus 100,000 pairs in the list.
    EXPECT_EQ(points.Count, 100005);

    std::vector<KivCorrectionPair> usable;
    // With the five anchors this makes KivMaxUsablePairs + 1 pairs, one past the limit. Sources
    // are built from i % 256 and i / 256, so no two are alike.
    for (int i = 0; i < KivMaxUsablePairs - 4; ++i)
        usable.push_back(Pair(i % 256, i / 256, 9, 1, 2, 3));
    a.Current = Correction(1, 1, 1, usable);
    try {
        KivParseRecovery(KivFormatRecovery({ { a }, 1, {} }), "t");
        ADD_FAILURE() << "read";
    } catch (const KivError& error) {
        // The recovery error wraps the correction reader's own message.
        EXPECT_NE(std::string(error.what()).find("a bad correction: correction:"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("more than the 500 usable pairs"), std::string::npos) << error.what();
    }
}

TEST(RecoverySession, PruneKeepsClosedDocumentsOnlyWhileAnOpenResultComesFromThem)
{
    // Source 0 marks a document with no source.
    auto doc = [](int id, int source, bool open) {
        KivRecoveryDocument d;
        d.Id = id;
        d.Source = source;
        d.Open = open;
        return d;
    };
    struct Case {
        std::vector<KivRecoveryDocument> documents;
        std::vector<int> kept;
    };
    // A closed document stays only while an open result comes from it, directly or through closed
    // results. For instance {closed 1, closed 2 from 1, open 3 from 2} keeps all three, while an
    // open 3 with no source keeps only itself, and a closed result with no open result after it is
    // dropped.
    const std::vector<Case> cases {
        { { doc(1, 0, false) }, {} },
        { { doc(1, 0, false), doc(2, 1, true) }, { 1, 2 } },
        { { doc(1, 0, false), doc(2, 1, false), doc(3, 2, true) }, { 1, 2, 3 } },
        { { doc(1, 0, false), doc(2, 1, false), doc(3, 0, true) }, { 3 } },
        { { doc(1, 0, true), doc(2, 1, false) }, { 1 } },
        { { doc(1, 0, false), doc(2, 1, true), doc(3, 1, false) }, { 1, 2 } },
    };
    for (const Case& c : cases) {
        KivRecoverySession s;
        s.Documents = c.documents;
        s.Prune();
        std::vector<int> kept;
        for (const auto& d : s.Documents)
            kept.push_back(d.Id);
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(RecoveryRoot, FollowsTheStateDirectory)
{
    // The variables are saved so they can be put back, keeping later tests on the real
    // environment.
    const char* saved = std::getenv("XDG_STATE_HOME");
    const std::string keep = saved ? saved : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // An absolute XDG_STATE_HOME is used as given, with kivcolor below it.
    setenv("XDG_STATE_HOME", "/s/state", 1);
    EXPECT_EQ(KivRecoveryRoot(), "/s/state/kivcolor");
    setenv("XDG_STATE_HOME", "relative", 1); // to be ignored, as the base directory rules say
    setenv("HOME", "/h/me", 1);
    // Without a usable XDG_STATE_HOME the root falls back to HOME/.local/state.
    EXPECT_EQ(KivRecoveryRoot(), "/h/me/.local/state/kivcolor");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(KivRecoveryRoot(), "/h/me/.local/state/kivcolor");
    if (saved)
        setenv("XDG_STATE_HOME", keep.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
}

struct RecoverySetTest : ::testing::Test {
    TempDir dir;
    // The root does not exist yet; the first set must create it.
    std::string root = dir / "state/kivcolor";
    // Fixed file numbers, so the session reads back equal whatever the disk holds.
    static KivRecoverySession OneDocument()
    {
        KivRecoveryDocument d = Picture(1, "/p/a.bmp", Warm);
        d.File = { "/p/a.bmp", 10, 20 };
        return { { d }, 1, {} };
    }
};

TEST_F(RecoverySetTest, ALiveSetIsNeverClaimedAndAnUncleanEndIs)
{
    std::string folder;
    {
        KivRecoverySet set(root);
        folder = set.Folder();
        // The set's folder is named by this process's id.
        EXPECT_EQ(folder, root + "/" + std::to_string(getpid()));
        struct stat st;
        ASSERT_EQ(stat(root.c_str(), &st), 0);
        // The created root is closed to everyone but its owner.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        set.Write(KivFormatRecovery(OneDocument()));
        // Locked while it lives, even for a claim from this very process.
        EXPECT_TRUE(KivClaimStaleRecoveries(root, "").empty());
    } // gone without Remove: an unclean end
    std::vector<KivStaleRecovery> stale = KivClaimStaleRecoveries(root, "");
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].Folder(), folder);
    // The claimed set carries its session parsed; an empty Note means it read cleanly.
    EXPECT_EQ(stale[0].Session, OneDocument());
    EXPECT_TRUE(stale[0].Note.empty());
    // A second instance starting meanwhile sees it claimed.
    EXPECT_TRUE(KivClaimStaleRecoveries(root, "").empty());
    // Discard deletes the folder, so nothing is left to claim.
    stale[0].Discard();
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(KivClaimStaleRecoveries(root, "").empty());
}

TEST_F(RecoverySetTest, ACleanEndLeavesNothingAndAnEmptySetIsDroppedQuietly)
{
    {
        KivRecoverySet set(root);
        set.Write(KivFormatRecovery(OneDocument()));
        set.Remove();
    }
    { KivRecoverySet set(root); } // crashed before writing anything
    {
        KivRecoverySet set(root);
        set.Write(KivFormatRecovery({})); // every document closed
    }
    EXPECT_TRUE(KivClaimStaleRecoveries(root, "").empty());
    // A clean end, a set never written and a set holding an empty session all leave the root
    // empty: none is offered.
    EXPECT_TRUE(std::filesystem::is_empty(root));
}

TEST_F(RecoverySetTest, ADamagedFileComesWithANoteAndNoSession)
{
    std::string folder;
    {
        KivRecoverySet set(root);
        folder = set.Folder();
        const std::string text = KivFormatRecovery(OneDocument());
        // Half the file: the claim reports it as cut short and gives no documents.
        set.Write(text.substr(0, text.size() / 2));
    }
    std::vector<KivStaleRecovery> stale = KivClaimStaleRecoveries(root, "");
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].Note, folder + "/session: cut short (no closing line)");
    EXPECT_TRUE(stale[0].Session.Documents.empty());
}

TEST_F(RecoverySetTest, AnotherProcessKilledMidSessionLeavesItsSetToTheNextStartOnly)
{
    // ready tells this process the child has written its set. hold is never written, so the child
    // blocks in read until it is killed.
    int ready[2], hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KivRecoverySet set(root);
        set.Write(KivFormatRecovery(OneDocument()));
        char c = 1;
        (void)!write(ready[1], &c, 1);
        (void)!read(hold[0], &c, 1); // until killed
        // _exit ends the child without running the test framework's exit handling a second time.
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // This process is a second instance: its own set and the live one stay apart.
    KivRecoverySet mine(root);
    mine.Write(KivFormatRecovery({}));
    // The second argument is this process's own folder, kept out of the claim; the child's set is
    // still locked, so nothing is claimed.
    EXPECT_TRUE(KivClaimStaleRecoveries(root, mine.Folder()).empty());
    // SIGKILL runs no destructor, so the child's set is left as after a crash. waitpid makes sure
    // the child has ended before the claim.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::vector<KivStaleRecovery> stale = KivClaimStaleRecoveries(root, mine.Folder());
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].Folder(), root + "/" + std::to_string(child));
    EXPECT_EQ(stale[0].Session, OneDocument());
    for (int fd : { ready[0], ready[1], hold[0], hold[1] })
        close(fd);
}

TEST_F(RecoverySetTest, ADeadSetWithThisProcessIdIsKeptForTheOffer)
{
    // A folder already named by this process id, holding an unlocked lock file and a session, is
    // left from an earlier process.
    std::filesystem::create_directories(root + "/" + std::to_string(getpid()));
    {
        std::ofstream(root + "/" + std::to_string(getpid()) + "/lock");
        std::ofstream(root + "/" + std::to_string(getpid()) + "/session") << KivFormatRecovery(OneDocument());
    }
    KivRecoverySet set(root);
    // The new set does not reuse that folder; it takes the same id with -2 appended, and the old
    // set stays to be offered.
    EXPECT_EQ(set.Folder(), root + "/" + std::to_string(getpid()) + "-2");
    std::vector<KivStaleRecovery> stale = KivClaimStaleRecoveries(root, set.Folder());
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].Session, OneDocument());
}

// A damaged set is kept aside under a name no start offers, never deleted.
TEST_F(RecoverySetTest, ADamagedSetIsKeptAsideWhole)
{
    std::string folder, text;
    {
        KivRecoverySet set(root);
        folder = set.Folder();
        text = KivFormatRecovery(OneDocument());
        // One bit flipped in the middle must show up as a checksum mismatch.
        text[text.size() / 2] ^= 1; // one flipped bit
        set.Write(text);
    }
    std::vector<KivStaleRecovery> stale = KivClaimStaleRecoveries(root, "");
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].Note, folder + "/session: damaged (its checksum does not match)");
    // KeepAside moves the folder whole to damaged-<pid>; the session inside is unchanged and is
    // not offered again.
    const std::string kept = stale[0].KeepAside();
    EXPECT_EQ(kept, root + "/damaged-" + std::to_string(getpid()));
    EXPECT_EQ(ReadText(kept + "/session"), text);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(KivClaimStaleRecoveries(root, "").empty());
    EXPECT_TRUE(std::filesystem::exists(kept + "/session"));
}

namespace {

// A folder outside the recovery folder that holds what a set holds.
void MakeVictim(const std::string& folder)
{
    std::filesystem::create_directories(folder);
    for (const char* name : { "lock", "session", "session.tmp" })
        std::ofstream(folder + "/" + name) << KivFormatRecovery({});
}

} // namespace

// Links planted in the recovery folder are never followed: the files where they point stay. The
// folder itself must be the user's own and closed to others, else recovery is off and says why.
TEST_F(RecoverySetTest, LinksAreNeverFollowedAndAFolderOpenToOthersIsRefused)
{
    const std::string victim = dir / "victim";
    MakeVictim(victim);
    std::filesystem::create_directories(root);
    // The first link has a name like a set's; the second sits under .new- with this process id.
    std::filesystem::create_directory_symlink(victim, root + "/424242"); // a set that is a link
    std::filesystem::create_directory_symlink(victim, root + "/.new-" + std::to_string(getpid()));
    {
        KivRecoverySet set(root);
        // A link is not taken as a set, so nothing is claimed, and Remove must not reach through
        // either link.
        EXPECT_TRUE(KivClaimStaleRecoveries(root, set.Folder()).empty());
        set.Remove();
    }
    for (const char* name : { "lock", "session", "session.tmp" })
        EXPECT_TRUE(std::filesystem::exists(victim + "/" + name)) << name;
    // The planted link itself is left in place, not deleted.
    EXPECT_TRUE(std::filesystem::is_symlink(root + "/424242"));

    // A set of another process, left behind, in a folder others may write to.
    std::filesystem::remove(root + "/424242");
    std::filesystem::create_directory(root + "/424242");
    std::ofstream(root + "/424242/lock");
    std::ofstream(root + "/424242/session") << KivFormatRecovery(OneDocument());
    ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
    // With the root open to others, claims return nothing and creating a set throws, with the mode
    // shown in octal.
    EXPECT_TRUE(KivClaimStaleRecoveries(root, "").empty());
    try {
        KivRecoverySet set(root);
        ADD_FAILURE() << "made in a folder open to others";
    } catch (const KivError& error) {
        EXPECT_EQ(std::string(error.what()), root + " is open to other users (mode 777); recovery is off");
    }
    ASSERT_EQ(::chmod(root.c_str(), 0700), 0);
    // Only root can hand the folder to another owner; an owner other than the user is refused too.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(root.c_str(), 4321, 4321), 0);
        EXPECT_TRUE(KivClaimStaleRecoveries(root, "").empty());
        EXPECT_THROW(KivRecoverySet set(root), KivError);
        // The test runs as root here, so the folder goes back to owner 0.
        ASSERT_EQ(::chown(root.c_str(), 0, 0), 0);
    }
    // The root a link: refused too.
    const std::string linked = dir / "linked";
    std::filesystem::create_directory_symlink(root, linked);
    EXPECT_TRUE(KivClaimStaleRecoveries(linked, "").empty());
    EXPECT_THROW(KivRecoverySet set(linked), KivError);
    // Through its real path, the same root still offers the one set left in 424242.
    EXPECT_EQ(KivClaimStaleRecoveries(root, "").size(), 1u);
}

// Thousands of left-over sets: a bounded number are claimed, each holding one descriptor, and the
// rest are counted for a later start, so the program keeps descriptors for its own files.
TEST_F(RecoverySetTest, ManyLeftOverSetsLeaveDescriptorsFree)
{
    std::filesystem::create_directories(root);
    const std::string text = KivFormatRecovery(OneDocument());
    const int sets = 300;
    for (int i = 0; i < sets; ++i) {
        const std::string folder = root + "/" + std::to_string(1000000 + i);
        std::filesystem::create_directory(folder);
        std::ofstream(folder + "/lock");
        std::ofstream(folder + "/session") << text;
    }
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 256;
    // The soft limit is lowered to 256 descriptors, below the 300 sets, so one descriptor held for
    // each set would run out.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    int left = -1;
    {
        // At most KivMostClaimedSets are claimed; left receives the number of sets not claimed.
        std::vector<KivStaleRecovery> stale = KivClaimStaleRecoveries(root, "", KivMostClaimedSets, &left);
        EXPECT_EQ(stale.size(), KivMostClaimedSets);
        EXPECT_EQ(left, sets - static_cast<int>(KivMostClaimedSets));
        std::vector<int> more;
        // 100 more descriptors must still open while the claimed sets are held.
        for (int i = 0; i < 100; ++i)
            more.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(std::count(more.begin(), more.end(), -1), 0);
        for (int fd : more)
            if (fd >= 0)
                ::close(fd);
        // Discard deletes the claimed sets, so the next claim takes the following batch.
        for (KivStaleRecovery& s : stale)
            s.Discard();
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(KivClaimStaleRecoveries(root, "", KivMostClaimedSets, &left).size(), KivMostClaimedSets);
    // After a second batch, left has dropped by KivMostClaimedSets again; this needs at least
    // twice that many sets.
    EXPECT_EQ(left, sets - 2 * static_cast<int>(KivMostClaimedSets));
}

TEST_F(RecoverySetTest, TheWriterKeepsTheNewestSessionWhole)
{
    KivRecoverySet set(root);
    KivRecoveryWriter writer(set);
    KivRecoverySession session = OneDocument();
    for (int i = 0; i < 300; ++i) {
        session.Documents[0].Window.X = i;
        // Each submission changes the window's X, so the final file shows whether the newest
        // session won.
        writer.Submit(session);
        if (i % 50 == 0) {
            // A reader between writes finds a whole file, never a half one.
            const std::string text = ReadText(set.FilePath());
            // The file may not exist yet before the first write, so an empty read is skipped.
            if (!text.empty()) {
                EXPECT_NO_THROW(KivParseRecovery(text, "t"));
            }
        }
    }
    // An empty string from Flush means success. After it the file holds the last session (X =
    // 299), and no session.tmp is left.
    EXPECT_EQ(writer.Flush(), "");
    EXPECT_EQ(KivParseRecovery(ReadText(set.FilePath()), "t"), session);
    EXPECT_FALSE(std::filesystem::exists(set.Folder() + "/session.tmp"));
    // The writer is stopped before the set's folder is removed.
    writer.Stop();
    set.Remove();
    EXPECT_FALSE(std::filesystem::exists(root + "/" + std::to_string(getpid())));
}

// Restoring after a crash: what the windows had, rendered directly, against what the set gives back.
struct RecoveryRestoreTest : RecoverySetTest {
    KivPicture photoA = kivtest::MakePhoto(97, 61, 1);
    KivPicture photoB = kivtest::MakePhoto(80, 50, 2);
    std::string pathA = dir / "a.bmp", pathB = dir / "b b.jpg";
    std::unique_ptr<KivPicture> resultA, resultOfResult, resultB;
    KivRecoverySession session;

    void SetUp() override
    {
        SavePictureBmp(photoA, pathA);
        SavePictureJpeg(photoB, pathB, 85);
        // B is a lossy JPEG, so the expected result is rendered from B as loaded, not from photoB.
        KivPicture loadedB;
        ASSERT_EQ(LoadPicture(loadedB, pathB), KivLoadOk);
        KivRecoveryDocument a = Picture(1, pathA, Warm);
        resultA = Render(photoA, Warm);
        KivRecoveryDocument ra = Result(2, a, Warm);
        ra.Current = Cool;
        resultOfResult = Render(*resultA, Cool);
        KivRecoveryDocument rra = Result(3, ra, Cool);
        // Result 2 was rendered with Warm, so restoring it must use its Made correction, not a's
        // later Current.
        a.Current = Cool; // the pairs changed after the render
        KivRecoveryDocument b = Picture(4, pathB, Cool);
        resultB = Render(loadedB, Cool);
        KivRecoveryDocument rb = Result(5, b, Cool);
        b.Open = false; // closed after its render
        // Document 3 is active, and the last render's correction is Cool.
        session = { { a, ra, rra, b, rb }, 3, Cool };
        // Through the file, as after a crash.
        session = KivParseRecovery(KivFormatRecovery(session), "t");
    }
};

TEST_F(RecoveryRestoreTest, PicturesAndResultsComeBackByteForByte)
{
    std::vector<std::string> steps;
    const std::vector<KivRecoveredPicture> restored
        = KivRestorePictures(session, [&](const KivRecoveryDocument& d) { steps.push_back(d.Name + " " + std::to_string(d.Id)); });
    EXPECT_EQ(steps, (std::vector<std::string> { "a.bmp 1", "a.bmp 2", "a.bmp 3", "b b.jpg 4", "b b.jpg 5" }));
    ASSERT_EQ(restored.size(), 4u); // the closed b is not a window
    const KivPicture* expected[] = { &photoA, resultA.get(), resultOfResult.get(), resultB.get() };
    // Id 4 is the closed picture b, which has no window.
    const int ids[] = { 1, 2, 3, 5 };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(restored[i].Id, ids[i]);
        EXPECT_EQ(restored[i].Problem, "");
        ASSERT_TRUE(restored[i].Picture);
        EXPECT_TRUE(kivtest::SamePixels(*restored[i].Picture, *expected[i]));
    }
    // The pair lists and gammas, through a list as the window holds it.
    KivPoints points;
    session.Find(1)->Current.ApplyTo(points);
    // Document 1's Current is Cool after the round trip: 5 anchors plus Cool's one pair.
    EXPECT_EQ(points.Count, 6);
    const KivPoint* user = points.FindPair(5);
    EXPECT_EQ(std::vector<int>({ user->SourceR, user->SourceG, user->SourceB, user->DestR, user->DestG, user->DestB }),
        std::vector<int>({ 120, 120, 120, 110, 118, 140 }));
    EXPECT_EQ(session.Find(1)->Current.Gammas[0], 0.9L);
    // Result 2's Current was set to Cool, so it also holds 6 pairs.
    EXPECT_EQ(session.Find(2)->Current.Pairs.size(), 6u);
}

TEST_F(RecoveryRestoreTest, AChangedOrVanishedFileIsNamedAndTheRestRestored)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        std::string problem;
    };
    const std::vector<Case> cases {
        { "touched", [](const std::string& p) {
             // The access time is set to now and the modification time to 1000 seconds, so the
             // size is unchanged but the time differs.
             const timespec times[2] = { { 0, UTIME_NOW }, { 1000, 0 } };
             utimensat(AT_FDCWD, p.c_str(), times, 0);
         },
            " has changed since it was opened" },
        { "grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "x"; }, " has changed since it was opened" },
        { "removed", [](const std::string& p) { std::filesystem::remove(p); }, " no longer exists" },
        // What is there now is said, not that nothing is.
        { "now a FIFO", [](const std::string& p) {
             std::filesystem::remove(p);
             ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
         },
            " is now a FIFO, not a picture file" },
        { "now a folder", [](const std::string& p) {
             std::filesystem::remove(p);
             std::filesystem::create_directory(p);
         },
            " is now a folder, not a picture file" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs again for each case, writing the files and the session afresh after the
        // previous case.
        SetUp();
        c.change(pathB);
        const std::vector<KivRecoveredPicture> restored = KivRestorePictures(session);
        ASSERT_EQ(restored.size(), 4u);
        // a and both of its results restore fine. rb's source b is closed, so it must be made
        // again from the file and fails with the file's problem.
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(restored[i].Picture && restored[i].Problem.empty());
        EXPECT_TRUE(kivtest::SamePixels(*restored[2].Picture, *resultOfResult));
        EXPECT_FALSE(restored[3].Picture);
        EXPECT_EQ(restored[3].Problem, "its source could not be made again: " + pathB + c.problem);
        // Removes whatever the case left at pathB, folder or FIFO included, so SetUp can write the
        // JPEG again.
        std::filesystem::remove(pathB);
    }
    // The picture itself, when open, is named directly.
    SetUp();
    std::filesystem::remove(pathA);
    const std::vector<KivRecoveredPicture> restored = KivRestorePictures(session);
    // The open picture names its missing file directly, while its result's result reports it as
    // its source's problem.
    EXPECT_EQ(restored[0].Problem, pathA + " no longer exists");
    EXPECT_EQ(restored[2].Problem, "its source could not be made again: " + pathA + " no longer exists");
    EXPECT_TRUE(restored[3].Picture);
}

namespace {

// A 16-bit TIFF with a profile, stored sideways (orientation 6), written by libtiff itself.
void WriteSidewaysTiff16(const std::string& path, const KivPictureMaster& master, const std::vector<std::uint8_t>& icc)
{
    // libtiff writes the file itself, so the loader's 16-bit, profile and orientation handling is
    // tested apart from the program's own writer.
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(master.Width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(master.Height()));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // ORIENTATION_RIGHTTOP is TIFF orientation 6.
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
    // One strip holds the whole image, so a single encoded write fills it.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(master.Height()));
    TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
    std::vector<std::uint16_t> strip;
    for (int y = 0; y < master.Height(); ++y)
        strip.insert(strip.end(), master.Row(y), master.Row(y) + master.SamplesPerRow());
    // The byte count is two per 16-bit sample.
    TIFFWriteEncodedStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size() * 2));
    TIFFClose(t);
}

KivPictureMaster Master16(int width, int height)
{
    KivPictureMaster master(width, height, 3, 16);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x)
            master.Row(y)[x] = static_cast<std::uint16_t>((x * 2749 + y * 7919 + 12345) % 65536);
    return master;
}

} // namespace

// A restored picture is read as Open reads it: its 16 bits, its profile and upright; a result
// rendered again from it at 16 bits carries the same profile.
TEST(RecoveryRestore, SixteenBitPicturesKeepMasterProfileAndOrientation)
{
    TempDir dir;
    const std::vector<std::uint8_t> icc = kivtest::AdobeRgbIcc();
    const KivPictureMaster png16 = Master16(36, 24);
    KivPicture rendition;
    KivMakeRendition(png16, rendition);
    KivPictureMeta withProfile;
    withProfile.Icc = icc;
    const std::string png = dir / "deep.png", tiff = dir / "sideways.tif";
    // The PNG is saved at 16 bits with the profile, from the master beside its rendition.
    SavePicturePng(rendition, &png16, png, 16, &withProfile);
    const KivPictureMaster stored = Master16(30, 20);
    WriteSidewaysTiff16(tiff, stored, icc);

    KivRecoveryDocument a = Picture(1, png, Warm);
    KivRecoveryDocument ra = Result(2, a, Warm);
    KivRecoveryDocument b = Picture(3, tiff, Cool);
    // The fields are the documents, active 1, and Warm as the last render's correction.
    KivRecoverySession session = { { a, ra, b }, 1, Warm };
    session = KivParseRecovery(KivFormatRecovery(session), "t");
    std::vector<KivRecoveredPicture> restored = KivRestorePictures(session);
    ASSERT_EQ(restored.size(), 3u);
    for (const KivRecoveredPicture& r : restored) {
        SCOPED_TRACE(r.Id);
        EXPECT_EQ(r.Problem, "");
        ASSERT_TRUE(r.Picture && r.Master);
        // Each restored master keeps its 16 bits, the result's included.
        EXPECT_EQ(r.Master->Depth(), 16);
        EXPECT_EQ(r.Meta.Icc, icc);
    }
    EXPECT_TRUE(SameSamples(*restored[0].Master, png16));

    // The result: the 16-bit render of the file's own samples.
    const auto expected = KivRenderMaster(*KivFit(Warm), png16);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(SameSamples(*restored[1].Master, *expected));

    // Orientation 6: the first stored row becomes the last column, top down.
    const KivPictureMaster& upright = *restored[2].Master;
    // The stored 30 x 20 picture stands upright as 20 x 30.
    ASSERT_EQ(upright.Width(), 20);
    ASSERT_EQ(upright.Height(), 30);
    for (int y = 0; y < 30; ++y)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(upright.Row(y)[3 * 19 + c], stored.Row(0)[3 * y + c]) << y;
    // The 8-bit picture is turned upright as well.
    EXPECT_EQ(restored[2].Picture->Width(), 20);
}
