// Named pipes for the service (\\.\pipe\NAME). The service's instances are
// overlapped, so that StopListening and ShutdownConnection can end a wait
// from another thread; the first instance is created first-instance only,
// and remote clients are refused. Every instance carries one access list:
// the service's own user, the system and, when one is named, a group; the
// peer of each connection is checked against the same three.
#include "platform/endpoint.h"

#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace ormix {
namespace platform {

namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;
// How long a client waits for a free instance of a pipe that exists.
constexpr uint64_t kBusyPipeWaitMicroseconds = 5 * 1000 * 1000;

// What a client may do with the pipe: read and write, but not create an
// instance of it (FILE_CREATE_PIPE_INSTANCE is FILE_APPEND_DATA), so that
// nobody but the service's user can put up an instance for clients to find.
constexpr DWORD kClientAccess = FILE_GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES;

// Who may connect, for every instance and for PeerAllowed (one listener a
// process, as the posix side keeps its group).
struct Admitted {
    alignas(DWORD) BYTE user[SECURITY_MAX_SID_SIZE];
    alignas(DWORD) BYTE system[SECURITY_MAX_SID_SIZE];
    alignas(DWORD) BYTE group[SECURITY_MAX_SID_SIZE];
    bool hasGroup;
    alignas(DWORD) BYTE acl[sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;
};
Admitted g_admitted;

struct Listener {
    char address[MAX_PATH];
    HANDLE pending;  // the instance the next client connects to
    HANDLE stop;     // set by StopListening
};

HANDLE NewInstance(const char *address, bool first) {
    DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    if (first) open |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    return CreateNamedPipeA(
        address, open, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, &g_admitted.attributes);
}

// The user of the process's own token, into `sid`.
bool OwnUser(BYTE *sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    alignas(DWORD) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    const bool got =
        GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        CopySid(SECURITY_MAX_SID_SIZE, sid, reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid);
    CloseHandle(token);
    return got;
}

// Fills g_admitted for `group` (null or empty: none); false with the
// reason when the group is unknown or the access list cannot be made.
bool Admit(const char *group, char *reason, size_t capacity) {
    Admitted &a = g_admitted;
    a.hasGroup = group != nullptr && group[0] != '\0';
    DWORD systemSize = sizeof a.system;
    if (!OwnUser(a.user) ||
        !CreateWellKnownSid(WinLocalSystemSid, nullptr, a.system, &systemSize)) {
        std::snprintf(reason, capacity, "cannot name the service's user: error %lu",
                      static_cast<unsigned long>(GetLastError()));
        return false;
    }
    if (a.hasGroup) {
        DWORD size = sizeof a.group;
        char domain[256];
        DWORD domainSize = sizeof domain;
        SID_NAME_USE use;
        if (!LookupAccountNameA(nullptr, group, a.group, &size, domain, &domainSize, &use) ||
            (use != SidTypeGroup && use != SidTypeAlias && use != SidTypeWellKnownGroup)) {
            std::snprintf(reason, capacity, "no group named %s", group);
            return false;
        }
    }
    ACL *acl = reinterpret_cast<ACL *>(a.acl);
    bool made = InitializeAcl(acl, sizeof a.acl, ACL_REVISION) &&
                AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, a.user);
    // A service that runs as the system has one entry for it.
    if (made && !EqualSid(a.user, a.system))
        made = AddAccessAllowedAce(acl, ACL_REVISION, kClientAccess, a.system);
    if (made && a.hasGroup) made = AddAccessAllowedAce(acl, ACL_REVISION, kClientAccess, a.group);
    made = made && InitializeSecurityDescriptor(&a.descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&a.descriptor, TRUE, acl, FALSE);
    if (!made) {
        std::snprintf(reason, capacity, "cannot make the pipe's access list: error %lu",
                      static_cast<unsigned long>(GetLastError()));
        return false;
    }
    a.attributes = {sizeof a.attributes, &a.descriptor, FALSE};
    return true;
}

// Waits for an overlapped operation started on `handle`, up to `deadline`
// (a MonotonicMicroseconds value, 0: none); past it the operation is
// cancelled.
Transfer Finish(HANDLE handle, BOOL started, OVERLAPPED *overlapped, DWORD *done,
                uint64_t deadline) {
    if (!started && GetLastError() != ERROR_IO_PENDING) return Transfer::kEnded;
    if (deadline != 0) {
        const uint64_t now = MonotonicMicroseconds();
        const uint64_t left = now >= deadline ? 0 : (deadline - now + 999) / 1000;
        const DWORD wait = left > 0x7FFFFFFF ? 0x7FFFFFFF : DWORD(left);
        if (WaitForSingleObject(overlapped->hEvent, wait) == WAIT_TIMEOUT) {
            CancelIoEx(handle, overlapped);
            GetOverlappedResult(handle, overlapped, done, TRUE);
            return Transfer::kLate;
        }
    }
    return GetOverlappedResult(handle, overlapped, done, TRUE) != 0 ? Transfer::kDone
                                                                    : Transfer::kEnded;
}

HANDLE g_stopEvent = nullptr;
const char *volatile g_stopName = "Ctrl+C";

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT: g_stopName = "Ctrl+C"; break;
        case CTRL_BREAK_EVENT: g_stopName = "Ctrl+Break"; break;
        default: g_stopName = "console closed"; break;
    }
    SetEvent(g_stopEvent);
    return TRUE;
}

}  // namespace

intptr_t ListenAt(const char *address, const char *group, char *reason, size_t reasonCapacity) {
    char why[256] = "";
    if (!Admit(group, why, sizeof why)) {
        if (reason != nullptr)
            std::snprintf(reason, reasonCapacity, "cannot listen at %s: %s", address, why);
        return kNoConnection;
    }
    Listener *listener = static_cast<Listener *>(HeapAlloc(GetProcessHeap(), 0, sizeof(Listener)));
    if (listener == nullptr || std::strlen(address) >= sizeof listener->address) {
        if (reason != nullptr)
            std::snprintf(reason, reasonCapacity, "cannot use the address %s", address);
        if (listener != nullptr) HeapFree(GetProcessHeap(), 0, listener);
        return kNoConnection;
    }
    std::strcpy(listener->address, address);
    listener->pending = NewInstance(address, true);
    listener->stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (listener->pending == INVALID_HANDLE_VALUE || listener->stop == nullptr) {
        if (reason != nullptr)
            std::snprintf(reason, reasonCapacity,
                          "cannot listen at %s: error %lu (another service may own the name)",
                          address, static_cast<unsigned long>(GetLastError()));
        if (listener->pending != INVALID_HANDLE_VALUE) CloseHandle(listener->pending);
        if (listener->stop != nullptr) CloseHandle(listener->stop);
        HeapFree(GetProcessHeap(), 0, listener);
        return kNoConnection;
    }
    return reinterpret_cast<intptr_t>(listener);
}

intptr_t AcceptConnection(intptr_t handle) {
    Listener *listener = reinterpret_cast<Listener *>(handle);
    for (;;) {
        if (WaitForSingleObject(listener->stop, 0) == WAIT_OBJECT_0) return kNoConnection;
        OVERLAPPED overlapped = {};
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (overlapped.hEvent == nullptr) return kNoConnection;
        BOOL connected = ConnectNamedPipe(listener->pending, &overlapped);
        DWORD error = connected ? ERROR_PIPE_CONNECTED : GetLastError();
        if (error == ERROR_IO_PENDING) {
            HANDLE waits[] = {overlapped.hEvent, listener->stop};
            DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            DWORD done = 0;
            if (which != WAIT_OBJECT_0) {
                CancelIoEx(listener->pending, &overlapped);
                GetOverlappedResult(listener->pending, &overlapped, &done, TRUE);
                CloseHandle(overlapped.hEvent);
                return kNoConnection;
            }
            error = GetOverlappedResult(listener->pending, &overlapped, &done, FALSE)
                        ? ERROR_PIPE_CONNECTED
                        : GetLastError();
        }
        CloseHandle(overlapped.hEvent);
        HANDLE client = listener->pending;
        listener->pending = NewInstance(listener->address, false);
        if (error == ERROR_PIPE_CONNECTED) return reinterpret_cast<intptr_t>(client);
        // A client that went away before it was taken in.
        CloseHandle(client);
        if (listener->pending == INVALID_HANDLE_VALUE) return kNoConnection;
    }
}

void StopListening(intptr_t handle, const char *) {
    Listener *listener = reinterpret_cast<Listener *>(handle);
    SetEvent(listener->stop);
}

bool PeerAllowed(intptr_t connection, char *who, size_t whoCapacity) {
    HANDLE pipe = reinterpret_cast<HANDLE>(connection);
    ULONG process = 0;
    GetNamedPipeClientProcessId(pipe, &process);
    // The identity is the one the client opened the pipe with, taken by
    // impersonating it for a moment; a client that would not be known
    // (an anonymous impersonation level) has none to show and is refused.
    HANDLE token = nullptr;
    if (ImpersonateNamedPipeClient(pipe)) {
        if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) token = nullptr;
        RevertToSelf();
    }
    alignas(DWORD) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (token == nullptr || !GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
        if (token != nullptr) CloseHandle(token);
        std::snprintf(who, whoCapacity, "a peer the system cannot name, process %lu",
                      static_cast<unsigned long>(process));
        return false;
    }
    PSID user = reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid;
    char *text = nullptr;
    char name[256] = "?", domain[256] = "";
    DWORD nameSize = sizeof name, domainSize = sizeof domain;
    SID_NAME_USE use;
    if (!LookupAccountSidA(nullptr, user, name, &nameSize, domain, &domainSize, &use))
        std::strcpy(name, "?");
    ConvertSidToStringSidA(user, &text);
    std::snprintf(who, whoCapacity, "user %s (%s%s%s), process %lu", text != nullptr ? text : "?",
                  domain, domain[0] != '\0' ? "\\" : "", name, static_cast<unsigned long>(process));
    if (text != nullptr) LocalFree(text);
    BOOL member = FALSE;
    const bool allowed =
        EqualSid(user, g_admitted.user) || EqualSid(user, g_admitted.system) ||
        (g_admitted.hasGroup && CheckTokenMembership(token, g_admitted.group, &member) && member);
    CloseHandle(token);
    return allowed;
}

void IdentifyPeer(intptr_t connection, PeerIdentity *peer) {
    std::memset(peer, 0, sizeof *peer);
    peer->user = kUnknownPeerUser;
    ULONG process = 0;
    if (!GetNamedPipeClientProcessId(reinterpret_cast<HANDLE>(connection), &process)) return;
    peer->process = process;
    // The image name and the user, where the service is let see them.
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (handle == nullptr) return;
    char image[MAX_PATH];
    DWORD size = sizeof image;
    if (QueryFullProcessImageNameA(handle, 0, image, &size)) {
        const char *name = image;
        for (const char *at = image; *at != '\0'; ++at)
            if (*at == '\\' || *at == '/') name = at + 1;
        std::snprintf(peer->program, sizeof peer->program, "%s", name);
    }
    HANDLE token = nullptr;
    if (OpenProcessToken(handle, TOKEN_QUERY, &token)) {
        union {
            TOKEN_USER user;
            char bytes[256];
        } owner;
        DWORD needed = 0;
        if (GetTokenInformation(token, TokenUser, &owner, sizeof owner, &needed)) {
            char name[64], domain[64];
            DWORD nameSize = sizeof name, domainSize = sizeof domain;
            SID_NAME_USE use;
            if (LookupAccountSidA(nullptr, owner.user.User.Sid, name, &nameSize, domain,
                                  &domainSize, &use))
                std::snprintf(peer->userName, sizeof peer->userName, "%s", name);
        }
        CloseHandle(token);
    }
    CloseHandle(handle);
}

intptr_t ConnectTo(const char *address) {
    // Between two clients taken in, every instance may be busy for a moment:
    // that is a service that answers, so it is waited for, for a bounded
    // time (a name that no instance holds fails at once). The wait is
    // counted on the clock, not in attempts: a system may answer
    // WaitNamedPipe at once, and many clients starting together then need
    // more than a few tries.
    const uint64_t deadline = MonotonicMicroseconds() + kBusyPipeWaitMicroseconds;
    for (;;) {
        HANDLE pipe = CreateFileA(address, kClientAccess, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) return reinterpret_cast<intptr_t>(pipe);
        if (GetLastError() != ERROR_PIPE_BUSY) return kNoConnection;
        if (MonotonicMicroseconds() >= deadline) return kNoConnection;
        const uint64_t before = MonotonicMicroseconds();
        if (!WaitNamedPipeA(address, 100) && GetLastError() != ERROR_SEM_TIMEOUT)
            return kNoConnection;
        // An answer that came at once, though no instance is free yet.
        if (MonotonicMicroseconds() - before < 1000) Sleep(5);
    }
}

Transfer SendPiecesBy(intptr_t connection, const Piece *pieces, size_t count, uint64_t deadline) {
    HANDLE pipe = reinterpret_cast<HANDLE>(connection);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (overlapped.hEvent == nullptr) return Transfer::kEnded;
    Transfer outcome = Transfer::kDone;
    for (size_t i = 0; outcome == Transfer::kDone && i < count; ++i) {
        const char *at = static_cast<const char *>(pieces[i].bytes);
        size_t left = pieces[i].length;
        while (outcome == Transfer::kDone && left > 0) {
            DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
            DWORD done = 0;
            ResetEvent(overlapped.hEvent);
            outcome = Finish(pipe, WriteFile(pipe, at, chunk, nullptr, &overlapped), &overlapped,
                             &done, deadline);
            if (outcome == Transfer::kDone && done == 0) outcome = Transfer::kEnded;
            at += done;
            left -= done;
        }
    }
    CloseHandle(overlapped.hEvent);
    return outcome;
}

Transfer ReceiveBy(intptr_t connection, void *bytes, size_t length, uint64_t deadline) {
    HANDLE pipe = reinterpret_cast<HANDLE>(connection);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (overlapped.hEvent == nullptr) return Transfer::kEnded;
    char *at = static_cast<char *>(bytes);
    Transfer outcome = Transfer::kDone;
    while (outcome == Transfer::kDone && length > 0) {
        DWORD chunk = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
        DWORD done = 0;
        ResetEvent(overlapped.hEvent);
        outcome = Finish(pipe, ReadFile(pipe, at, chunk, nullptr, &overlapped), &overlapped, &done,
                         deadline);
        if (outcome == Transfer::kDone && done == 0) outcome = Transfer::kEnded;
        at += done;
        length -= done;
    }
    CloseHandle(overlapped.hEvent);
    return outcome;
}

void ShutdownConnection(intptr_t connection) {
    HANDLE pipe = reinterpret_cast<HANDLE>(connection);
    // Ends the read under way, and every later one: the client sees the
    // pipe broken.
    DisconnectNamedPipe(pipe);
    CancelIoEx(pipe, nullptr);
}

void CloseConnection(intptr_t connection) {
    if (connection == kNoConnection) return;
    CloseHandle(reinterpret_cast<HANDLE>(connection));
}

// Reserved areas: address space only, but for the first bytes that are
// received into them (the system writes those, and it takes no fault) and a
// first stretch that a protocol library may hand to a system read of its
// own. Every other page is given memory when it is first touched: the fault
// it raises is taken by a handler that answers only for these areas, gives
// memory to the stretch around the page and lets the access go on; a fault
// anywhere else goes on to the process's other handlers untouched.
namespace {

constexpr size_t kStretch = 64 * 1024;  // memory given at once (a multiple of any page)

struct ReservedSlot {
    std::atomic<uintptr_t> base;  // 0: a free slot
    size_t length;
    std::atomic<size_t> touched;  // end of the last stretch given memory
};
constexpr size_t kReservedSlots = 256;
ReservedSlot g_reserved[kReservedSlots];
std::atomic<bool> g_handlerInstalled{false};

size_t RoundUp(size_t bytes, size_t unit) {
    return (bytes + unit - 1) / unit * unit;
}

ReservedSlot *SlotOf(uintptr_t at) {
    for (ReservedSlot &slot : g_reserved) {
        const uintptr_t base = slot.base.load(std::memory_order_acquire);
        // 1: a slot being filled in, whose length is not yet its own.
        if (base > 1 && at >= base && at - base < slot.length) return &slot;
    }
    return nullptr;
}

LONG CALLBACK OnReservedAccess(EXCEPTION_POINTERS *pointers) {
    const EXCEPTION_RECORD *record = pointers->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const uintptr_t at = static_cast<uintptr_t>(record->ExceptionInformation[1]);
    ReservedSlot *slot = SlotOf(at);
    if (slot == nullptr) return EXCEPTION_CONTINUE_SEARCH;
    const uintptr_t base = slot->base.load(std::memory_order_acquire);
    const size_t first = (at - base) / kStretch * kStretch;
    const size_t end = first + kStretch < slot->length ? first + kStretch : slot->length;
    if (VirtualAlloc(reinterpret_cast<void *>(base + first), end - first, MEM_COMMIT,
                     PAGE_READWRITE) == nullptr)
        return EXCEPTION_CONTINUE_SEARCH;  // no memory left: the fault stands
    size_t seen = slot->touched.load(std::memory_order_relaxed);
    while (seen < end && !slot->touched.compare_exchange_weak(seen, end)) {
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void *ReserveArea(size_t length, size_t filled) {
    if (length == 0) length = 1;
    if (!g_handlerInstalled.exchange(true)) AddVectoredExceptionHandler(1, OnReservedAccess);
    ReservedSlot *free = nullptr;
    for (ReservedSlot &slot : g_reserved) {
        uintptr_t empty = 0;
        // 1 holds the slot while it is filled in.
        if (slot.base.compare_exchange_strong(empty, 1, std::memory_order_acquire)) {
            free = &slot;
            break;
        }
    }
    // With every slot taken, the area is given all its memory at once.
    if (free == nullptr)
        return VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    char *area = static_cast<char *>(VirtualAlloc(nullptr, length, MEM_RESERVE, PAGE_NOACCESS));
    size_t given = RoundUp(filled > kStretch ? filled : kStretch, kStretch);
    if (given > length) given = length;
    if (area == nullptr || VirtualAlloc(area, given, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        if (area != nullptr) VirtualFree(area, 0, MEM_RELEASE);
        free->base.store(0, std::memory_order_release);
        return nullptr;
    }
    free->length = length;
    free->touched.store(given, std::memory_order_relaxed);
    free->base.store(reinterpret_cast<uintptr_t>(area), std::memory_order_release);
    return area;
}

void ReleaseArea(void *area, size_t) {
    if (area == nullptr) return;
    if (ReservedSlot *slot = SlotOf(reinterpret_cast<uintptr_t>(area)))
        slot->base.store(0, std::memory_order_release);
    VirtualFree(area, 0, MEM_RELEASE);
}

size_t TouchedExtent(const void *area, size_t length) {
    const ReservedSlot *slot = SlotOf(reinterpret_cast<uintptr_t>(area));
    if (slot == nullptr) return length;
    const size_t touched = slot->touched.load(std::memory_order_acquire);
    return touched < length ? touched : length;
}

void PrepareStopRequests() {
    g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// The thread that initialised the manager waits here: it runs the trace
// timer's ticks (Windows delivers them as its messages) while it waits.
const char *WaitForStopRequest() {
    for (;;) {
        DWORD woken = MsgWaitForMultipleObjects(1, &g_stopEvent, FALSE, INFINITE, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) return g_stopName;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

void RequestStop(const char *reason) {
    g_stopName = reason;
    SetEvent(g_stopEvent);
}

}  // namespace platform
}  // namespace ormix
