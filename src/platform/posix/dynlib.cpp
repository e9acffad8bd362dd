// Shared objects, loaded by path; the machine name gives the architecture
// code the Windows system information would report.
#include <dlfcn.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace ormix {
namespace platform {

void *LoadDynamicLibrary(const char *path, char *reason, size_t reasonCapacity) {
    if (reason != nullptr && reasonCapacity > 0) reason[0] = '\0';
    // dlopen(NULL) would answer the main program: never what a caller means.
    if (path == nullptr || path[0] == '\0') return nullptr;
    // Each protocol library keeps its own symbols to itself.
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && reason != nullptr && reasonCapacity > 0) {
        const char *text = dlerror();
        if (text != nullptr) std::snprintf(reason, reasonCapacity, "%s", text);
    }
    return library;
}

void *ResolveSymbol(void *library, const char *name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return dlsym(library, name);
}

void FreeDynamicLibrary(void *library) {
    if (library != nullptr) dlclose(library);
}

uint16_t NativeArchitecture() {
    struct utsname machine;
    if (uname(&machine) != 0) return 0xFFFF;  // unknown
    struct Known {
        const char *name;
        uint16_t code;
    };
    static const Known kKnown[] = {
        {"x86_64", 9}, {"aarch64", 12}, {"arm64", 12}, {"i386", 0},
        {"i486", 0},   {"i586", 0},     {"i686", 0},   {"ia64", 6},
    };
    for (const Known &known : kKnown) {
        if (std::strcmp(machine.machine, known.name) == 0) return known.code;
    }
    if (std::strncmp(machine.machine, "arm", 3) == 0) return 5;  // 32-bit ARM
    return 0xFFFF;
}

}  // namespace platform
}  // namespace ormix
