// Movable blocks: zero-filled bytes of exactly the asked size, found through
// a table of slots. A handle is the slot's number and the slot's generation,
// so that it says nothing about where any memory lies (records carrying it
// are handed to callers and written into the trace file), is never 0, and
// a handle of a released block never reaches the slot's next block. The
// table goes with the last block, so that an unloaded library leaves none.
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "platform/allocation_hook.h"
#include "platform/platform.h"

namespace ormix {
namespace platform {
namespace {

struct MovableSlot {
    void *bytes;  // null = free
    size_t size;
    uint32_t lockCount;
    uint32_t generation;  // of the block in the slot
    uint32_t nextFree;    // free slots form a list
};

constexpr uint32_t kNoSlot = ~static_cast<uint32_t>(0);
constexpr uint32_t kFirstCapacity = 64;
constexpr uint32_t kLargestCapacity = 1u << 30;

// The table belongs to the library alone; its own lock keeps it whole
// whatever thread calls (callers hold CallGate anyway).
pthread_mutex_t g_tableLock = PTHREAD_MUTEX_INITIALIZER;
MovableSlot *g_slots = nullptr;
uint32_t g_capacity = 0;
uint32_t g_firstFree = kNoSlot;
uint32_t g_live = 0;
// Counts every block ever handed out, across tables; never 0 in a handle.
uint32_t g_generation = 0;

uint64_t HandleOf(uint32_t index, uint32_t generation) {
    return (static_cast<uint64_t>(generation) << 32) | (static_cast<uint64_t>(index) + 1);
}

// The slot of a live block, or null. Call with the table locked.
MovableSlot *SlotOf(uint64_t handle) {
    uint32_t number = static_cast<uint32_t>(handle);
    if (number == 0 || number > g_capacity) return nullptr;
    MovableSlot *slot = &g_slots[number - 1];
    if (slot->bytes == nullptr || slot->generation != static_cast<uint32_t>(handle >> 32) ||
        slot->generation == 0) {
        return nullptr;
    }
    return slot;
}

// Doubles the table; false when memory runs out (the table stays as it was).
bool Grow() {
    uint32_t capacity = g_capacity == 0 ? kFirstCapacity : g_capacity * 2;
    if (g_capacity >= kLargestCapacity) return false;
    auto *slots = static_cast<MovableSlot *>(std::malloc(sizeof(MovableSlot) * capacity));
    if (slots == nullptr) return false;
    if (g_capacity > 0) std::memcpy(slots, g_slots, sizeof(MovableSlot) * g_capacity);
    // New slots join the free list in order, behind the ones there are.
    for (uint32_t i = capacity; i-- > g_capacity;) {
        slots[i] = MovableSlot{nullptr, 0, 0, 0, g_firstFree};
        g_firstFree = i;
    }
    std::free(g_slots);
    g_slots = slots;
    g_capacity = capacity;
    return true;
}

struct TableLock {
    TableLock() { pthread_mutex_lock(&g_tableLock); }
    ~TableLock() { pthread_mutex_unlock(&g_tableLock); }
};

}  // namespace

uint64_t AllocateMovable(size_t size) {
    // A zero-sized block has nothing to lock; refused as on Windows, where it
    // would come back discarded.
    if (size == 0) return 0;
    // One attempt for the hook, as GlobalAlloc is one on Windows: the
    // block and the table's growth together are this one allocation.
    if (!detail::AllocationMayProceed()) return 0;
    TableLock lock;
    if (g_firstFree == kNoSlot && !Grow()) return 0;
    void *bytes = std::calloc(1, size);
    if (bytes == nullptr) return 0;
    uint32_t index = g_firstFree;
    MovableSlot *slot = &g_slots[index];
    g_firstFree = slot->nextFree;
    slot->bytes = bytes;
    slot->size = size;
    slot->lockCount = 0;
    slot->nextFree = kNoSlot;
    if (++g_generation == 0) g_generation = 1;
    slot->generation = g_generation;
    ++g_live;
    return HandleOf(index, slot->generation);
}

void *LockMovable(uint64_t handle) {
    TableLock lock;
    MovableSlot *slot = SlotOf(handle);
    if (slot == nullptr) return nullptr;
    ++slot->lockCount;
    return slot->bytes;
}

bool UnlockMovable(uint64_t handle) {
    TableLock lock;
    MovableSlot *slot = SlotOf(handle);
    if (slot == nullptr || slot->lockCount == 0) return false;
    --slot->lockCount;
    return true;
}

void ReleaseMovable(uint64_t handle) {
    TableLock lock;
    MovableSlot *slot = SlotOf(handle);
    if (slot == nullptr) return;
    std::free(slot->bytes);
    slot->bytes = nullptr;
    slot->size = 0;
    slot->lockCount = 0;
    slot->generation = 0;
    uint32_t index = static_cast<uint32_t>(slot - g_slots);
    slot->nextFree = g_firstFree;
    g_firstFree = index;
    if (--g_live == 0) {
        std::free(g_slots);
        g_slots = nullptr;
        g_capacity = 0;
        g_firstFree = kNoSlot;
    }
}

size_t MovableSize(uint64_t handle) {
    TableLock lock;
    MovableSlot *slot = SlotOf(handle);
    return slot == nullptr ? 0 : slot->size;
}

}  // namespace platform
}  // namespace ormix
