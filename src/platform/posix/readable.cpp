// Readability and writability tests without touching the memory ourselves:
// the kernel reads one byte of every page of the caller's areas on our behalf
// and reports EFAULT for a page that does not allow it. Protection is per
// page, so one byte per page answers for the whole page.
//
// One process_vm_readv on our own process tests all the areas of a call at
// once. For an area that must be writable, the byte read is delivered back to
// the very address it came from: the kernel then writes it there as we would,
// and fails on a page that cannot be written, so reading and writing are
// tested by the same request and the memory keeps its contents. System calls
// are the whole cost here, so the pid and the page size are asked once.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

#include "platform/platform.h"

namespace ormix {
namespace platform {
namespace {

constexpr size_t kPagesPerCall = 256;  // well below IOV_MAX
// Calls test a few areas at once; more than these are all tested page by page.
constexpr size_t kSmallAreas = 8;

pthread_once_t g_setUp = PTHREAD_ONCE_INIT;
uintptr_t g_pageSize = 4096;
bool g_pidMayBeKept = false;
// Our own pid, 0 while not known. A forked child forgets it at once: probing
// with the parent's pid would test the parent's pages and copy the parent's
// bytes into the child's write areas.
std::atomic<pid_t> g_ownPid{0};

void ForgetOwnPid() {
    g_ownPid.store(0, std::memory_order_relaxed);
}

void SetUp() {
    long size = sysconf(_SC_PAGESIZE);
    if (size > 0) g_pageSize = static_cast<uintptr_t>(size);
    // Without the fork handler the pid is asked every time.
    g_pidMayBeKept = pthread_atfork(nullptr, nullptr, ForgetOwnPid) == 0;
}

pid_t OwnPid() {
    if (!g_pidMayBeKept) return getpid();
    pid_t pid = g_ownPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        g_ownPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

uintptr_t PageOf(uintptr_t at) {
    return at & ~(g_pageSize - 1);
}

// First and last byte of a non-empty area that passed CheckShapes.
void Bounds(const CallerArea &area, uintptr_t *first, uintptr_t *last) {
    *first = reinterpret_cast<uintptr_t>(area.pointer);
    *last = *first + (area.length - 1);
}

// The refusals that need no kernel: a null area with a length, an area that
// wraps past the end of the address space.
bool CheckShapes(const CallerArea *areas, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (areas[i].length == 0) continue;
        if (areas[i].pointer == nullptr) return false;
        uintptr_t first = reinterpret_cast<uintptr_t>(areas[i].pointer);
        if (areas[i].length - 1 > UINTPTR_MAX - first) return false;
    }
    return true;
}

enum class Probe { kAccessible, kInaccessible, kUnavailable };

// One kernel request per batch of pages; remote[i] is the byte tested and
// local[i] where it goes (itself for a write test, a sink byte otherwise).
struct Batch {
    struct iovec remote[kPagesPerCall];
    struct iovec local[kPagesPerCall];
    char sink[kPagesPerCall];
    size_t count;
};

Probe Send(Batch *batch, pid_t self) {
    size_t done = 0;
    while (done < batch->count) {
        const size_t left = batch->count - done;
        ssize_t got =
            process_vm_readv(self, batch->local + done, left, batch->remote + done, left, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // The kernel or a sandbox refusing the request itself.
            if (errno != EFAULT) return Probe::kUnavailable;
            return Probe::kInaccessible;
        }
        // A short count stops at the first page that failed; asking again
        // from there turns it into EFAULT.
        if (got == 0) return Probe::kInaccessible;
        done += static_cast<size_t>(got);  // one byte per entry
    }
    batch->count = 0;
    return Probe::kAccessible;
}

bool Covers(const CallerArea &area, uintptr_t page) {
    if (area.length == 0 || !CheckShapes(&area, 1)) return false;
    uintptr_t first, last;
    Bounds(area, &first, &last);
    return PageOf(first) <= page && page <= PageOf(last);
}

// The areas of a request, and those that passed earlier in the same call.
struct Request {
    const CallerArea *areas;
    size_t count;
    const CallerArea *tested;
    size_t testedCount;
};

// Whether page `page` needs no asking for area `index` in pass `pass`.
// Write areas go first (pass 0), and a write test answers for reading too,
// so a page shared by several areas is asked about once.
bool AlreadyTested(const Request &request, int pass, size_t index, uintptr_t page) {
    const bool writing = pass == 0;
    for (size_t i = 0; i < request.testedCount; ++i) {
        const CallerArea &area = request.tested[i];
        if ((area.needsWrite || !writing) && Covers(area, page)) return true;
    }
    for (int earlier = 0; earlier <= pass; ++earlier) {
        for (size_t i = 0; i < request.count; ++i) {
            if (earlier == pass && i == index) return false;
            const CallerArea &area = request.areas[i];
            if (area.needsWrite == (earlier == 0) && Covers(area, page)) return true;
        }
    }
    return false;
}

Probe ProbeWithProcessRead(const Request &request) {
    const CallerArea *areas = request.areas;
    const size_t count = request.count;
    const pid_t self = OwnPid();
    Batch batch;
    batch.count = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const bool writing = pass == 0;
        for (size_t index = 0; index < count; ++index) {
            const CallerArea &area = areas[index];
            if (area.length == 0 || area.needsWrite != writing) continue;
            uintptr_t at, last;
            Bounds(area, &at, &last);
            for (;;) {
                if (!AlreadyTested(request, pass, index, PageOf(at))) {
                    if (batch.count == kPagesPerCall) {
                        Probe sent = Send(&batch, self);
                        if (sent != Probe::kAccessible) return sent;
                    }
                    size_t n = batch.count++;
                    batch.remote[n].iov_base = reinterpret_cast<void *>(at);
                    batch.remote[n].iov_len = 1;
                    // Only bytes of the area itself are ever written back.
                    batch.local[n].iov_base =
                        writing ? reinterpret_cast<void *>(at) : &batch.sink[n];
                    batch.local[n].iov_len = 1;
                }
                if (PageOf(at) == PageOf(last)) break;
                at = PageOf(at) + g_pageSize;  // before the last page: no overflow
            }
        }
    }
    return batch.count == 0 ? Probe::kAccessible : Send(&batch, self);
}

// Fallback: write() of one byte per page into a pipe fails with EFAULT on an
// unreadable page; each byte is read back at once so the pipe never fills.
// For a write test it is read back into the same place, which fails with
// EFAULT on a page that cannot be written.
Probe ProbeWithPipe(const CallerArea *areas, size_t count) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return Probe::kUnavailable;
    Probe result = Probe::kAccessible;
    for (size_t index = 0; index < count && result == Probe::kAccessible; ++index) {
        if (areas[index].length == 0) continue;
        uintptr_t at, last;
        Bounds(areas[index], &at, &last);
        for (;;) {
            ssize_t written = write(ends[1], reinterpret_cast<const void *>(at), 1);
            if (written < 0 && errno == EINTR) continue;
            if (written != 1) {
                result =
                    errno == EFAULT || written == 0 ? Probe::kInaccessible : Probe::kUnavailable;
                break;
            }
            char byte;
            void *target = areas[index].needsWrite ? reinterpret_cast<void *>(at) : &byte;
            ssize_t got;
            do {
                got = read(ends[0], target, 1);
            } while (got < 0 && errno == EINTR);
            if (got != 1) {
                result = errno == EFAULT || got == 0 ? Probe::kInaccessible : Probe::kUnavailable;
                break;
            }
            if (PageOf(at) == PageOf(last)) break;
            at = PageOf(at) + g_pageSize;
        }
    }
    close(ends[0]);
    close(ends[1]);
    return result;
}

// Areas of more pages than this are judged from the mappings of the process
// instead: asking about each page of a large area costs a kernel round per
// 256 pages, and a write test would make every untouched page of it real
// memory (4 GB for a 4 GB answer area that the library fills with a few
// bytes).
constexpr uintptr_t kLargeAreaPages = 256;

bool IsLarge(const CallerArea &area) {
    if (area.length == 0) return false;
    uintptr_t first, last;
    Bounds(area, &first, &last);
    return (PageOf(last) - PageOf(first)) / g_pageSize >= kLargeAreaPages;
}

// Reads /proc/self/maps a character at a time: each line begins with
// "start-end perms offset device inode", in ascending order of addresses.
// The area passes when the mappings cover it without a gap, each readable
// (and writable for a write test). Nothing of the area itself is touched,
// except where a mapping shows a file: the file may end before the mapping
// does, and a page past its end cannot be read, whatever the permissions
// say. A mapped file has no such page before its end, so the last page of
// the area within such a mapping is asked about as a small area's pages are.
class MappingReader {
   public:
    explicit MappingReader(int fd) : fd_(fd) {}
    // The next mapping; false at the end of the file or on an error.
    bool Next(uintptr_t *start, uintptr_t *end, bool *readable, bool *writable, bool *file) {
        uintptr_t numbers[2] = {0, 0};
        int field = 0;  // 0 start, 1 end, 2 permissions, 3 offset, 4 device, 5 inode, 6 rest
        int perm = 0;
        bool sawDigit = false;
        *readable = *writable = *file = false;
        for (;;) {
            int c = Get();
            if (c < 0) return false;
            if (c == '\n') {
                if (field >= 2 && sawDigit) {
                    *start = numbers[0];
                    *end = numbers[1];
                    return true;
                }
                field = 0;
                numbers[0] = numbers[1] = 0;
                perm = 0;
                sawDigit = false;
                *readable = *writable = *file = false;
                continue;
            }
            if (field < 2) {
                int digit = c >= '0' && c <= '9'   ? c - '0'
                            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                   : -1;
                if (digit >= 0) {
                    numbers[field] = numbers[field] * 16 + static_cast<uintptr_t>(digit);
                    sawDigit = true;
                } else {
                    ++field;  // '-' after the start, ' ' after the end
                }
            } else if (field == 2) {
                if (c == ' ') {
                    field = 3;
                } else {
                    if (perm == 0) *readable = c == 'r';
                    if (perm == 1) *writable = c == 'w';
                    ++perm;
                }
            } else if (field < 6) {
                // Inode 0: no file behind the mapping.
                if (c == ' ') {
                    ++field;
                } else if (field == 5 && c != '0') {
                    *file = true;
                }
            }
        }
    }

   private:
    int Get() {
        if (at_ == got_) {
            ssize_t n;
            do {
                n = read(fd_, buffer_, sizeof buffer_);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return -1;
            got_ = static_cast<size_t>(n);
            at_ = 0;
        }
        return static_cast<unsigned char>(buffer_[at_++]);
    }

    int fd_;
    char buffer_[4096];
    size_t at_ = 0, got_ = 0;
};

Probe ProbeWithMappings(const CallerArea &area) {
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Probe::kUnavailable;
    uintptr_t first, last;
    Bounds(area, &first, &last);
    MappingReader reader(fd);
    uintptr_t start = 0, end = 0;
    bool readable = false, writable = false, file = false;
    uintptr_t covered = first;  // the first byte not yet found in a mapping
    Probe result = Probe::kInaccessible;
    Batch ends;  // the last page of the area in each mapping of a file
    ends.count = 0;
    const pid_t self = OwnPid();
    while (reader.Next(&start, &end, &readable, &writable, &file)) {
        if (end <= covered) continue;
        if (start > covered || !readable || (area.needsWrite && !writable)) break;
        const bool covers = end - 1 >= last;
        if (file) {
            if (ends.count == kPagesPerCall) {
                Probe sent = Send(&ends, self);
                if (sent != Probe::kAccessible) {
                    result = sent;
                    break;
                }
            }
            const uintptr_t at = PageOf(covers ? last : end - 1);
            size_t n = ends.count++;
            ends.remote[n].iov_base = reinterpret_cast<void *>(at);
            ends.remote[n].iov_len = 1;
            ends.local[n].iov_base = area.needsWrite ? reinterpret_cast<void *>(at) : &ends.sink[n];
            ends.local[n].iov_len = 1;
        }
        if (covers) {
            result = ends.count == 0 ? Probe::kAccessible : Send(&ends, self);
            break;
        }
        covered = end;
    }
    close(fd);
    return result;
}

}  // namespace

// The byte written back is the one just read: a caller thread writing the
// same byte of its own output area at that very moment could lose its write,
// which is a race of the caller's own making (the area is ours to write).
bool CallerAreasAccessible(const CallerArea *areas, size_t count, const CallerArea *tested,
                           size_t testedCount) {
    if (!CheckShapes(areas, count)) return false;
    pthread_once(&g_setUp, SetUp);
    // Areas on the calling thread's own stack need no asking (own_stack.cpp
    // says why); large areas are judged from the mappings; the others go on
    // to the kernel's page test below. When the mappings cannot be read,
    // every area is asked about page by page.
    CallerArea small[kSmallAreas];
    size_t smallCount = 0;
    bool judged = count <= kSmallAreas;
    for (size_t i = 0; judged && i < count; ++i) {
        if (areas[i].length == 0 || AreaOnOwnStack(areas[i].pointer, areas[i].length)) continue;
        if (!IsLarge(areas[i])) {
            small[smallCount++] = areas[i];
            continue;
        }
        Probe mapped = ProbeWithMappings(areas[i]);
        if (mapped == Probe::kInaccessible) return false;
        if (mapped == Probe::kUnavailable) judged = false;
    }
    if (judged) {
        areas = small;
        count = smallCount;
    }
    const Request request = {areas, count, tested, testedCount};
    Probe probe = ProbeWithProcessRead(request);
    // The fallback asks about every page again: it is the slow road anyway.
    if (probe == Probe::kUnavailable) probe = ProbeWithPipe(areas, count);
    // Without any way to ask the kernel, the areas are reported unusable:
    // callers then refuse the buffers rather than crash on them.
    return probe == Probe::kAccessible;
}

int IsBadReadArea(const void *area, size_t length) {
    const CallerArea one = {area, length, false};
    return CallerAreasAccessible(&one, 1) ? 0 : 1;
}

int IsBadWriteArea(void *area, size_t length) {
    const CallerArea one = {area, length, true};
    return CallerAreasAccessible(&one, 1) ? 0 : 1;
}

}  // namespace platform
}  // namespace ormix
