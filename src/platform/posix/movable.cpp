// Movable blocks: a header in front of the zero-filled bytes. The handle is
// the header's address scrambled with a constant, so that it is never 0,
// never usable as a pointer by mistake, and checkable on every use.
#include <cstring>

#include "platform/platform.h"

namespace ormix {
namespace platform {
namespace {

constexpr uint64_t kLiveMark = 0x4F524D49584D4F56ull;    // marks a block in use
constexpr uint64_t kHandleMask = 0x5A5A5A5A5A5A5A5Bull;  // odd: headers are aligned

struct alignas(16) MovableHeader {
    uint64_t mark;
    size_t size;
    uint32_t lockCount;
};

MovableHeader *HeaderOf(uint64_t handle) {
    if (handle == 0) return nullptr;
    auto *header = reinterpret_cast<MovableHeader *>(static_cast<uintptr_t>(handle ^ kHandleMask));
    return header->mark == kLiveMark ? header : nullptr;
}

}  // namespace

uint64_t AllocateMovable(size_t size) {
    // A zero-sized block has nothing to lock; refused as on Windows, where it
    // would come back discarded.
    if (size == 0 || size > SIZE_MAX - sizeof(MovableHeader)) return 0;
    // One attempt for the hook, through the plain allocator.
    void *block = Allocate(sizeof(MovableHeader) + size);
    if (block == nullptr) return 0;
    std::memset(block, 0, sizeof(MovableHeader) + size);
    auto *header = static_cast<MovableHeader *>(block);
    header->mark = kLiveMark;
    header->size = size;
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(header)) ^ kHandleMask;
}

void *LockMovable(uint64_t handle) {
    MovableHeader *header = HeaderOf(handle);
    if (header == nullptr) return nullptr;
    ++header->lockCount;
    return header + 1;
}

bool UnlockMovable(uint64_t handle) {
    MovableHeader *header = HeaderOf(handle);
    if (header == nullptr || header->lockCount == 0) return false;
    --header->lockCount;
    return true;
}

void ReleaseMovable(uint64_t handle) {
    MovableHeader *header = HeaderOf(handle);
    if (header == nullptr) return;
    header->mark = 0;
    Release(header);
}

size_t MovableSize(uint64_t handle) {
    MovableHeader *header = HeaderOf(handle);
    return header == nullptr ? 0 : header->size;
}

}  // namespace platform
}  // namespace ormix
