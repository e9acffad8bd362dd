#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "../sim_system.h"

namespace ormix {
namespace sim {

void OwnFileName(char *out, size_t capacity) {
    // The address of this very function lies inside the shared object.
    Dl_info info;
    const char *path = nullptr;
    if (dladdr(reinterpret_cast<void *>(&OwnFileName), &info) != 0) path = info.dli_fname;
    if (path == nullptr || path[0] == '\0') path = "-";
    const char *slash = std::strrchr(path, '/');
    std::snprintf(out, capacity, "%s", slash != nullptr ? slash + 1 : path);
}

void *LoadedLibraryFunction(const char *path, const char *name) {
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr) return nullptr;
    void *function = dlsym(library, name);
    dlclose(library);  // only gives back the reference just taken
    return function;
}

}  // namespace sim
}  // namespace ormix
