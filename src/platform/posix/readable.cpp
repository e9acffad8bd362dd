// Readability and writability tests without touching the memory ourselves:
// the kernel reads (and, for the write test, writes back) one byte of every
// page of the area on our behalf and reports EFAULT for a page that does not
// allow it. Protection is per page, so one byte per page answers for the
// whole page.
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
// sandbox refuses the call itself. With `writeBack`, every byte read is
// written back to where it came from with process_vm_writev, which fails on a
// page that cannot be written; the memory keeps its contents.
Probe ProbeWithProcessRead(uintptr_t first, uintptr_t last, uintptr_t page, bool writeBack) {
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
        if (writeBack) {
            ssize_t put;
            do {
                put = process_vm_writev(self, &local, 1, remote, count, 0);
            } while (put < 0 && errno == EINTR);
            if (put < 0 && errno != EFAULT) return Probe::kUnavailable;
            if (put < 0 || static_cast<size_t>(put) != count) return Probe::kUnreadable;
        }
        if (SamePage(at, last, page)) return Probe::kReadable;
        at = NextPage(at, page);
    }
}

// Fallback: write() of one byte per page into a pipe fails with EFAULT on an
// unreadable page; each byte is read back at once so the pipe never fills.
// With `writeBack` it is read back into the same place, which fails with
// EFAULT on a page that cannot be written.
Probe ProbeWithPipe(uintptr_t first, uintptr_t last, uintptr_t page, bool writeBack) {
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
        void *target = writeBack ? reinterpret_cast<void *>(at) : &byte;
        ssize_t got;
        do {
            got = read(ends[0], target, 1);
        } while (got < 0 && errno == EINTR);
        if (got != 1) {
            result = errno == EFAULT || got == 0 ? Probe::kUnreadable : Probe::kUnavailable;
            break;
        }
        if (SamePage(at, last, page)) break;
        at = NextPage(at, page);
    }
    close(ends[0]);
    close(ends[1]);
    return result;
}

int ProbeArea(const void *area, size_t length, bool writeBack) {
    if (length == 0) return 0;
    if (area == nullptr) return 1;
    uintptr_t first = reinterpret_cast<uintptr_t>(area);
    if (length - 1 > UINTPTR_MAX - first) return 1;  // wraps past the address space
    uintptr_t last = first + (length - 1);
    uintptr_t page = SystemPageSize();
    Probe probe = ProbeWithProcessRead(first, last, page, writeBack);
    if (probe == Probe::kUnavailable) probe = ProbeWithPipe(first, last, page, writeBack);
    // Without any way to ask the kernel, the area is reported unusable:
    // callers then refuse the buffer rather than crash on it.
    return probe == Probe::kReadable ? 0 : 1;
}

}  // namespace

int IsBadReadArea(const void *area, size_t length) {
    return ProbeArea(area, length, false);
}

// The byte written back is the one just read: a caller thread writing the
// same byte of its own output area at that very moment could lose its write,
// which is a race of the caller's own making (the area is ours to write).
int IsBadWriteArea(void *area, size_t length) {
    return ProbeArea(area, length, true);
}

}  // namespace platform
}  // namespace ormix
