// Test and tool services for POSIX.
#include "platform/testing.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace ormix {
namespace platform {

size_t PageSize() {
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : 4096;
}

void *MapTestPages(size_t pages) {
    // A count of 0 makes mmap fail, so the caller gets null.
    void *first = mmap(nullptr, pages * PageSize(), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return first == MAP_FAILED ? nullptr : first;
}

// The address must be page-aligned, or mprotect fails; neighbouring pages keep their access.
bool MakePageUnreadable(void *page) {
    return mprotect(page, PageSize(), PROT_NONE) == 0;
}

void UnmapTestPages(void *first, size_t pages) {
    if (first != nullptr) munmap(first, pages * PageSize());
}

void SharedLibraryFileName(const char *baseName, char *out, size_t capacity) {
    if (capacity == 0) return;
    int length = std::snprintf(out, capacity, "lib%s.so", baseName);
    // snprintf returns the untruncated length without the terminator: "abc" gives 9, so a capacity
    // of 9 already yields an empty name rather than a cut one.
    if (length < 0 || static_cast<size_t>(length) >= capacity) out[0] = '\0';
}

bool IsDynamicLibraryLoaded(const char *path) {
    // NOLOAD finds only a library already in the process, so asking never loads it.
    void *library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return false;
    dlclose(library);  // gives back the reference NOLOAD took
    return true;
}

}  // namespace platform
}  // namespace ormix
