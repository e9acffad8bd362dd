// The call log's file. A new file gets an access list that admits its
// owner alone; a name that is a reparse point (a symbolic link, a
// junction) is opened as the link itself and then refused, never followed;
// only a disk file is kept. Opened with every sharing right, so that other
// processes logging to the same file can append and rotate it too.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

namespace ormix {
namespace platform {

namespace {

HANDLE HandleOf(uintptr_t file) {
    return reinterpret_cast<HANDLE>(file);
}

// An access list granting every file right to the process's user and no one
// else, with the inherited entries cut off. False when it cannot be built;
// the file is then created with the directory's defaults.
struct OwnerOnly {
    SECURITY_DESCRIPTOR descriptor;
    alignas(8) unsigned char user[256];
    alignas(8) unsigned char acl[512];
};

bool BuildOwnerOnly(OwnerOnly *owner) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    bool ok = GetTokenInformation(token, TokenUser, owner->user, sizeof owner->user, &size) != 0;
    CloseHandle(token);
    if (!ok) return false;
    PSID sid = reinterpret_cast<TOKEN_USER *>(owner->user)->User.Sid;
    DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid) - sizeof(DWORD);
    if (aclSize > sizeof owner->acl) return false;
    PACL acl = reinterpret_cast<PACL>(owner->acl);
    return InitializeAcl(acl, aclSize, ACL_REVISION) &&
           AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
           InitializeSecurityDescriptor(&owner->descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&owner->descriptor, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(&owner->descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

bool Identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION *info) {
    return GetFileInformationByHandle(handle, info) != 0;
}

}  // namespace

uintptr_t OpenLogFile(const char *path) {
    if (path == nullptr || path[0] == '\0') return 0;
    OwnerOnly owner;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
    if (BuildOwnerOnly(&owner)) attributes.lpSecurityDescriptor = &owner.descriptor;
    HANDLE handle =
        // Reading is asked only so that the file can be locked for a write.
        CreateFileA(path, FILE_APPEND_DATA | GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !Identity(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(handle);
        return 0;
    }
    return reinterpret_cast<uintptr_t>(handle);
}

bool WriteLogFile(uintptr_t file, const void *bytes, size_t length) {
    // Appends of other processes logging to the same file must not land
    // inside these lines: not every implementation makes an append one step,
    // so the whole file is locked for the write.
    OVERLAPPED whole = {};
    bool locked =
        LockFileEx(HandleOf(file), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
    const char *at = static_cast<const char *>(bytes);
    bool ok = true;
    while (ok && length > 0) {
        DWORD chunk = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
        DWORD written = 0;
        ok = WriteFile(HandleOf(file), at, chunk, &written, nullptr) && written != 0;
        at += written;
        length -= written;
    }
    if (locked) UnlockFileEx(HandleOf(file), 0, MAXDWORD, MAXDWORD, &whole);
    return ok;
}

uint64_t LogFileSize(uintptr_t file) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(HandleOf(file), &size)) return 0;
    return static_cast<uint64_t>(size.QuadPart);
}

bool LogFileIsAt(uintptr_t file, const char *path) {
    HANDLE named = CreateFileA(path, FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION open, found;
    bool same = Identity(HandleOf(file), &open) && Identity(named, &found) &&
                open.dwVolumeSerialNumber == found.dwVolumeSerialNumber &&
                open.nFileIndexHigh == found.nFileIndexHigh &&
                open.nFileIndexLow == found.nFileIndexLow;
    CloseHandle(named);
    return same;
}

void CloseLogFile(uintptr_t file) {
    if (file != 0) CloseHandle(HandleOf(file));
}

bool RenameLogFile(const char *path, const char *rotatedPath) {
    return MoveFileExA(path, rotatedPath, MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace platform
}  // namespace ormix
