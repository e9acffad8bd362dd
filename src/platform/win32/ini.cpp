// Profile-file reading on Windows: the system's own profile functions, which
// the profile reader (profile_reader.cpp) imitates. They keep their own cache of the file, so the
// batch brackets have nothing to do here.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/files.h"

namespace ormix {
namespace platform {

int32_t IniReadInt(const char *section, const char *key, int32_t defaultValue, const char *file) {
    // A null section or key would enumerate names instead of reading a value.
    if (section == nullptr || key == nullptr || file == nullptr) return defaultValue;
    return static_cast<int32_t>(GetPrivateProfileIntA(section, key, defaultValue, file));
}

uint32_t IniReadString(const char *section, const char *key, const char *defaultValue, char *out,
                       uint32_t size, const char *file) {
    if (out == nullptr || size == 0) return 0;
    if (section == nullptr || key == nullptr || file == nullptr) {
        // Nothing to look up (a null name would enumerate names instead):
        // the default, cut to the buffer.
        const char *text = defaultValue != nullptr ? defaultValue : "";
        uint32_t length = 0;
        while (length + 1 < size && text[length] != '\0') ++length;
        CopyMemory(out, text, length);
        out[length] = '\0';
        return length;
    }
    return GetPrivateProfileStringA(section, key, defaultValue != nullptr ? defaultValue : "", out,
                                    size, file);
}

// The system's functions read whatever file they are given: the library asks
// this first, before any read of an initialisation.
bool IniFileCanBeOpened(const char *file) {
    uint64_t size = 0;
    HANDLE handle = detail::OpenRegularFile(file, &size);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return size <= kIniFileSizeLimit;
}

void IniBeginBatch(const char *) {}
void IniEndBatch() {}

}  // namespace platform
}  // namespace ormix
