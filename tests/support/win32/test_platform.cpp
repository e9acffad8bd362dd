// Platform services of the test suites on Windows.
#define WIN32_LEAN_AND_MEAN
#include "test_platform.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <psapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sandbox/pages.h"

namespace ormix {
namespace platform {

// Not asked of the system here: the tests that ask skip the check.
size_t ResidentTestPages(void *, size_t) {
    return SIZE_MAX;
}

uint64_t PeakResidentBytes() {
    return ProcessPeakResidentBytes(reinterpret_cast<intptr_t>(GetCurrentProcess()));
}

uint64_t ProcessHeldBytes(intptr_t process) {
    // The private memory the system has promised the process, region by
    // region: reserved address space counts for nothing.
    HANDLE handle = reinterpret_cast<HANDLE>(process);
    // The walk starts at address zero and goes from region to region until the query fails past
    // the last one. If the first query fails, the result is 0.
    uint64_t committed = 0;
    const char *at = nullptr;
    MEMORY_BASIC_INFORMATION region;
    while (VirtualQueryEx(handle, at, &region, sizeof region) == sizeof region) {
        // Loaded images and file views have other types and are not counted.
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            committed += region.RegionSize;
        const char *next = static_cast<const char *>(region.BaseAddress) + region.RegionSize;
        // Ends the walk if the next address wraps round instead of growing.
        if (next <= at) break;
        at = next;
    }
    return committed;
}

uint64_t OwnHeldBytes() {
    return ProcessHeldBytes(reinterpret_cast<intptr_t>(GetCurrentProcess()));
}

uint64_t ProcessPeakResidentBytes(intptr_t process) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(reinterpret_cast<HANDLE>(process), &counters, sizeof counters))
        return 0;
    return counters.PeakWorkingSetSize;
}

void *MapTestFile(const char *path, size_t pages, size_t fileBytes) {
    // With 4096-byte pages, three pages need 12288 bytes; a fileBytes of 12287 gives null before
    // the file is touched.
    const uint64_t bytes = uint64_t(pages) * sandbox::PageSize();
    if (fileBytes < bytes) return nullptr;
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    void *first = nullptr;
    const uint64_t size = fileBytes;
    // A file shorter than the mapping is extended to its size here; a longer one keeps its length.
    // The size is passed as two 32-bit halves, the high one first.
    HANDLE mapping =
        CreateFileMappingA(file, nullptr, PAGE_READWRITE, DWORD(size >> 32), DWORD(size), nullptr);
    if (mapping != nullptr) {
        first = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size_t(bytes));
        CloseHandle(mapping);  // the view keeps the mapping
    }
    CloseHandle(file);
    return first;
}

// The whole view goes at once, so the page count is not needed, but `first` must be the address
// MapTestFile returned.
void UnmapTestFile(void *first, size_t) {
    if (first != nullptr) UnmapViewOfFile(first);
}

void SharedLibraryFileName(const char *baseName, char *out, size_t capacity) {
    if (capacity == 0) return;
    // snprintf returns the length it wanted to write, which reveals a cut name: "ORMIXW64" gives
    // 12 characters and needs a capacity of 13.
    int length = std::snprintf(out, capacity, "%s.dll", baseName);
    if (length < 0 || static_cast<size_t>(length) >= capacity) out[0] = '\0';
}

bool ProcessEndReachesProtocolLibraries() {
    return false;
}

void EndProcess(int code) {
    ExitProcess(static_cast<UINT>(code));
}

bool IsDynamicLibraryLoaded(const char *path) {
    return GetModuleHandleA(path) != nullptr;
}

size_t FreeThreadSlots() {
    // Fewer than this many exist on every version of the system.
    static DWORD taken[4096];
    // Slots are held until the count is complete. Freed one by one, the same slot could be handed
    // out again and the loop would not find the limit.
    size_t count = 0;
    while (count < sizeof taken / sizeof taken[0]) {
        DWORD slot = TlsAlloc();
        if (slot == TLS_OUT_OF_INDEXES) break;
        taken[count++] = slot;
    }
    for (size_t i = 0; i < count; ++i) TlsFree(taken[i]);
    return count;
}

bool MakeFifo(const char *) {
    return false;  // named pipes live outside the file system here
}

bool DropFilePermissionOverride() {
    return true;  // the tests hold no privilege that passes over permissions
}

bool FileOwnerAndMode(const char *, uint32_t *, uint32_t *, uint32_t *) {
    return false;  // permissions are access lists here
}

bool SetFileOwner(const char *, uint32_t, uint32_t) {
    return false;
}

namespace {

constexpr SECURITY_INFORMATION kOwnerGroupAndDacl =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// The file itself, a reparse point not followed, opened for its security.
HANDLE OpenForSecurity(const char *path, DWORD access) {
    // Sharing everything lets the open succeed beside other handles that read, write or delete the
    // file.
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

bool FileAccessList(const char *path, std::string *text, bool *hidden) {
    HANDLE file = OpenForSecurity(path, READ_CONTROL);
    if (file == INVALID_HANDLE_VALUE) return false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    char *sddl = nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    // Each step needs the one before it, and the chain stops at the first failure. The outputs are
    // written only when all three succeed, while the releases below cope with any stopping point.
    bool read = GetSecurityInfo(file, SE_FILE_OBJECT, kOwnerGroupAndDacl, nullptr, nullptr, nullptr,
                                nullptr, &descriptor) == ERROR_SUCCESS &&
                ConvertSecurityDescriptorToStringSecurityDescriptorA(
                    descriptor, SDDL_REVISION_1, kOwnerGroupAndDacl, &sddl, nullptr) &&
                GetFileInformationByHandle(file, &info);
    if (read) {
        *text = sddl;
        *hidden = (info.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    }
    if (sddl != nullptr) LocalFree(sddl);
    if (descriptor != nullptr) LocalFree(descriptor);
    CloseHandle(file);
    return read;
}

bool GiveFileAnAccessListOfItsOwn(const char *path, bool hide) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    // The system puts the SID behind the TOKEN_USER in this same buffer and points into it, so the
    // buffer must outlive the conversion to text.
    alignas(TOKEN_USER) unsigned char user[256];
    DWORD length = 0;
    bool known = GetTokenInformation(token, TokenUser, user, sizeof user, &length) != 0;
    CloseHandle(token);
    char *sid = nullptr;
    if (!known || !ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(user)->User.Sid, &sid))
        return false;
    // P protects the list from inheritance, SY is the system and WD is everyone; the SID in the
    // middle is this account's.
    std::string text = std::string("D:P(A;;FA;;;SY)(A;;FA;;;") + sid + ")(A;;0x1301ff;;;WD)";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(text.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    bool set = false;
    HANDLE file = OpenForSecurity(path, READ_CONTROL | WRITE_DAC);
    if (file != INVALID_HANDLE_VALUE) {
        // SetSecurityInfo receives only the list, not the descriptor's P mark, so the protection
        // is asked for again by flag. `dacl` points into `descriptor`, which is therefore freed
        // only afterwards.
        set = GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) &&
              SetSecurityInfo(file, SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
        CloseHandle(file);
    }
    LocalFree(descriptor);
    // The file is hidden only once the list is set. This replaces the file's other attributes.
    return set && (!hide || SetFileAttributesA(path, FILE_ATTRIBUTE_HIDDEN) != 0);
}

void SetEnvironmentValue(const char *name, const char *value) {
    // This changes the process's environment block, which GetEnvironmentVariable reads; the C
    // runtime's getenv works from its own copy.
    SetEnvironmentVariableA(name, value);
}

void UnsetEnvironmentValue(const char *name) {
    // A null value deletes the variable, whereas an empty string would not be the same request.
    SetEnvironmentVariableA(name, nullptr);
}

void ExecutableDirectory(char *out, size_t capacity) {
    if (capacity == 0) return;
    // Emptied first, so that each early return below leaves the empty string that means failure.
    out[0] = '\0';
    char path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) return;  // failed or cut
    path[length] = '\0';
    char *slash = std::strrchr(path, '\\');
    char *forward = std::strrchr(path, '/');
    // The later of the two kinds of separator ends the directory.
    if (forward != nullptr && (slash == nullptr || forward > slash)) slash = forward;
    if (slash == nullptr) return;
    size_t keep = static_cast<size_t>(slash - path) + 1;  // with the separator
    if (keep >= capacity) return;
    std::memcpy(out, path, keep);
    out[keep] = '\0';
}

namespace {

// Lives on the stack of RunOnAnotherStack, which stays suspended while the fiber uses it.
struct FiberRun {
    void (*body)(void *);
    void *context;
    void *back;
};

void WINAPI FiberEntry(void *parameter) {
    FiberRun *run = static_cast<FiberRun *>(parameter);
    run->body(run->context);
    // Returning from a fiber's function would end the whole thread.
    SwitchToFiber(run->back);  // a fiber must not return
}

}  // namespace

bool RunOnAnotherStack(void (*body)(void *), void *context) {
    // The thread becomes a fiber for the time of the run (one that already
    // is one cannot be arranged here).
    FiberRun run = {body, context, ConvertThreadToFiber(nullptr)};
    if (run.back == nullptr) return false;
    void *fiber = CreateFiber(256 * 1024, FiberEntry, &run);
    if (fiber != nullptr) {
        // Comes back only when FiberEntry switches to run.back, after the body has finished. The
        // fiber is then no longer running and can be deleted; deleting the running one would end
        // the thread.
        SwitchToFiber(fiber);
        DeleteFiber(fiber);
    }
    // Needed even when no fiber could be created: a thread left as a fiber would make the next
    // ConvertThreadToFiber fail.
    ConvertFiberToThread();
    return fiber != nullptr;
}

}  // namespace platform
}  // namespace ormix
