// The primitives whole-file replacement needs of each platform (files.cpp).
#pragma once

#include <cstddef>
#include <cstdio>

namespace ormix {
namespace platform {
namespace detail {

// True for a character after which a file name starts ('/'; on Windows
// also '\\' and the ':' of a drive).
bool EndsDirectory(char c);
// Unpredictable bytes, from the system's generator where it has one.
void RandomBytes(unsigned char *out, size_t count);

enum class Creation : unsigned char {
    kCreated,
    kNameTaken,  // something (a file, a link) has that name already
    kRefused,    // the system refuses a new file there
    kNotAlike,   // created, but it could not take the owner of `like`
};
// A new file at `path` open for writing, created only if nothing (no file,
// no link) has that name; null otherwise. When `like` names a plain file,
// the new file takes its owner and permissions before anything is written,
// or is removed again (kNotAlike).
std::FILE *CreateExclusively(const char *path, const char *like, Creation *outcome);
// Moves the file at `temporaryPath` over `finalPath`, replacing whatever
// has that name (a link itself, never its target).
bool MoveOver(const char *temporaryPath, const char *finalPath);
// The existing file at `path` open for writing from its start, cut to
// length 0: only a plain file of one name, which keeps its owner and
// permissions. A link is not followed, and a FIFO or a device is never
// waited for nor cut; null for all of them.
std::FILE *OpenInPlace(const char *path);

}  // namespace detail
}  // namespace platform
}  // namespace ormix
