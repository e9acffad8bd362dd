// Platform services of the test suites on POSIX.
#include "test_platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox/pages.h"

#if defined(__linux__)
#include <linux/capability.h>
#endif

namespace ormix {
namespace platform {

// Counts the pages of a range that are in memory, or gives SIZE_MAX when the query fails, as for
// an unmapped range. `first` must lie on a page boundary.
size_t ResidentTestPages(void *first, size_t pages) {
    std::vector<unsigned char> resident(pages);
    if (mincore(first, pages * sandbox::PageSize(), resident.data()) != 0) return SIZE_MAX;
    size_t count = 0;
    // mincore fills one byte per page, and only its lowest bit says whether the page is resident.
    for (unsigned char page : resident) count += page & 1;
    return count;
}

namespace {

// A "Vm...: N kB" line of /proc/<who>/status, in bytes; 0 when missing (or
// where a sanitizer's own memory would make it meaningless).
uint64_t StatusBytes(const char *who, const char *key) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)who;
    (void)key;
    return 0;
#else
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/status", who);
    FILE *status = std::fopen(path, "re");
    if (status == nullptr) return 0;
    char line[256], format[64];
    // The doubled percent sign leaves a conversion for sscanf: the key VmRSS gives "VmRSS: %llu
    // kB". The blank in it matches any run of blanks or tabs, so a line "VmRSS:    2048 kB" yields
    // 2048, returned as 2097152 bytes.
    std::snprintf(format, sizeof format, "%s: %%llu kB", key);
    unsigned long long kilobytes = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, format, &kilobytes) == 1) break;
    }
    std::fclose(status);
    return uint64_t(kilobytes) * 1024;
#endif
}

}  // namespace

uint64_t PeakResidentBytes() {
    return StatusBytes("self", "VmHWM");
}

uint64_t ProcessHeldBytes(intptr_t process) {
    return StatusBytes(std::to_string(process).c_str(), "VmRSS");
}

uint64_t OwnHeldBytes() {
    return StatusBytes("self", "VmRSS");
}

uint64_t ProcessPeakResidentBytes(intptr_t process) {
    return StatusBytes(std::to_string(process).c_str(), "VmHWM");
}

// Creates or resizes the file to `fileBytes` and maps `pages` pages of it, shared, so writes reach
// the file. The two sizes are independent: touching a mapped page that lies wholly past the file's
// end raises SIGBUS.
void *MapTestFile(const char *path, size_t pages, size_t fileBytes) {
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    void *first = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(fileBytes)) == 0)
        first =
            mmap(nullptr, pages * sandbox::PageSize(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping keeps its own hold on the file, so the descriptor can go on success and failure
    // alike.
    close(fd);
    return first == MAP_FAILED ? nullptr : first;
}

void UnmapTestFile(void *first, size_t pages) {
    munmap(first, pages * sandbox::PageSize());
}

void SharedLibraryFileName(const char *baseName, char *out, size_t capacity) {
    if (capacity == 0) return;
    int length = std::snprintf(out, capacity, "lib%s.so", baseName);
    // snprintf returns the length the full name needs without the null. For "foo" that is 9
    // ("libfoo.so"), so a capacity of 9 gives an empty string rather than a cut name, and 10 is
    // enough.
    if (length < 0 || static_cast<size_t>(length) >= capacity) out[0] = '\0';
}

bool ProcessEndReachesProtocolLibraries() {
    return true;
}

void EndProcess(int code) {
    std::exit(code);
}

bool IsDynamicLibraryLoaded(const char *path) {
    // With RTLD_NOLOAD a handle comes back only for a library already in the process, so asking
    // does not load it.
    void *library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return false;
    dlclose(library);  // gives back the reference NOLOAD took
    return true;
}

// Measures the free thread-specific keys by creating them until the system refuses, then deletes
// each one again. The table is static, so one thread at a time may call this, and keys made
// elsewhere meanwhile change the count.
size_t FreeThreadSlots() {
    static pthread_key_t taken[PTHREAD_KEYS_MAX];
    size_t count = 0;
    while (count < PTHREAD_KEYS_MAX && pthread_key_create(&taken[count], nullptr) == 0) ++count;
    for (size_t i = 0; i < count; ++i) pthread_key_delete(taken[i]);
    return count;
}

bool MakeFifo(const char *path) {
    return mkfifo(path, 0600) == 0;
}

// Gives up the rights by which a privileged thread ignores file permissions, so that permission
// checks apply to it. True also when it had none of them.
bool DropFilePermissionOverride() {
#if defined(__linux__)
    // The raw system call: it changes the calling thread alone, where the C
    // library's wrappers would change every thread of the process.
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface spreads the capabilities over two 32-bit words. The three used
    // here have numbers 1 to 3, so they sit in word 0 and the mask is 2 + 4 + 8 = 14.
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const uint32_t overrides =
        1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH | 1u << CAP_FOWNER;
    if ((data[0].effective & overrides) == 0) return true;
    // Only the effective set shrinks; the permitted set is written back as read.
    data[0].effective &= ~overrides;
    return syscall(SYS_capset, &header, data) == 0;
#else
    return geteuid() != 0;
#endif
}

// Looks at a symbolic link itself, not its target. The mask drops the file type but keeps the
// set-id and sticky bits: 0100644 becomes 0644. On failure the outputs are untouched.
bool FileOwnerAndMode(const char *path, uint32_t *owner, uint32_t *group, uint32_t *mode) {
    struct stat info;
    if (lstat(path, &info) != 0) return false;
    *owner = info.st_uid;
    *group = info.st_gid;
    *mode = info.st_mode & 07777;
    return true;
}

bool SetFileOwner(const char *path, uint32_t owner, uint32_t group) {
    return lchown(path, owner, group) == 0;
}

bool FileAccessList(const char *, std::string *, bool *) {
    return false;  // owner, group and mode are all there is here
}

bool GiveFileAnAccessListOfItsOwn(const char *, bool) {
    return false;
}

void SetEnvironmentValue(const char *name, const char *value) {
    setenv(name, value, 1);
}

void UnsetEnvironmentValue(const char *name) {
    unsetenv(name);
}

// Leaves the directory with its trailing separator in `out`, so a file name can be appended
// directly, or an empty string on any failure.
void ExecutableDirectory(char *out, size_t capacity) {
    if (capacity == 0) return;
    out[0] = '\0';
    char path[4096];
    // readlink writes no closing null, so one byte is held back for it.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return;
    path[length] = '\0';
    char *slash = std::strrchr(path, '/');
    if (slash == nullptr) return;
    size_t keep = static_cast<size_t>(slash - path) + 1;  // with the separator
    // For "/opt/t/run" the last slash is at 6 and `keep` is 7; the null needs an eighth byte.
    if (keep >= capacity) return;
    std::memcpy(out, path, keep);
    out[keep] = '\0';
}

namespace {

// A signal handler receives only the signal number, so the body and its context travel through
// these two globals.
void (*g_anotherStackBody)(void *) = nullptr;
void *g_anotherStackContext = nullptr;

void OnAnotherStack(int) {
    g_anotherStackBody(g_anotherStackContext);
}

}  // namespace

// Runs `body` on freshly mapped pages by making them the thread's alternate signal stack and
// raising SIGUSR2. The body therefore runs as a signal handler. The globals and the signal's
// action belong to the whole process, so calls from several threads must not overlap.
bool RunOnAnotherStack(void (*body)(void *), void *context) {
    const size_t pages = 64;
    void *stack = sandbox::MapPages(pages);
    if (stack == nullptr) return false;
    stack_t alternate = {};
    alternate.ss_sp = stack;
    alternate.ss_size = pages * sandbox::PageSize();
    stack_t previous = {};
    if (sigaltstack(&alternate, &previous) != 0) {
        sandbox::UnmapPages(stack, pages);
        return false;
    }
    struct sigaction action = {};
    struct sigaction before = {};
    action.sa_handler = OnAnotherStack;
    // Without SA_ONSTACK the handler would run on the thread's ordinary stack.
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    bool ran = false;
    if (sigaction(SIGUSR2, &action, &before) == 0) {
        g_anotherStackBody = body;
        g_anotherStackContext = context;
        // A signal raised by a thread for itself is handled before raise
        // returns.
        ran = raise(SIGUSR2) == 0;
        sigaction(SIGUSR2, &before, nullptr);
    }
    // The earlier alternate stack comes back before the pages are unmapped; otherwise a later
    // signal could be delivered onto memory that is gone.
    sigaltstack(&previous, nullptr);
    sandbox::UnmapPages(stack, pages);
    return ran;
}

}  // namespace platform
}  // namespace ormix
