// File checks and the primitives of whole-file replacement.
#define _CRT_RAND_S  // rand_s: the system's random number generator
#include "platform/win32/files.h"

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include <cstring>

#include "platform/file_replacement.h"
#include "platform/platform.h"

namespace ormix {
namespace platform {

namespace detail {

HANDLE OpenRegularFile(const char *path, uint64_t *size) {
    if (path == nullptr || path[0] == '\0') return INVALID_HANDLE_VALUE;
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER length;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !GetFileSizeEx(file, &length) ||
        length.QuadPart < 0) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    *size = static_cast<uint64_t>(length.QuadPart);
    return file;
}

}  // namespace detail

bool CanOpenForReading(const char *path) {
    uint64_t size = 0;
    HANDLE file = detail::OpenRegularFile(path, &size);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

std::FILE *OpenRegularFileForReading(const char *path, uint64_t *size) {
    uint64_t found = 0;
    HANDLE file = detail::OpenRegularFile(path, &found);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE *stream = _fdopen(fd, "rb");
    if (stream == nullptr) {
        _close(fd);
        return nullptr;
    }
    if (size != nullptr) *size = found;
    return stream;
}

bool NamesADevice(const char *path) {
    if (path == nullptr || path[0] == '\0') return false;
    // No access asked: the device's attributes only, nothing read or written.
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool device = GetFileType(file) == FILE_TYPE_CHAR;
    CloseHandle(file);
    return device;
}

bool RemoveFileName(const char *path) {
    // DeleteFile removes a link itself and refuses a directory.
    return path != nullptr && path[0] != '\0' && DeleteFileA(path) != 0;
}

namespace detail {

bool EndsDirectory(char c) {
    return c == '\\' || c == '/' || c == ':';
}

void RandomBytes(unsigned char *out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        unsigned int random = 0;
        // Should the generator fail, the exclusive creation still keeps a
        // planted file or link from being used.
        if (rand_s(&random) != 0) random = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ i;
        out[i] = static_cast<unsigned char>(random);
    }
}

namespace {

std::FILE *StreamOn(HANDLE file) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE *stream = _fdopen(fd, "wb");
    if (stream == nullptr) _close(fd);
    return stream;
}

// What a replaced file hands over to the file that replaces it: its owner,
// group and access list, and the attributes that say how it is shown.
struct Likeness {
    PSECURITY_DESCRIPTOR descriptor = nullptr;  // from the system's allocator
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr;
    bool protectedDacl = false;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    ~Likeness() {
        if (descriptor != nullptr) LocalFree(descriptor);
    }
};

constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr SECURITY_INFORMATION kOwnerAndGroup =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;

enum class Model : unsigned char { kNone, kRead, kUnreadable };

// The likeness of the plain file at `path`, opened itself (a reparse point
// is not followed) and only for its security, so that nothing waits.
Model ReadLikeness(const char *path, Likeness *likeness) {
    if (path == nullptr) return Model::kNone;
    HANDLE file =
        CreateFileA(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A file there that keeps its security from this process still has
        // an owner and access list that a new file could not take.
        return GetLastError() == ERROR_ACCESS_DENIED ? Model::kUnreadable : Model::kNone;
    }
    BY_HANDLE_FILE_INFORMATION info;
    Model model = Model::kNone;
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        model = GetSecurityInfo(file, SE_FILE_OBJECT, kOwnerAndGroup | DACL_SECURITY_INFORMATION,
                                &likeness->owner, &likeness->group, &likeness->dacl, nullptr,
                                &likeness->descriptor) == ERROR_SUCCESS &&
                        GetSecurityDescriptorControl(likeness->descriptor, &control, &revision)
                    ? Model::kRead
                    : Model::kUnreadable;
        likeness->protectedDacl = (control & SE_DACL_PROTECTED) != 0;
        if ((info.dwFileAttributes & kKeptAttributes) != 0) {
            likeness->attributes = info.dwFileAttributes & kKeptAttributes;
        }
    }
    CloseHandle(file);
    return model;
}

bool SameSid(PSID a, PSID b) {
    return a == nullptr || b == nullptr ? a == b : EqualSid(a, b) != 0;
}

// Gives the new file at `file` the owner, group and access list of
// `likeness`; the owner and group only where they differ, since giving a
// file away takes a right this process may not hold.
bool TakeLikeness(HANDLE file, const Likeness &likeness) {
    PSECURITY_DESCRIPTOR made = nullptr;
    PSID owner = nullptr, group = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, kOwnerAndGroup, &owner, &group, nullptr, nullptr,
                        &made) != ERROR_SUCCESS) {
        return false;
    }
    SECURITY_INFORMATION which = DACL_SECURITY_INFORMATION |
                                 (likeness.protectedDacl ? PROTECTED_DACL_SECURITY_INFORMATION
                                                         : UNPROTECTED_DACL_SECURITY_INFORMATION);
    if (!SameSid(owner, likeness.owner)) which |= OWNER_SECURITY_INFORMATION;
    if (!SameSid(group, likeness.group)) which |= GROUP_SECURITY_INFORMATION;
    LocalFree(made);
    return SetSecurityInfo(file, SE_FILE_OBJECT, which, likeness.owner, likeness.group,
                           likeness.dacl, nullptr) == ERROR_SUCCESS;
}

}  // namespace

std::FILE *CreateExclusively(const char *path, const char *like, Creation *outcome) {
    Likeness likeness;
    Model model = ReadLikeness(like, &likeness);
    if (model == Model::kUnreadable) {
        *outcome = Creation::kNotAlike;
        return nullptr;
    }
    bool alike = model == Model::kRead;
    // A file that will take another's access list is created under that
    // list, kept from inheriting, so that nobody else opens it meanwhile;
    // its creator holds the access it asks for all the same.
    SECURITY_DESCRIPTOR meanwhile;
    SECURITY_ATTRIBUTES security = {sizeof security, &meanwhile, FALSE};
    if (alike &&
        (!InitializeSecurityDescriptor(&meanwhile, SECURITY_DESCRIPTOR_REVISION) ||
         !SetSecurityDescriptorDacl(&meanwhile, likeness.dacl != nullptr, likeness.dacl, FALSE) ||
         !SetSecurityDescriptorControl(&meanwhile, SE_DACL_PROTECTED, SE_DACL_PROTECTED))) {
        *outcome = Creation::kRefused;
        return nullptr;
    }
    // CREATE_NEW: never an existing file, and never through a link.
    HANDLE file = CreateFileA(
        path, GENERIC_WRITE | (alike ? READ_CONTROL | WRITE_DAC | WRITE_OWNER : 0), FILE_SHARE_READ,
        alike ? &security : nullptr, CREATE_NEW, likeness.attributes, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        *outcome = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
                       ? Creation::kNameTaken
                       : Creation::kRefused;
        return nullptr;
    }
    if (alike && !TakeLikeness(file, likeness)) {
        CloseHandle(file);
        DeleteFileA(path);
        *outcome = Creation::kNotAlike;
        return nullptr;
    }
    std::FILE *stream = StreamOn(file);
    *outcome = stream != nullptr ? Creation::kCreated : Creation::kRefused;
    if (stream == nullptr) DeleteFileA(path);
    return stream;
}

bool MoveOver(const char *temporaryPath, const char *finalPath) {
    // Refused while another program holds the final file open without
    // sharing its deletion: the content then goes into that file.
    return MoveFileExA(temporaryPath, finalPath, MOVEFILE_REPLACE_EXISTING) != 0;
}

std::FILE *OpenInPlace(const char *path) {
    // A reparse point (a link) is opened itself, not followed, and refused;
    // so are devices, pipes, directories, read-only files and files of more
    // than one name.
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    bool plain = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                 (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                           FILE_ATTRIBUTE_READONLY)) == 0 &&
                 info.nNumberOfLinks == 1;
    if (!plain || !SetEndOfFile(file)) {
        CloseHandle(file);
        return nullptr;
    }
    return StreamOn(file);
}

}  // namespace detail

}  // namespace platform
}  // namespace ormix
