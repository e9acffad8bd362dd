// Whether an area lies on the calling thread's own stack, in its live part:
// between the current stack pointer and the end of the stack (the stack
// grows down). That memory can be read and written without asking the
// kernel:
//
// - a thread's stack is one mapping, readable and writable throughout (the
//   guard page of a created thread lies below the range the system reports
//   for it, and the main thread's stack mapping grows down to cover every
//   address the stack pointer has reached, and never shrinks);
// - the part above the stack pointer is in use: the frames of every function
//   the thread is in, the caller's among them, and above them the thread's
//   own start-up data, all of it written by the thread itself.
//
// The range is learned once per thread (the system reads it from its own
// records, for the main thread from the process's mappings) and kept in a
// thread-local variable; the stack pointer is taken at each call. Where the
// stack pointer is not inside that range the calling code runs on another
// stack: a signal handler on an alternate signal stack, a coroutine or a
// fiber on a stack of its own. Then nothing is judged here and the kernel is
// asked, as it is for every area that is not wholly in the range (other
// threads' stacks, the heap, static data, or a stack area that a function
// that has returned left below the stack pointer). So is every area when the
// range cannot be learned.
//
// What this relies on beyond the system: that the program gives no part of
// the live range of its own stack another protection (a program that carves
// stacks with guard pages out of its own thread's stack would break it).
#include <pthread.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/static_tls.h"

namespace ormix {
namespace platform {
namespace {

struct StackRange {
    uintptr_t low;   // lowest address of the stack the system reports
    uintptr_t high;  // one past its highest address
    enum : uint8_t { kNotLearned, kKnown, kUnknown } state;
};

ORMIX_THREAD_LOCAL StackRange t_stack = {0, 0, StackRange::kNotLearned};

void Learn(StackRange *range) {
    range->state = StackRange::kUnknown;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void *address = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &address, &size) == 0;
    pthread_attr_destroy(&attributes);
    const uintptr_t low = reinterpret_cast<uintptr_t>(address);
    if (!known || size == 0 || size > UINTPTR_MAX - low) return;
    range->low = low;
    range->high = low + size;
    range->state = StackRange::kKnown;
}

}  // namespace

bool AreaOnOwnStack(const void *area, size_t length) {
    StackRange &range = t_stack;
    if (range.state == StackRange::kNotLearned) Learn(&range);
    if (range.state != StackRange::kKnown) return false;
    // A variable of this very frame: its address is at or above the stack
    // pointer, and it has been written, so the stack reaches down to it.
    volatile char here = 0;
    const uintptr_t live = reinterpret_cast<uintptr_t>(&here);
    if (live < range.low || live >= range.high) return false;  // on another stack
    const uintptr_t first = reinterpret_cast<uintptr_t>(area);
    return length != 0 && first >= live && first < range.high && length <= range.high - first;
}

}  // namespace platform
}  // namespace ormix
