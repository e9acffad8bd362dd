#include "api/caller_memory.h"

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace ormix {

namespace {

// Texts are tested in blocks that never cross a 4096-byte boundary: pages
// are 4096 bytes or a multiple of that, so each block is readable or not as
// a whole, and a text that ends just before an unreadable page is still read.
constexpr uintptr_t kProbeBlock = 4096;

}  // namespace

bool CallerTextLength(const char *text, size_t limit, size_t *length) {
    if (text == nullptr) return false;
    size_t seen = 0;
    for (;;) {
        const char *at = text + seen;
        size_t block = kProbeBlock - (reinterpret_cast<uintptr_t>(at) % kProbeBlock);
        if (limit - seen < block) block = limit - seen + 1;  // limit + 1 at most
        if (platform::IsBadReadArea(at, block) != 0) return false;
        const void *terminator = std::memchr(at, '\0', block);
        if (terminator != nullptr) {
            *length = seen + static_cast<size_t>(static_cast<const char *>(terminator) - at);
            return true;
        }
        seen += block;
        if (seen > limit) {
            *length = seen;
            return true;
        }
    }
}

bool CallerCanRead(const void *area, size_t size) {
    return area != nullptr && platform::IsBadReadArea(area, size) == 0;
}

bool CallerCanWrite(void *area, size_t size) {
    return area != nullptr && platform::IsBadWriteArea(area, size) == 0;
}

}  // namespace ormix
