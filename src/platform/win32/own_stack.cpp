// Whether an area lies on the calling thread's own stack, in its live part:
// between the current stack pointer and the end of the stack (the stack
// grows down). That memory can be read and written without asking the
// system: the pages of a thread's stack from its committed limit up to its
// base are committed and readable and writable (the guard page that extends
// the stack lies below the limit), and the part above the stack pointer is
// in use, the frames of every function the thread is in, the caller's among
// them.
//
// The system keeps the base and the committed limit of the stack the thread
// runs on in the thread's own information block, which this reads (no call
// is made). A fiber has a stack of its own, and the block describes the
// fiber's stack while it runs, so an area on the stack of the running fiber
// is judged the same way. Where the stack pointer is not between the limit
// and the base, nothing is judged here; nor for any area that is not wholly
// in the live part (other threads' stacks, the heap, static data, or a
// stack area that a function that has returned left below the stack
// pointer): the system's own test answers for those.
//
// What this relies on beyond the system: that the program gives no part of
// the live range of its own stack another protection.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

#include "platform/platform.h"

namespace ormix {
namespace platform {

bool AreaOnOwnStack(const void *area, size_t length) {
    // The block's own address is kept in it, at offset 0x30 from the gs
    // segment base on 64-bit Windows (what NtCurrentTeb reads).
    const NT_TIB *block = nullptr;
    __asm__("movq %%gs:0x30, %0" : "=r"(block));
    const uintptr_t high = reinterpret_cast<uintptr_t>(block->StackBase);
    const uintptr_t low = reinterpret_cast<uintptr_t>(block->StackLimit);
    // A variable of this very frame: its address is at or above the stack
    // pointer, and it has been written, so the stack reaches down to it.
    volatile char here = 0;
    const uintptr_t live = reinterpret_cast<uintptr_t>(&here);
    if (live < low || live >= high) return false;  // not on the stack the block names
    const uintptr_t first = reinterpret_cast<uintptr_t>(area);
    return length != 0 && first >= live && first < high && length <= high - first;
}

}  // namespace platform
}  // namespace ormix
