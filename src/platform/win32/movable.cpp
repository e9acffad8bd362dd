// Movable blocks are the system's movable global memory; the handle is the
// HGLOBAL widened to 64 bits.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/allocation_hook.h"
#include "platform/platform.h"

namespace ormix {
namespace platform {
namespace {

HGLOBAL ToGlobal(uint64_t handle) {
    return reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(handle));
}

}  // namespace

uint64_t AllocateMovable(size_t size) {
    // GlobalAlloc would hand back a discarded block for 0 bytes, which cannot
    // be locked: refused here on every platform alike.
    if (size == 0) return 0;
    if (!detail::AllocationMayProceed()) return 0;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block));
}

void *LockMovable(uint64_t handle) {
    if (handle == 0) return nullptr;
    return GlobalLock(ToGlobal(handle));
}

bool UnlockMovable(uint64_t handle) {
    if (handle == 0) return false;
    // GlobalUnlock answers FALSE both for "now unlocked" and for an error;
    // only the last error tells them apart.
    SetLastError(NO_ERROR);
    if (GlobalUnlock(ToGlobal(handle))) return true;
    return GetLastError() == NO_ERROR;
}

void ReleaseMovable(uint64_t handle) {
    if (handle != 0) GlobalFree(ToGlobal(handle));
}

size_t MovableSize(uint64_t handle) {
    if (handle == 0) return 0;
    return GlobalSize(ToGlobal(handle));
}

}  // namespace platform
}  // namespace ormix
