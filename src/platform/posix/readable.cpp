// Readability test without touching the memory ourselves: the kernel reads
// one byte of every page of the area on our behalf and reports EFAULT for a
// page that cannot be read. Protection is per page, so one byte per page
// answers for the whole page.
#include <errno.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/platform.h"

namespace ormix {
namespace platform {
namespace {

constexpr size_t kPagesPerCall = 256;  // well below IOV_MAX

uintptr_t SystemPageSize() {
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<uintptr_t>(size) : 4096;
}

bool SamePage(uintptr_t a, uintptr_t b, uintptr_t page) {
    return (a & ~(page - 1)) == (b & ~(page - 1));
}

// Start of the page after the one holding `at`; only asked for pages before
// the area's last one, so it cannot overflow.
uintptr_t NextPage(uintptr_t at, uintptr_t page) {
    return (at & ~(page - 1)) + page;
}

enum class Probe { kReadable, kUnreadable, kUnavailable };

// process_vm_readv on our own process; kUnavailable when the kernel or a
// sandbox refuses the call itself.
Probe ProbeWithProcessRead(uintptr_t first, uintptr_t last, uintptr_t page) {
    char sink[kPagesPerCall];
    struct iovec remote[kPagesPerCall];
    pid_t self = getpid();
    uintptr_t at = first;
    for (;;) {
        size_t count = 0;
        for (;;) {
            remote[count].iov_base = reinterpret_cast<void *>(at);
            remote[count].iov_len = 1;
            ++count;
            if (SamePage(at, last, page) || count == kPagesPerCall) break;
            at = NextPage(at, page);
        }
        struct iovec local = {sink, count};
        ssize_t got = process_vm_readv(self, &local, 1, remote, count, 0);
        if (got < 0) {
            if (errno == EFAULT) return Probe::kUnreadable;
            if (errno == EINTR) {
                at = reinterpret_cast<uintptr_t>(remote[0].iov_base);
                continue;
            }
            return Probe::kUnavailable;
        }
        if (static_cast<size_t>(got) != count) return Probe::kUnreadable;
        if (SamePage(at, last, page)) return Probe::kReadable;
        at = NextPage(at, page);
    }
}

// Fallback: write() of one byte per page into a pipe fails with EFAULT on an
// unreadable page; each byte is read back at once so the pipe never fills.
Probe ProbeWithPipe(uintptr_t first, uintptr_t last, uintptr_t page) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return Probe::kUnavailable;
    Probe result = Probe::kReadable;
    uintptr_t at = first;
    for (;;) {
        ssize_t written = write(ends[1], reinterpret_cast<const void *>(at), 1);
        if (written < 0 && errno == EINTR) continue;
        if (written != 1) {
            result = errno == EFAULT || written == 0 ? Probe::kUnreadable : Probe::kUnavailable;
            break;
        }
        char byte;
        while (read(ends[0], &byte, 1) < 0 && errno == EINTR) {
        }
        if (SamePage(at, last, page)) break;
        at = NextPage(at, page);
    }
    close(ends[0]);
    close(ends[1]);
    return result;
}

}  // namespace

int IsBadReadArea(const void *area, size_t length) {
    if (length == 0) return 0;
    if (area == nullptr) return 1;
    uintptr_t first = reinterpret_cast<uintptr_t>(area);
    if (length - 1 > UINTPTR_MAX - first) return 1;  // wraps past the address space
    uintptr_t last = first + (length - 1);
    uintptr_t page = SystemPageSize();
    Probe probe = ProbeWithProcessRead(first, last, page);
    if (probe == Probe::kUnavailable) probe = ProbeWithPipe(first, last, page);
    // Without any way to ask the kernel, the area is reported unreadable:
    // callers then refuse the buffer rather than crash on it.
    return probe == Probe::kReadable ? 0 : 1;
}

}  // namespace platform
}  // namespace ormix
