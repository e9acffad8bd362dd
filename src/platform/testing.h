// Platform services that only tests and tools need: they let the same test
// sources run on every platform. The library itself calls none of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ormix {
namespace platform {

// Size of one page of virtual memory.
size_t PageSize();
// `pages` fresh readable and writable pages, or null.
void *MapTestPages(size_t pages);
// Takes every access away from the page at `page` (a page of MapTestPages).
bool MakePageUnreadable(void *page);
// Gives back the pages; their addresses are unmapped afterwards.
void UnmapTestPages(void *first, size_t pages);

// File name of a shared library built by this project from `baseName`
// ("ORMIXW64" gives ORMIXW64.dll or libORMIXW64.so). Empty when it does not
// fit.
void SharedLibraryFileName(const char *baseName, char *out, size_t capacity);
// True when the library at `path` is mapped in this process (without
// loading it).
bool IsDynamicLibraryLoaded(const char *path);

}  // namespace platform
}  // namespace ormix
