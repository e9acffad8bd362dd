// The call log's file. A new file gets an access list that admits its
// owner alone, and a file found there is kept only when it belongs to the
// process's user and admits no one else; a name that is a reparse point (a
// symbolic link, a junction) is opened as the link itself and then refused,
// never followed; only a disk file is kept. Opened with every sharing right,
// so that other processes logging to the same file can append and rotate it
// too; they take turns through a lock over the whole file.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// After windows.h, which it needs.
#include <aclapi.h>

#include <cstdio>

#include "platform/platform.h"

namespace ormix {
namespace platform {

namespace {

HANDLE HandleOf(uintptr_t file) {
    return reinterpret_cast<HANDLE>(file);
}

// An access list granting every file right to the process's user and no one
// else, with the inherited entries cut off. False when it cannot be built;
// there is then no log.
struct OwnerOnly {
    SECURITY_DESCRIPTOR descriptor;
    alignas(8) unsigned char user[256];
    alignas(8) unsigned char owner[256];
    alignas(8) unsigned char acl[512];
    PSID defaultOwner() const { return reinterpret_cast<const TOKEN_OWNER *>(owner)->Owner; }
};

bool BuildOwnerOnly(OwnerOnly *owner) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    bool ok = GetTokenInformation(token, TokenUser, owner->user, sizeof owner->user, &size) != 0 &&
              GetTokenInformation(token, TokenOwner, owner->owner, sizeof owner->owner, &size) != 0;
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

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return IsWellKnownSid(sid, type) != 0;
}

// The file belongs to the process's user (or to the owner it gives the
// objects it creates: Administrators, for an elevated administrator), and
// its access list lets no one else in but the system and the
// administrators, who may open any file anyway.
bool OwnedAndClosed(HANDLE handle, const OwnerOnly &owner) {
    PSID user = reinterpret_cast<const TOKEN_USER *>(owner.user)->User.Sid;
    PSID fileOwner = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &fileOwner, nullptr,
                        &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool ok = fileOwner != nullptr && acl != nullptr &&
              (EqualSid(fileOwner, user) || EqualSid(fileOwner, owner.defaultOwner()));
    for (DWORD i = 0; ok && i < acl->AceCount; ++i) {
        ACE_HEADER *header = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void **>(&header))) {
            ok = false;
            break;
        }
        if (header->AceType == ACCESS_DENIED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            ok = false;  // a kind of entry this check cannot judge
            break;
        }
        PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE *>(header)->SidStart;
        ok = EqualSid(sid, user) || EqualSid(sid, owner.defaultOwner()) ||
             IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid);
    }
    LocalFree(descriptor);
    return ok;
}

bool Identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION *info) {
    return GetFileInformationByHandle(handle, info) != 0;
}

}  // namespace

uintptr_t OpenLogFile(const char *path) {
    if (path == nullptr || path[0] == '\0') return 0;
    OwnerOnly owner;
    if (!BuildOwnerOnly(&owner)) return 0;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &owner.descriptor, FALSE};
    HANDLE handle =
        // Reading is asked only so that the file can be locked, writing so
        // that a write cut short can be taken back.
        CreateFileA(path, FILE_APPEND_DATA | FILE_WRITE_DATA | GENERIC_READ | READ_CONTROL,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !Identity(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        !OwnedAndClosed(handle, owner)) {
        CloseHandle(handle);
        return 0;
    }
    return reinterpret_cast<uintptr_t>(handle);
}

bool LockLogFile(uintptr_t file) {
    // Another writer holds the lock for one batch at most; a process that
    // hangs while holding it must not hold this one's writer forever.
    for (uint32_t waited = 0; waited <= kLogFileLockWaitMs; ++waited) {
        OVERLAPPED whole = {};
        if (LockFileEx(HandleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                       MAXDWORD, MAXDWORD, &whole)) {
            return true;
        }
        if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING)
            return false;
        Sleep(1);
    }
    return false;
}

void UnlockLogFile(uintptr_t file) {
    OVERLAPPED whole = {};
    UnlockFileEx(HandleOf(file), 0, MAXDWORD, MAXDWORD, &whole);
}

bool WriteLogFile(uintptr_t file, const void *bytes, size_t length) {
    // The lock keeps the other writers out, so the end found here stays the
    // end until these bytes are there.
    LARGE_INTEGER end;
    if (!GetFileSizeEx(HandleOf(file), &end)) return false;
    uint64_t at = static_cast<uint64_t>(end.QuadPart);
    const char *from = static_cast<const char *>(bytes);
    while (length > 0) {
        DWORD chunk = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
        DWORD written = 0;
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        if (!WriteFile(HandleOf(file), from, chunk, &written, &where) || written == 0) {
            // A full disk takes part of the bytes: they are taken back, so
            // that no cut line is left for the next one to be glued to.
            FILE_END_OF_FILE_INFO cut = {};
            cut.EndOfFile = end;
            SetFileInformationByHandle(HandleOf(file), FileEndOfFileInfo, &cut, sizeof cut);
            return false;
        }
        from += written;
        at += written;
        length -= written;
    }
    return true;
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
    if (MoveFileExA(path, rotatedPath, MOVEFILE_REPLACE_EXISTING)) return true;
    // A file that another process still has open cannot be replaced, even
    // with every sharing right given; it can be renamed, though. The old
    // <file>.1 moves aside under a name of its own and is deleted (it goes
    // once the last handle on it is closed).
    DWORD attributes = GetFileAttributesA(rotatedPath);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return false;
    }
    char aside[MAX_PATH + 64];
    int length = std::snprintf(aside, sizeof aside, "%s.%lu.%lu", rotatedPath,
                               GetCurrentProcessId(), GetTickCount());
    if (length < 0 || static_cast<size_t>(length) >= sizeof aside) return false;
    if (!MoveFileExA(rotatedPath, aside, 0)) return false;
    DeleteFileA(aside);
    return MoveFileExA(path, rotatedPath, MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace platform
}  // namespace ormix
