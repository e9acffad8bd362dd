// Unix-domain stream sockets for the service. Writes never raise SIGPIPE
// (MSG_NOSIGNAL): a client that vanished is an error return like any other.
#include "platform/endpoint.h"

#include <errno.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace ormix {
namespace platform {

namespace {

void SetReason(char *reason, size_t capacity, const char *what, const char *address) {
    if (reason != nullptr && capacity > 0)
        std::snprintf(reason, capacity, "%s %s: %s", what, address, std::strerror(errno));
}

bool MakeAddress(const char *address, sockaddr_un *out) {
    std::memset(out, 0, sizeof *out);
    out->sun_family = AF_UNIX;
    size_t length = std::strlen(address);
    if (length == 0 || length >= sizeof out->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(out->sun_path, address, length + 1);
    return true;
}

int StreamSocket() {
    return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

}  // namespace

intptr_t ListenAt(const char *address, char *reason, size_t reasonCapacity) {
    sockaddr_un where;
    if (!MakeAddress(address, &where)) {
        SetReason(reason, reasonCapacity, "cannot use the address", address);
        return kNoConnection;
    }
    int listener = StreamSocket();
    if (listener < 0) {
        SetReason(reason, reasonCapacity, "cannot make a socket for", address);
        return kNoConnection;
    }
    bool bound = bind(listener, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0;
    if (!bound && errno == EADDRINUSE) {
        // A socket file that nobody answers on is what a service killed
        // outright leaves behind; one where a service answers stays its own.
        intptr_t probe = ConnectTo(address);
        struct stat info;
        if (probe != kNoConnection) {
            CloseConnection(probe);
            errno = EADDRINUSE;
        } else if (lstat(address, &info) == 0 && S_ISSOCK(info.st_mode)) {
            unlink(address);
            bound = bind(listener, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0;
        } else {
            errno = EADDRINUSE;
        }
    }
    if (!bound) {
        SetReason(reason, reasonCapacity, "cannot listen at", address);
        close(listener);
        return kNoConnection;
    }
    if (listen(listener, 64) != 0) {
        SetReason(reason, reasonCapacity, "cannot listen at", address);
        close(listener);
        unlink(address);
        return kNoConnection;
    }
    return listener;
}

intptr_t AcceptConnection(intptr_t listener) {
    for (;;) {
        int connection = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) return connection;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return kNoConnection;
    }
}

void StopListening(intptr_t listener, const char *address) {
    // shutdown wakes a thread blocked in accept; the descriptor is closed
    // by the caller's process end or right here once nobody waits on it.
    shutdown(static_cast<int>(listener), SHUT_RDWR);
    unlink(address);
}

intptr_t ConnectTo(const char *address) {
    sockaddr_un where;
    if (!MakeAddress(address, &where)) return kNoConnection;
    int connection = StreamSocket();
    if (connection < 0) return kNoConnection;
    // A local socket connects at once or is refused at once: nobody
    // listening gives ECONNREFUSED or ENOENT, never a wait.
    if (connect(connection, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) {
        close(connection);
        return kNoConnection;
    }
    return connection;
}

bool SendPieces(intptr_t connection, const Piece *pieces, size_t count) {
    constexpr size_t kBatch = 16;
    size_t next = 0, offset = 0;
    while (next < count) {
        iovec vectors[kBatch];
        size_t used = 0;
        for (size_t i = next; i < count && used < kBatch; ++i) {
            const size_t skip = i == next ? offset : 0;
            if (pieces[i].length == skip) continue;
            vectors[used].iov_base =
                const_cast<char *>(static_cast<const char *>(pieces[i].bytes)) + skip;
            vectors[used].iov_len = pieces[i].length - skip;
            ++used;
        }
        if (used == 0) return true;
        msghdr message = {};
        message.msg_iov = vectors;
        message.msg_iovlen = used;
        ssize_t sent = sendmsg(static_cast<int>(connection), &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        size_t left = static_cast<size_t>(sent);
        while (next < count && left >= pieces[next].length - offset) {
            left -= pieces[next].length - offset;
            offset = 0;
            ++next;
        }
        offset += left;
    }
    return true;
}

bool ReceiveExactly(intptr_t connection, void *bytes, size_t length) {
    char *at = static_cast<char *>(bytes);
    while (length > 0) {
        ssize_t got = recv(static_cast<int>(connection), at, length, 0);
        if (got == 0) return false;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

void ShutdownConnection(intptr_t connection) {
    shutdown(static_cast<int>(connection), SHUT_RDWR);
}

void CloseConnection(intptr_t connection) {
    if (connection != kNoConnection) close(static_cast<int>(connection));
}

void *ReserveArea(size_t length) {
    if (length == 0) length = 1;
    void *area = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return area == MAP_FAILED ? nullptr : area;
}

void ReleaseArea(void *area, size_t length) {
    if (area != nullptr) munmap(area, length == 0 ? 1 : length);
}

size_t TouchedExtent(const void *area, size_t length) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t pages = (length + page - 1) / page;
    // One byte per page: 4 KiB of them for every 16 MiB of area.
    constexpr size_t kBatch = 4096;
    unsigned char resident[kBatch];
    size_t extent = 0;
    for (size_t first = 0; first < pages; first += kBatch) {
        const size_t count = pages - first < kBatch ? pages - first : kBatch;
        const char *at = static_cast<const char *>(area) + first * page;
        if (mincore(const_cast<char *>(at), count * page, resident) != 0) return length;
        for (size_t i = 0; i < count; ++i)
            if (resident[i] & 1) extent = (first + i + 1) * page;
    }
    return extent < length ? extent : length;
}

namespace {
sigset_t g_stopSignals;
}  // namespace

void PrepareStopRequests() {
    sigemptyset(&g_stopSignals);
    sigaddset(&g_stopSignals, SIGTERM);
    sigaddset(&g_stopSignals, SIGINT);
    // Blocked here, so in every thread started later: only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &g_stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

const char *WaitForStopRequest() {
    for (;;) {
        int which = 0;
        if (sigwait(&g_stopSignals, &which) != 0) continue;
        return which == SIGTERM ? "SIGTERM" : "SIGINT";
    }
}

void RequestStop() {
    kill(getpid(), SIGTERM);
}

}  // namespace platform
}  // namespace ormix
