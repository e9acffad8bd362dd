// Pages of memory on POSIX: anonymous mappings and mprotect.
#include "sandbox/pages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace ormix {
namespace sandbox {

size_t PageSize() {
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : 4096;
}

void *MapPages(size_t pages) {
    void *first = mmap(nullptr, pages * PageSize(), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return first == MAP_FAILED ? nullptr : first;
}

bool MakePageUnreadable(void *page) {
    return mprotect(page, PageSize(), PROT_NONE) == 0;
}

bool MakePageReadOnly(void *page) {
    return mprotect(page, PageSize(), PROT_READ) == 0;
}

void UnmapPages(void *first, size_t pages) {
    if (first != nullptr) munmap(first, pages * PageSize());
}

}  // namespace sandbox
}  // namespace ormix
