#include "picture/KivFileSafety.h"

#include "base/KivError.h"
#include "base/KivText.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string BaseNameOf(const std::string& fileName)
{
    const std::size_t slash = fileName.find_last_of('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

bool RealPath(const std::string& name, std::string& resolved)
{
    char* real = ::realpath(name.c_str(), nullptr);
    if (!real)
        return false;
    resolved = real;
    std::free(real);
    return true;
}

// The registry of live temporaries. A slot is free (0), being filled (1) or live (2); the
// signal handler reads only live ones, so it needs no lock.
constexpr int SlotCount = 64;
struct Slot {
    std::atomic<int> State { 0 };
    char Path[PATH_MAX] = {};
};
Slot slots[SlotCount];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

constexpr int CleanedSignals[] = { SIGINT, SIGTERM, SIGHUP };

void RemoveAndEnd(int signal)
{
    KivRemoveTemporaries();
    // Ends the program as the signal's default action, so that a shell running it in a
    // loop sees it was interrupted; the signal stays blocked until the handler returns.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// A handler someone else installed, or an ignored signal (nohup), is left alone.
void InstallCleanup()
{
    for (const int signal : CleanedSignals) {
        struct sigaction current { };
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL
            || (current.sa_flags & SA_SIGINFO))
            continue;
        struct sigaction action { };
        action.sa_handler = RemoveAndEnd;
        sigemptyset(&action.sa_mask);
        for (const int other : CleanedSignals)
            sigaddset(&action.sa_mask, other);
        ::sigaction(signal, &action, nullptr);
    }
    std::atexit(KivRemoveTemporaries);
}

} // namespace

const char* KivKindOfFile(unsigned mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

KivFileIdentity KivIdentifyFile(const std::string& fileName)
{
    KivFileIdentity identity;
    struct stat st;
    if (::stat(fileName.c_str(), &st) == 0) {
        identity.Exists = true;
        identity.Device = st.st_dev;
        identity.Inode = st.st_ino;
        return identity;
    }
    std::string folder;
    if (RealPath(KivFolderOf(fileName), folder))
        identity.Path = (folder == "/" ? "" : folder) + "/" + BaseNameOf(fileName);
    else
        identity.Path = fileName;
    return identity;
}

KivReplaceTarget KivCheckReplaceTarget(const std::string& fileName)
{
    KivReplaceTarget target { fileName, {} };
    struct stat st;
    if (::lstat(fileName.c_str(), &st) != 0)
        return target; // a new file; a missing folder is reported by the write
    if (S_ISLNK(st.st_mode)) {
        if (!RealPath(fileName, target.Path)) {
            target.Problem = errno == ENOENT
                ? "it is a symbolic link to a missing file"
                : std::string("its symbolic link cannot be followed: ") + std::strerror(errno);
            return target;
        }
        if (::stat(target.Path.c_str(), &st) != 0) {
            target.Problem = std::strerror(errno);
            return target;
        }
    }
    if (!S_ISREG(st.st_mode)) {
        target.Problem = std::string("it is ") + KivKindOfFile(st.st_mode) + ", not a regular file";
        return target;
    }
    // Renaming over the file would replace it although it may not be written; the owner's
    // write bit counts also for a user whom the system would let write anyway (root).
    if (!(st.st_mode & S_IWUSR) || ::access(target.Path.c_str(), W_OK) != 0)
        target.Problem = "the file is read-only";
    return target;
}

int KivRegisterTemporary(const std::string& path)
{
    static std::once_flag installed;
    std::call_once(installed, InstallCleanup);
    if (path.size() >= PATH_MAX)
        return -1;
    static std::atomic<unsigned> next { 0 };
    for (int attempt = 0; attempt < SlotCount; ++attempt) {
        // Round robin, so that a slot just freed is the last to be filled again.
        const int index = static_cast<int>(next.fetch_add(1) % SlotCount);
        int expected = 0;
        if (!slots[index].State.compare_exchange_strong(expected, 1))
            continue;
        std::memcpy(slots[index].Path, path.c_str(), path.size() + 1);
        slots[index].State.store(2);
        return index;
    }
    return -1;
}

void KivReleaseTemporary(int slot)
{
    if (slot >= 0 && slot < SlotCount)
        slots[slot].State.store(0);
}

void KivRemoveTemporaries()
{
    const int saved = errno;
    for (Slot& slot : slots)
        if (slot.State.load() == 2)
            ::unlink(slot.Path);
    errno = saved;
}

std::string KivFolderOf(const std::string& fileName)
{
    const std::size_t slash = fileName.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : fileName.substr(0, slash);
}

std::string KivSystemError(const std::string& fileName, const char* what, int error)
{
    return KivShownName(fileName) + ": " + what + ": " + std::strerror(error);
}

std::string KivReadWholeFile(int fd, const std::string& fileName, long long maxSize, const char* notRegular,
    const char* tooLarge)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw KivError(KivShownName(fileName) + ": " + notRegular);
    }
    if (st.st_size > maxSize) {
        ::close(fd);
        throw KivError(KivShownName(fileName) + ": " + tooLarge);
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            throw KivError(KivSystemError(fileName, "cannot read", error));
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    text.resize(done);
    return text;
}
