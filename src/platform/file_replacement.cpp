// Whole-file replacement, the same on every platform: a temporary file
// created exclusively beside the final one, under a name nobody can predict,
// and then moved over the final name; where no such file can be created or
// moved, the final file itself rewritten in place. Each platform's files.cpp
// gives the primitives of file_replacement.h.
#include "platform/file_replacement.h"

#include <cstring>

#include "platform/platform.h"

namespace ormix {
namespace platform {

namespace {

constexpr size_t kShortestTemporaryName = 9;
constexpr int kTemporaryAttempts = 16;
constexpr size_t kCopyChunk = 16384;
const char kNameCharacters[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// The temporary name beside `path`: the same directory, and a name of the
// same length (at least 9 characters) of '~' and random characters, so that
// it fits wherever the final name fits.
bool ComposeTemporaryPath(const char *path, char *out) {
    size_t length = std::strlen(path);
    size_t directoryLength = length;
    while (directoryLength > 0 && !detail::EndsDirectory(path[directoryLength - 1])) {
        --directoryLength;
    }
    size_t nameLength = length - directoryLength;
    if (nameLength < kShortestTemporaryName) nameLength = kShortestTemporaryName;
    if (directoryLength + nameLength >= kReplacementPathCapacity) return false;
    std::memcpy(out, path, directoryLength);
    unsigned char random[kReplacementPathCapacity];
    detail::RandomBytes(random, nameLength);
    out[directoryLength] = '~';
    for (size_t i = 1; i < nameLength; ++i) {
        out[directoryLength + i] = kNameCharacters[random[i] % (sizeof kNameCharacters - 1)];
    }
    out[directoryLength + nameLength] = '\0';
    return true;
}

// Temporary files beside the final one until one is created; false when
// the system refuses one, with the reason in `outcome`.
bool CreateTemporary(FileReplacement *replacement, const char *like, detail::Creation *outcome) {
    *outcome = detail::Creation::kNameTaken;
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        if (!ComposeTemporaryPath(replacement->finalPath, replacement->temporaryPath)) {
            *outcome = detail::Creation::kRefused;
            return false;
        }
        replacement->stream = detail::CreateExclusively(replacement->temporaryPath, like, outcome);
        if (replacement->stream != nullptr) return true;
        if (*outcome != detail::Creation::kNameTaken) return false;
    }
    return false;
}

// The temporary file's content into the final file, where that is a plain
// file that opens in place.
bool CopyIntoFinalFile(const char *temporaryPath, const char *finalPath) {
    std::FILE *source = OpenRegularFileForReading(temporaryPath, nullptr);
    if (source == nullptr) return false;
    std::FILE *target = detail::OpenInPlace(finalPath);
    bool copied = target != nullptr;
    while (copied) {
        char chunk[kCopyChunk];
        size_t got = std::fread(chunk, 1, sizeof chunk, source);
        if (got == 0) {
            copied = std::ferror(source) == 0;
            break;
        }
        if (std::fwrite(chunk, 1, got, target) != got) copied = false;
    }
    if (target != nullptr && std::fclose(target) != 0) copied = false;
    std::fclose(source);
    return copied;
}

}  // namespace

bool BeginFileReplacement(const char *path, FileReplacement *replacement) {
    replacement->stream = nullptr;
    replacement->inPlace = false;
    replacement->temporaryPath[0] = '\0';
    replacement->finalPath[0] = '\0';
    if (path == nullptr || path[0] == '\0') return false;
    size_t length = std::strlen(path);
    if (length >= kReplacementPathCapacity || detail::EndsDirectory(path[length - 1])) return false;
    std::memcpy(replacement->finalPath, path, length + 1);
    detail::Creation outcome = detail::Creation::kRefused;
    if (CreateTemporary(replacement, path, &outcome)) return true;
    // No new file beside it (a directory this process may not write), or
    // none that could belong to the file's owner: the file itself, if it
    // takes writing.
    replacement->stream = detail::OpenInPlace(path);
    if (replacement->stream != nullptr) {
        replacement->inPlace = true;
        return true;
    }
    // A file of another owner that this process may not write but may
    // replace: replaced all the same, as this process's own.
    if (outcome == detail::Creation::kNotAlike) {
        return CreateTemporary(replacement, nullptr, &outcome);
    }
    return false;
}

bool CommitFileReplacement(FileReplacement *replacement) {
    if (replacement->stream == nullptr) return false;
    bool written = std::ferror(replacement->stream) == 0;
    if (std::fclose(replacement->stream) != 0) written = false;
    replacement->stream = nullptr;
    if (replacement->inPlace) return written;
    bool done = written && (detail::MoveOver(replacement->temporaryPath, replacement->finalPath) ||
                            CopyIntoFinalFile(replacement->temporaryPath, replacement->finalPath));
    RemoveFileName(replacement->temporaryPath);  // gone already after a move
    return done;
}

void AbandonFileReplacement(FileReplacement *replacement) {
    if (replacement->stream == nullptr) return;
    std::fclose(replacement->stream);
    replacement->stream = nullptr;
    // Written in place, the file keeps what was written before the error.
    if (!replacement->inPlace) RemoveFileName(replacement->temporaryPath);
}

}  // namespace platform
}  // namespace ormix
