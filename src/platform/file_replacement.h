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
// A new file at `path` open for writing, created only if nothing (no file,
// no link) has that name; null otherwise, with `taken` set when the name
// was the reason.
std::FILE *CreateExclusively(const char *path, bool *taken);
// Moves the file at `temporaryPath` over `finalPath`, replacing whatever
// has that name (a link itself, never its target).
bool MoveOver(const char *temporaryPath, const char *finalPath);

}  // namespace detail
}  // namespace platform
}  // namespace ormix
