// Whole-file replacement, the same on every platform: a temporary file
// created exclusively beside the final one, under a name nobody can predict,
// and then moved over the final name. Each platform's files.cpp gives the
// four primitives below.
#include "platform/file_replacement.h"

#include <cstring>

#include "platform/platform.h"

namespace ormix {
namespace platform {

namespace {

constexpr size_t kShortestTemporaryName = 9;
constexpr int kTemporaryAttempts = 16;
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

}  // namespace

bool BeginFileReplacement(const char *path, FileReplacement *replacement) {
    replacement->stream = nullptr;
    replacement->temporaryPath[0] = '\0';
    replacement->finalPath[0] = '\0';
    if (path == nullptr || path[0] == '\0') return false;
    size_t length = std::strlen(path);
    if (length >= kReplacementPathCapacity || detail::EndsDirectory(path[length - 1])) return false;
    std::memcpy(replacement->finalPath, path, length + 1);
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        if (!ComposeTemporaryPath(path, replacement->temporaryPath)) return false;
        bool taken = false;
        replacement->stream = detail::CreateExclusively(replacement->temporaryPath, &taken);
        if (replacement->stream != nullptr) return true;
        if (!taken) return false;
    }
    return false;
}

bool CommitFileReplacement(FileReplacement *replacement) {
    if (replacement->stream == nullptr) return false;
    bool written = std::ferror(replacement->stream) == 0;
    if (std::fclose(replacement->stream) != 0) written = false;
    replacement->stream = nullptr;
    bool done = written && detail::MoveOver(replacement->temporaryPath, replacement->finalPath);
    RemoveFileName(replacement->temporaryPath);  // gone already after a move
    return done;
}

void AbandonFileReplacement(FileReplacement *replacement) {
    if (replacement->stream == nullptr) return;
    std::fclose(replacement->stream);
    replacement->stream = nullptr;
    RemoveFileName(replacement->temporaryPath);
}

}  // namespace platform
}  // namespace ormix
