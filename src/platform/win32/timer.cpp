// The periodic timer is a thread timer of the system (SetTimer without a
// window): its ticks arrive on the thread that started it, while that
// thread dispatches its messages. The system procedure receives only the
// timer's identifier, so a small table maps identifiers to procedures.
//
// Only the starting thread can kill such a timer. When the library is
// unloaded from another thread, the timer outlives the module, and the
// system would go on calling a procedure that is no longer mapped. So the
// procedure the system holds is not in this module: it is a small piece of
// code in memory of its own (the relay) that calls into the module through
// a pointer. Stopped from another thread, the pointer is cleared, and at
// the starting thread's next tick the relay kills the timer there and gives
// its own memory back, returning straight into the system's dispatcher.
// The module itself is unloaded as usual.
//
// Where the system refuses code in memory of our own, the timer calls the
// module directly, and a stop from another thread keeps the module mapped
// for good, as the only safe course left.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <new>

#include "platform/platform.h"

namespace ormix {
namespace platform {
namespace {

constexpr size_t kMaxTimers = 16;
constexpr UINT kPeriodMs = 1000;

// What the relay reads and writes, in the page after its code.
struct RelayData {
    std::atomic<TIMERPROC> target;  // the module's procedure; null once stopped
    std::atomic<int64_t> inside;    // relay calls into the module under way
    std::atomic<int32_t> released;  // the stopping thread no longer touches this
    int32_t padding;
    void *killTimer;
    void *deleteFunctionTable;
    void *virtualFree;
    RUNTIME_FUNCTION function;  // the relay's unwind entry, for exceptions passing it
    uint8_t unwind[8];
};

struct Relay {
    uint8_t *base;  // code page, then the data page
    RelayData *data;
};

struct TimerEntry {
    UINT_PTR identifier;  // 0: free
    TimerProcedure tick;  // null once stopped
    DWORD owner;          // the thread that started it
    HANDLE ownerHandle;   // to learn whether that thread still runs
    Relay relay;          // base null: the timer calls the module directly
    std::atomic<bool> stopping;
    // Stopped from another thread without a relay: the owning thread kills
    // it at its next tick, and the module stays mapped.
    bool orphaned;
};

SRWLOCK gTimersLock = SRWLOCK_INIT;
TimerEntry gTimers[kMaxTimers];

void ClearEntry(TimerEntry &entry) {
    if (entry.ownerHandle != nullptr) CloseHandle(entry.ownerHandle);
    entry.identifier = 0;
    entry.tick = nullptr;
    entry.owner = 0;
    entry.ownerHandle = nullptr;
    entry.relay = Relay{nullptr, nullptr};
    entry.stopping.store(false);
    entry.orphaned = false;
}

// ------------------------------------------------------------------ relay
// Machine code, x64, for the system's timer procedure (hwnd in rcx, message
// in edx, identifier in r8, time in r9d):
//
//         sub  rsp, 40                 ; shadow space, stack aligned
//         mov  rax, [target]
//         test rax, rax
//         jz   dead
//         lock inc qword [inside]
//         mov  rax, [target]           ; again: a stop may have come between
//         test rax, rax
//         jz   leave
//         call rax                     ; the module's procedure, same arguments
// leave:  lock dec qword [inside]
//         add  rsp, 40
//         ret
// dead:   mov  eax, [released]         ; the stopping thread may still look
//         test eax, eax
//         jnz  go
//         pause
//         jmp  dead
// go:     xor  ecx, ecx
//         mov  rdx, r8
//         call [killTimer]             ; KillTimer(null, identifier), here
//         lea  rcx, [function]
//         call [deleteFunctionTable]
//         lea  rcx, [base]
//         xor  edx, edx
//         mov  r8d, MEM_RELEASE
//         add  rsp, 40
//         jmp  [virtualFree]           ; returns to the dispatcher
struct CodeWriter {
    uint8_t *code;
    size_t size;
    size_t dataOffset;  // where RelayData starts, from the code's start

    void Bytes(std::initializer_list<uint8_t> bytes) {
        for (uint8_t byte : bytes) code[size++] = byte;
    }
    // A rip-relative displacement ending the instruction, to `target`
    // (an offset from the code's start).
    void Displacement(size_t target) {
        int32_t value =
            static_cast<int32_t>(static_cast<int64_t>(target) - static_cast<int64_t>(size + 4));
        std::memcpy(code + size, &value, 4);
        size += 4;
    }
    void Data(size_t field) { Displacement(dataOffset + field); }
    // Short jump displacement at `at` (the byte after the opcode) to here.
    void PatchShort(size_t at) { code[at] = static_cast<uint8_t>(size - (at + 1)); }
};

size_t WriteRelay(uint8_t *code, size_t dataOffset) {
    CodeWriter w{code, 0, dataOffset};
    w.Bytes({0x48, 0x83, 0xEC, 0x28});  // sub rsp, 40: the whole prolog
    w.Bytes({0x48, 0x8B, 0x05});        // mov rax, [target]
    w.Data(offsetof(RelayData, target));
    w.Bytes({0x48, 0x85, 0xC0, 0x74, 0x00});  // test rax, rax; jz dead
    size_t toDead = w.size - 1;
    w.Bytes({0xF0, 0x48, 0xFF, 0x05});  // lock inc qword [inside]
    w.Data(offsetof(RelayData, inside));
    w.Bytes({0x48, 0x8B, 0x05});  // mov rax, [target]
    w.Data(offsetof(RelayData, target));
    w.Bytes({0x48, 0x85, 0xC0, 0x74, 0x02});  // test rax, rax; jz leave
    w.Bytes({0xFF, 0xD0});                    // call rax
    w.Bytes({0xF0, 0x48, 0xFF, 0x0D});        // leave: lock dec qword [inside]
    w.Data(offsetof(RelayData, inside));
    w.Bytes({0x48, 0x83, 0xC4, 0x28, 0xC3});  // add rsp, 40; ret
    w.PatchShort(toDead);
    size_t dead = w.size;
    w.Bytes({0x8B, 0x05});  // dead: mov eax, [released]
    w.Data(offsetof(RelayData, released));
    w.Bytes({0x85, 0xC0, 0x75, 0x04, 0xF3, 0x90, 0xEB});  // test; jnz go; pause; jmp dead
    w.Bytes({static_cast<uint8_t>(dead - (w.size + 1))});
    w.Bytes({0x31, 0xC9, 0x4C, 0x89, 0xC2});  // go: xor ecx, ecx; mov rdx, r8
    w.Bytes({0xFF, 0x15});                    // call [killTimer]
    w.Data(offsetof(RelayData, killTimer));
    w.Bytes({0x48, 0x8D, 0x0D});  // lea rcx, [function]
    w.Data(offsetof(RelayData, function));
    w.Bytes({0xFF, 0x15});  // call [deleteFunctionTable]
    w.Data(offsetof(RelayData, deleteFunctionTable));
    w.Bytes({0x48, 0x8D, 0x0D});  // lea rcx, [base]
    w.Displacement(0);
    w.Bytes({0x31, 0xD2, 0x41, 0xB8, 0x00, 0x80, 0x00, 0x00});  // xor edx; mov r8d, 0x8000
    w.Bytes({0x48, 0x83, 0xC4, 0x28, 0xFF, 0x25});              // add rsp, 40; jmp [virtualFree]
    w.Data(offsetof(RelayData, virtualFree));
    static_assert(MEM_RELEASE == 0x8000, "the relay's release flag");
    return w.size;
}

// A relay calling `target`, or one with a null base when the system refuses.
Relay MakeRelay(TIMERPROC target) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    size_t page = system.dwPageSize;
    uint8_t *base = static_cast<uint8_t *>(
        VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (base == nullptr) return Relay{nullptr, nullptr};
    RelayData *data = new (base + page) RelayData{};
    size_t size = WriteRelay(base, page);
    data->target.store(target);
    data->killTimer = reinterpret_cast<void *>(&KillTimer);
    data->deleteFunctionTable = reinterpret_cast<void *>(&RtlDeleteFunctionTable);
    data->virtualFree = reinterpret_cast<void *>(&VirtualFree);
    // Unwind data: version 1, a prolog of 4 bytes, one code: at offset 4,
    // a small allocation of 4 * 8 + 8 = 40 bytes.
    const uint8_t unwind[8] = {0x01, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00};
    std::memcpy(data->unwind, unwind, sizeof unwind);
    data->function.BeginAddress = 0;
    data->function.EndAddress = static_cast<DWORD>(size);
    data->function.UnwindData = static_cast<DWORD>(page + offsetof(RelayData, unwind));
    DWORD previous = 0;
    if (!VirtualProtect(base, page, PAGE_EXECUTE_READ, &previous) ||
        !RtlAddFunctionTable(&data->function, 1, reinterpret_cast<DWORD64>(base))) {
        VirtualFree(base, 0, MEM_RELEASE);
        return Relay{nullptr, nullptr};
    }
    FlushInstructionCache(GetCurrentProcess(), base, size);
    return Relay{base, data};
}

// Only where no relay call can come any more.
void FreeRelay(const Relay &relay) {
    RtlDeleteFunctionTable(&relay.data->function);
    VirtualFree(relay.base, 0, MEM_RELEASE);
}

// ------------------------------------------------------------- procedure

// The entry of a running timer, or null for a stopped one (an orphaned
// entry is killed here, on its own thread).
TimerEntry *EntryOf(UINT_PTR identifier, TimerProcedure *tick) {
    TimerEntry *found = nullptr;
    AcquireSRWLockExclusive(&gTimersLock);
    for (TimerEntry &entry : gTimers) {
        if (entry.identifier != identifier || entry.owner != GetCurrentThreadId()) continue;
        if (entry.orphaned) {
            KillTimer(nullptr, identifier);
            ClearEntry(entry);
        } else if (entry.tick != nullptr && !entry.stopping.load()) {
            found = &entry;
            *tick = entry.tick;
        }
    }
    ReleaseSRWLockExclusive(&gTimersLock);
    return found;
}

VOID CALLBACK OnTimer(HWND, UINT, UINT_PTR identifier, DWORD) {
    TimerProcedure tick = nullptr;
    TimerEntry *entry = EntryOf(identifier, &tick);
    if (entry == nullptr) return;
    // Messages dispatched while this thread holds the gate (inside a protocol
    // library, say) must not wait for the gate: that tick is skipped.
    if (GateHeldByThisThread()) return;
    // An unload from another thread stops the timer with the gate held and
    // waits for this call to leave: the gate is waited for with a stop check.
    while (!GateTryAcquire()) {
        if (entry->stopping.load()) return;
        Sleep(1);
    }
    tick();
    GateRelease();
}

// Waits until no relay call is inside the module; such a call sees the stop
// at once and leaves.
void WaitForRelayCalls(const Relay &relay) {
    while (relay.data->inside.load() != 0) Sleep(1);
}

}  // namespace

uintptr_t StartPeriodicTimer(TimerProcedure tick) {
    if (tick == nullptr) return 0;
    AcquireSRWLockExclusive(&gTimersLock);
    TimerEntry *free = nullptr;
    for (TimerEntry &entry : gTimers) {
        if (entry.identifier == 0) {
            free = &entry;
            break;
        }
    }
    UINT_PTR identifier = 0;
    if (free != nullptr) {
        Relay relay = MakeRelay(OnTimer);
        TIMERPROC procedure =
            relay.base != nullptr ? reinterpret_cast<TIMERPROC>(relay.base) : OnTimer;
        // No tick can arrive before the entry is filled: ticks come only while
        // this thread dispatches messages.
        identifier = SetTimer(nullptr, 0, kPeriodMs, procedure);
        if (identifier != 0) {
            HANDLE self = nullptr;
            DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                            SYNCHRONIZE, FALSE, 0);
            free->identifier = identifier;
            free->tick = tick;
            free->owner = GetCurrentThreadId();
            free->ownerHandle = self;
            free->relay = relay;
            free->stopping.store(false);
            free->orphaned = false;
        } else if (relay.base != nullptr) {
            FreeRelay(relay);
        }
    }
    ReleaseSRWLockExclusive(&gTimersLock);
    return identifier;
}

bool StopPeriodicTimer(uintptr_t timer) {
    if (timer == 0) return false;
    AcquireSRWLockExclusive(&gTimersLock);
    TimerEntry *found = nullptr;
    for (TimerEntry &entry : gTimers) {
        if (entry.identifier == timer && entry.tick != nullptr && !entry.stopping.load())
            found = &entry;
    }
    if (found == nullptr) {
        ReleaseSRWLockExclusive(&gTimersLock);
        return false;
    }
    // Never waits for the system: KillTimer only removes the timer from the
    // queue, and only the starting thread may do it.
    if (found->owner == GetCurrentThreadId()) {
        bool killed = KillTimer(nullptr, timer) != 0;
        if (killed) {
            if (found->relay.base != nullptr) FreeRelay(found->relay);
            ClearEntry(*found);
        }
        ReleaseSRWLockExclusive(&gTimersLock);
        return killed;
    }
    found->stopping.store(true);
    Relay relay = found->relay;
    if (relay.base == nullptr) {
        // Later ticks must do nothing, and the code they run must stay
        // mapped, so this module is pinned.
        found->tick = nullptr;
        found->orphaned = true;
        HMODULE self = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCSTR>(&OnTimer), &self);
        ReleaseSRWLockExclusive(&gTimersLock);
        return false;
    }
    relay.data->target.store(nullptr);
    bool ownerGone = found->ownerHandle == nullptr ||
                     WaitForSingleObject(found->ownerHandle, 0) == WAIT_OBJECT_0;
    ReleaseSRWLockExclusive(&gTimersLock);
    // A tick already in the module sees the stop and leaves without the
    // gate; none enters after this.
    WaitForRelayCalls(relay);
    AcquireSRWLockExclusive(&gTimersLock);
    ClearEntry(*found);
    ReleaseSRWLockExclusive(&gTimersLock);
    if (ownerGone) {
        // The timer went with its thread: nothing will call the relay.
        FreeRelay(relay);
    } else {
        // The starting thread's next tick kills the timer there and frees
        // the relay, once this thread no longer looks at it.
        relay.data->released.store(1);
    }
    return true;
}

// ------------------------------------------------ the thread's messages
// Thread timers without a window deliver their ticks through the message
// loop of the thread that started them.

void DispatchThreadMessages(uint32_t milliseconds) {
    ULONGLONG end = GetTickCount64() + milliseconds;
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        ULONGLONG now = GetTickCount64();
        if (now >= end) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    }
}

bool TimerTicksNeedDispatch() {
    return true;
}

}  // namespace platform
}  // namespace ormix
