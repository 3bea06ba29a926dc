#pragma once
#include <cstdio>
#include <functional>
#include <string>

class KivPicture;

// Internal to the picture file code: the decoders and encoders behind LoadPicture and
// the writers, on an open file. Decoders return a KivLoadResult code and touch the
// picture only when they succeed.

// Receives the percentage (0 to 100) of a decode, only when it changes.
using KivPercentCallback = std::function<void(int)>;

int KivReadJpeg(std::FILE* file, long long fileSize, KivPicture& picture, const KivPercentCallback& percent);
int KivReadBmp(std::FILE* file, long long fileSize, KivPicture& picture, const KivPercentCallback& percent);

// Encoders throw KivError with the reason only; the caller adds the file name.
void KivWriteJpeg(std::FILE* file, const KivPicture& picture, int quality);
void KivWriteBmp(std::FILE* file, const KivPicture& picture);

// Replaces a file whole: writing goes to a new file beside the target, which Commit
// flushes to disk and renames over the target. Without Commit the new file is removed.
class KivReplaceFile {
public:
    explicit KivReplaceFile(const std::string& target);
    ~KivReplaceFile();
    KivReplaceFile(const KivReplaceFile&) = delete;
    KivReplaceFile& operator=(const KivReplaceFile&) = delete;

    std::FILE* File() { return file_; }
    // The new file, for libraries that add to it by name before Commit (flush first).
    const std::string& TemporaryName() const { return temporary_; }
    void Commit();
    // Throws KivError "Cannot save "<target>": <reason>".
    [[noreturn]] void Fail(const std::string& reason) const;

private:
    std::string target_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

// Picture size limit of the readers: no real photograph comes near it, and it keeps
// a lying header from asking for gigabytes.
constexpr long long KivMaxPicturePixels = 1LL << 29;
