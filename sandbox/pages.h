// Fresh pages of memory and their protection: the areas the sandbox hands
// to code under watch (and the tests to the library) as memory a caller
// cannot give.
#pragma once

#include <cstddef>

namespace ormix {
namespace sandbox {

// Size of one page of virtual memory.
size_t PageSize();
// `pages` fresh readable and writable pages, or null.
void *MapPages(size_t pages);
// Takes every access away from the page at `page` (a page of MapPages).
bool MakePageUnreadable(void *page);
// Takes write access away from the page at `page`; it stays readable.
bool MakePageReadOnly(void *page);
// Gives back the pages; their addresses are unmapped afterwards.
void UnmapPages(void *first, size_t pages);

}  // namespace sandbox
}  // namespace ormix
