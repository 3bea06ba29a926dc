#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "document/KivCorrectionFile.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureMaster.h"
#include "picture/KivPictureMeta.h"

// What a crash must not lose: every open document as the recovery set keeps it. Pixels are not
// kept: a picture is read again from its file, and a render result is rendered again from its
// source (the render is deterministic), so the set stays a few kilobytes however large the pictures.

// A picture file as it was when opened: a later size or modification time means another picture.
struct KivRecoveryFile {
    std::string Path;
    long long Size = -1;
    long long ModifiedNs = 0; // nanoseconds since the epoch
    bool operator==(const KivRecoveryFile&) const = default;
};
// The file as it is now; Size -1 when it does not exist or is not a regular file.
KivRecoveryFile KivRecoveryFileOf(const std::string& path);

// A document window's place: its frame in the document area, its zoom step and state.
struct KivRecoveryWindow {
    int X = 0, Y = 0, Width = 0, Height = 0;
    int Zoom = 0; // the zoom slider's position
    bool Maximized = false;
    bool Minimized = false;
    bool operator==(const KivRecoveryWindow&) const = default;
};

struct KivRecoveryDocument {
    int Id = 0; // unique in the set, positive; a result's source has a smaller one
    std::string Name; // the document's name, and its generation: "name", "name - 1", ...
    int Generation = 0;
    // Where the pixels come from: the file (Source 0), or the render of document Source with the
    // correction Made at a cube of Bits bits.
    KivRecoveryFile File;
    int Source = 0;
    KivCorrection Made;
    int Bits = 8;
    // False for a closed document kept only because an open result was rendered from it.
    bool Open = true;
    KivCorrection Current; // its pair list and gammas
    KivRecoveryWindow Window;
    std::string SavedAs; // the file it was last saved as, if any: its window's title
    bool operator==(const KivRecoveryDocument&) const;
};

struct KivRecoverySession {
    std::vector<KivRecoveryDocument> Documents; // in the order they were made: sources first
    int Active = 0; // id of the active document, 0 for none
    std::optional<KivCorrection> Last; // the correction of the last completed render, for Last render
    bool operator==(const KivRecoverySession&) const;

    const KivRecoveryDocument* Find(int id) const;
    // Drops closed documents that no open document was rendered from, directly or through others.
    void Prune();
    int OpenCount() const;
};

// The text of a recovery file: a few lines per document, pair lists and gammas in the correction
// file's own text, and a closing checksum so that a file cut short or changed is known.
std::string KivFormatRecovery(const KivRecoverySession& session);
// Throws KivError "name:line: what is wrong" for a damaged file; never reads past the text.
KivRecoverySession KivParseRecovery(std::string_view text, const std::string& name);

// The folder of all sets: $XDG_STATE_HOME/kivcolor, or ~/.local/state/kivcolor.
std::string KivRecoveryRoot();

// This instance's set: a folder of its own under the root, named by the process id and locked
// (flock) for as long as the object lives, so that no other instance takes it for a dead one's.
// A set left behind by an end other than Remove is an unclean end.
class KivRecoverySet {
public:
    // Makes the folder (and the root, mode 0700). Throws KivError.
    explicit KivRecoverySet(const std::string& root);
    ~KivRecoverySet(); // releases the lock and leaves the files
    KivRecoverySet(const KivRecoverySet&) = delete;
    KivRecoverySet& operator=(const KivRecoverySet&) = delete;

    const std::string& Folder() const { return folder_; }
    std::string FilePath() const { return folder_ + "/session"; }
    // Replaces the file whole (a temporary, then a rename). Throws KivError.
    void Write(const std::string& text);
    // A clean end: the files and the folder go.
    void Remove();

private:
    std::string folder_;
    int folderFd_ = -1; // the folder, open: written without following a link
    int lock_ = -1;
};

// A set that an instance left behind when it ended uncleanly, claimed (locked) by this one so that
// another instance starting now doesn't offer it too. Discard removes it once restored or refused.
class KivStaleRecovery {
public:
    KivStaleRecovery(std::string folder, int lock);
    KivStaleRecovery(KivStaleRecovery&& other) noexcept;
    KivStaleRecovery& operator=(KivStaleRecovery&& other) noexcept;
    ~KivStaleRecovery(); // releases the claim, leaving the set for a later start

    const std::string& Folder() const { return folder_; }
    KivRecoverySession Session;
    std::string Note; // why the set's file was unusable; its session is then empty
    void Discard();
    // For a damaged set: renamed beside the sets under a name no start offers ("damaged-..."),
    // so that nothing is lost; returns where it is now, empty when it could not be moved.
    std::string KeepAside();

private:
    std::string folder_;
    int lock_ = -1;
};

// Claims the sets under root of instances that are no longer running, except ownFolder. Sets without
// a document are removed on the way; a damaged file comes back with a Note instead of a session.
// Only folders of this user's are looked at, never through a link, and nothing under a root that is
// not the user's own or that others may write to. Each claim holds a descriptor: at most `most`
// sets are claimed, and left (when given) receives how many sets were not looked at.
constexpr std::size_t KivMostClaimedSets = 64;
std::vector<KivStaleRecovery> KivClaimStaleRecoveries(
    const std::string& root, const std::string& ownFolder, std::size_t most = KivMostClaimedSets, int* left = nullptr);

// Writes the newest submitted session into a set on a thread of its own: Submit only moves the
// session in, and sessions submitted while a write runs are batched into the next one.
class KivRecoveryWriter {
public:
    explicit KivRecoveryWriter(KivRecoverySet& set);
    ~KivRecoveryWriter(); // writes what is pending, then stops
    KivRecoveryWriter(const KivRecoveryWriter&) = delete;
    KivRecoveryWriter& operator=(const KivRecoveryWriter&) = delete;

    void Submit(KivRecoverySession session);
    // Waits until every submitted session is written (or failed); returns the last write's error.
    std::string Flush();
    // Stops without writing what is pending, for a clean end that removes the set next.
    void Stop();

private:
    void Run();

    KivRecoverySet& set_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::optional<KivRecoverySession> pending_;
    bool writing_ = false;
    bool stop_ = false;
    std::string error_;
    std::thread thread_;
};

// One document of a restore: its pixels, or why they could not be made again.
// The pixels as Open reads them: the 8-bit picture, the master when the file holds 16 bits or
// alpha, and the metadata and profile (a result carries its source's).
struct KivRecoveredPicture {
    int Id = 0;
    std::unique_ptr<KivPicture> Picture;
    std::unique_ptr<KivPictureMaster> Master;
    KivPictureMeta Meta;
    std::string Problem; // names the file or the document, for the user
};

// Makes the pixels of the session's open documents again, in order: a picture from its file when
// the file is unchanged, a result by rendering its source again with the correction that made it.
// A result whose source cannot be made is skipped with a problem too. beforeEach runs before each
// document is made (for a progress caption); the loaders and the render show their own progress.
std::vector<KivRecoveredPicture> KivRestorePictures(
    const KivRecoverySession& session, const std::function<void(const KivRecoveryDocument&)>& beforeEach = {});
