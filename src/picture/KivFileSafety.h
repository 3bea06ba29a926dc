#pragma once
#include <string>

// What the writers check before they replace a file, shared with the programs that plan
// several outputs at once.

// A file as the system knows it: device and inode where it exists (through symbolic
// links), otherwise its resolved folder and its name. Two names of one file compare equal.
struct KivFileIdentity {
    bool Exists = false;
    unsigned long long Device = 0;
    unsigned long long Inode = 0;
    std::string Path; // where it does not exist: the real path of its folder, '/', the name

    bool operator==(const KivFileIdentity& other) const
    {
        return Exists == other.Exists && (Exists ? Device == other.Device && Inode == other.Inode : Path == other.Path);
    }
    bool operator!=(const KivFileIdentity& other) const { return !(*this == other); }
};
KivFileIdentity KivIdentifyFile(const std::string& fileName);

// The folder of a file name: "." without a slash, "/" for a name in the root.
std::string KivFolderOf(const std::string& fileName);

// "name: what: the system's reason", with the name as the messages show it.
std::string KivSystemError(const std::string& fileName, const char* what, int error);

// The whole of the regular file open as fd, which it closes: at most maxSize bytes, a file that
// shrinks while read gives what was there. Throws KivError with notRegular or tooLarge (after the
// shown name), or the system's reason.
std::string KivReadWholeFile(int fd, const std::string& fileName, long long maxSize, const char* notRegular,
    const char* tooLarge);

// What a file that is not a regular one is, from its st_mode: "a folder", "a FIFO", "a device"...
const char* KivKindOfFile(unsigned mode);

// The file a writer replaces for fileName: the name itself, or through a symbolic link the
// file it points at (a link is written through, never replaced). Empty reason when it may be
// replaced; otherwise why not: not a regular file, read-only, a link to nothing.
struct KivReplaceTarget {
    std::string Path;
    std::string Problem;
};
KivReplaceTarget KivCheckReplaceTarget(const std::string& fileName);

// Temporaries of the writers while they are written. On SIGINT, SIGTERM or SIGHUP (where the
// program left them at their default action) and at exit, the live ones are removed before
// the program ends; a signal then ends it as its default action would (status 128 + the signal).
// Register returns a slot, or -1 when the name could not be kept (too long, too many at once).
int KivRegisterTemporary(const std::string& path);
void KivReleaseTemporary(int slot);
// Removes the live temporaries; async-signal-safe.
void KivRemoveTemporaries();
