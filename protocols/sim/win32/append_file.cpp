#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "../sim_system.h"

namespace ormix {
namespace sim {
namespace {

// Copies of the library share no memory, but a named mutex is seen by all of
// them: one per log file, named after a hash of its path (letters folded,
// since Windows paths are case-insensitive).
HANDLE OpenFileLock(const char *path) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(path); *c != 0; ++c) {
        unsigned char folded = (*c >= 'A' && *c <= 'Z') ? static_cast<unsigned char>(*c + 32) : *c;
        if (folded == '/') folded = '\\';
        hash = (hash ^ folded) * 1099511628211ull;
    }
    char name[64];
    std::snprintf(name, sizeof name, "ormix-sim-log-%016llx",
                  static_cast<unsigned long long>(hash));
    return CreateMutexA(nullptr, FALSE, name);
}

}  // namespace

bool AppendToFile(const char *path, const void *bytes, size_t length) {
    // Append access alone makes every write land at the end of the file,
    // but the end is looked up before the write, not with it: two handles
    // writing at once can still land on one place. The named lock closes
    // that gap. Every sharing mode is granted, so that tests can read and
    // remove the log while the library is loaded.
    HANDLE lock = OpenFileLock(path);
    if (lock != nullptr) WaitForSingleObject(lock, INFINITE);
    HANDLE file =
        CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool done = false;
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        done = WriteFile(file, bytes, static_cast<DWORD>(length), &written, nullptr) &&
               written == length;
        CloseHandle(file);
    }
    if (lock != nullptr) {
        ReleaseMutex(lock);
        CloseHandle(lock);
    }
    return done;
}

}  // namespace sim
}  // namespace ormix
