// Per-thread values in thread-local storage slots taken from the system and
// given back at unload. The compiler's own thread_local goes through the
// runtime's emulation, whose slot is never given back: every load that ran
// a call would lose one for good, until the process has none left.
//
// A slot holds the value itself, so no thread owns a block that would have
// to be freed at its end.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>

#include "platform/platform.h"

namespace ormix {
namespace platform {
namespace {

constexpr size_t kCount = static_cast<size_t>(ThreadValue::kCount);

// TLS_OUT_OF_INDEXES until the first use takes a slot.
std::atomic<DWORD> gSlots[kCount] = {{TLS_OUT_OF_INDEXES}, {TLS_OUT_OF_INDEXES}};
static_assert(kCount == 2, "one initialiser per value");

DWORD SlotOf(ThreadValue which) {
    std::atomic<DWORD> &slot = gSlots[static_cast<size_t>(which)];
    DWORD taken = slot.load();
    if (taken != TLS_OUT_OF_INDEXES) return taken;
    DWORD fresh = TlsAlloc();
    if (fresh == TLS_OUT_OF_INDEXES) return fresh;
    // Two first uses at once: the one that loses gives its slot back.
    if (!slot.compare_exchange_strong(taken, fresh)) {
        TlsFree(fresh);
        return taken;
    }
    return fresh;
}

}  // namespace

uintptr_t ThreadValueOf(ThreadValue which) {
    DWORD slot = SlotOf(which);
    if (slot == TLS_OUT_OF_INDEXES) return 0;
    // GetLastError is kept: the value is read between calls that report
    // through it.
    DWORD error = GetLastError();
    uintptr_t value = reinterpret_cast<uintptr_t>(TlsGetValue(slot));
    SetLastError(error);
    return value;
}

void SetThreadValue(ThreadValue which, uintptr_t value) {
    DWORD slot = SlotOf(which);
    // Without a slot (the process has none left) the value is lost; only
    // the refusal of calls from inside an initialisation depends on it.
    if (slot != TLS_OUT_OF_INDEXES) TlsSetValue(slot, reinterpret_cast<LPVOID>(value));
}

void ReleaseThreadValues() {
    // Giving a slot back clears it in every thread.
    for (std::atomic<DWORD> &slot : gSlots) {
        DWORD taken = slot.exchange(TLS_OUT_OF_INDEXES);
        if (taken != TLS_OUT_OF_INDEXES) TlsFree(taken);
    }
}

}  // namespace platform
}  // namespace ormix
