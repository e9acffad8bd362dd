// Unix-domain stream sockets for the service. Writes never raise SIGPIPE
// (MSG_NOSIGNAL): a client that vanished is an error return like any other.
#include "platform/endpoint.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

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

// The group ListenAt was given, for PeerAllowed (one listener a process).
bool g_hasGroup = false;
gid_t g_group = 0;

// The socket's directory: itself no symbolic link, a directory, owned by
// the service's user or root and writable by its owner alone, so that
// nobody else can put a socket of theirs at the address or take ours away.
bool SafeDirectory(const char *address, char *reason, size_t capacity) {
    char directory[sizeof(sockaddr_un::sun_path)];
    const char *slash = std::strrchr(address, '/');
    if (slash == nullptr) {
        std::strcpy(directory, ".");
    } else {
        const size_t length = slash == address ? 1 : size_t(slash - address);
        std::memcpy(directory, address, length);
        directory[length] = '\0';
    }
    struct stat info;
    const char *fault = nullptr;
    if (lstat(directory, &info) != 0) {
        SetReason(reason, capacity, "cannot use the directory of", address);
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        fault = "is a symbolic link";
    } else if (!S_ISDIR(info.st_mode)) {
        fault = "is no directory";
    } else if (info.st_uid != geteuid() && info.st_uid != 0) {
        fault = "belongs to another user";
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fault = "can be written by others than its owner";
    }
    if (fault == nullptr) return true;
    if (reason != nullptr && capacity > 0)
        std::snprintf(reason, capacity, "refused the directory %s of %s: it %s", directory, address,
                      fault);
    return false;
}

bool FindGroup(const char *group, char *reason, size_t capacity) {
    g_hasGroup = false;
    if (group == nullptr || group[0] == '\0') return true;
    char buffer[16384];
    struct group entry, *found = nullptr;
    if (getgrnam_r(group, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
        if (reason != nullptr && capacity > 0)
            std::snprintf(reason, capacity, "no group named %s", group);
        return false;
    }
    g_group = found->gr_gid;
    g_hasGroup = true;
    return true;
}

// Each connection's read buffer, found by its descriptor (the handle stays
// the descriptor itself). A connection whose descriptor is past the table,
// or whose buffer could not be had, reads straight from the socket.
struct ReadBuffer {
    uint32_t start, end;  // the bytes received and not yet taken
    char bytes[4096];
};
constexpr int kBufferedDescriptors = 4096;
std::atomic<ReadBuffer *> g_buffers[kBufferedDescriptors];

ReadBuffer *BufferOf(int socket) {
    if (socket < 0 || socket >= kBufferedDescriptors) return nullptr;
    return g_buffers[socket].load(std::memory_order_acquire);
}

int GiveBuffer(int socket) {
    if (socket < kBufferedDescriptors) {
        ReadBuffer *buffer = static_cast<ReadBuffer *>(Allocate(sizeof(ReadBuffer)));
        if (buffer != nullptr) buffer->start = buffer->end = 0;
        // A descriptor is reused only after its close took its buffer away.
        Release(g_buffers[socket].exchange(buffer, std::memory_order_acq_rel));
    }
    return socket;
}

void ForgetBuffer(int socket) {
    if (socket >= 0 && socket < kBufferedDescriptors)
        Release(g_buffers[socket].exchange(nullptr, std::memory_order_acq_rel));
}

}  // namespace

intptr_t ListenAt(const char *address, const char *group, char *reason, size_t reasonCapacity) {
    sockaddr_un where;
    if (!MakeAddress(address, &where)) {
        SetReason(reason, reasonCapacity, "cannot use the address", address);
        return kNoConnection;
    }
    if (!FindGroup(group, reason, reasonCapacity) ||
        !SafeDirectory(address, reason, reasonCapacity))
        return kNoConnection;
    int listener = StreamSocket();
    if (listener < 0) {
        SetReason(reason, reasonCapacity, "cannot make a socket for", address);
        return kNoConnection;
    }
    // The socket file is born owner-only; no moment exists where others
    // could connect. The service starts single-threaded, so the process's
    // mask is its own here.
    const mode_t mask = umask(0177);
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
    const int bindError = errno;
    umask(mask);
    errno = bindError;
    if (bound && g_hasGroup &&
        (chown(address, static_cast<uid_t>(-1), g_group) != 0 || chmod(address, 0660) != 0)) {
        SetReason(reason, reasonCapacity, "cannot give the socket to its group at", address);
        close(listener);
        unlink(address);
        return kNoConnection;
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
        if (connection >= 0) return GiveBuffer(connection);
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

bool PeerAllowed(intptr_t connection, char *who, size_t whoCapacity) {
    ucred peer = {};
    socklen_t length = sizeof peer;
    if (getsockopt(static_cast<int>(connection), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        std::snprintf(who, whoCapacity, "a peer the system cannot name");
        return false;
    }
    char name[256] = "?";
    char buffer[16384];
    struct passwd entry, *found = nullptr;
    if (getpwuid_r(peer.uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        std::snprintf(name, sizeof name, "%s", found->pw_name);
    std::snprintf(who, whoCapacity, "user %u (%s), group %u, process %ld", unsigned(peer.uid), name,
                  unsigned(peer.gid), long(peer.pid));
    if (peer.uid == geteuid() || peer.uid == 0) return true;
    if (!g_hasGroup) return false;
    if (peer.gid == g_group) return true;
    // The peer's other groups, as they were when it connected.
    gid_t groups[256];
    socklen_t size = sizeof groups;
    if (getsockopt(static_cast<int>(connection), SOL_SOCKET, SO_PEERGROUPS, groups, &size) != 0)
        return false;
    for (size_t i = 0; i < size / sizeof(gid_t); ++i)
        if (groups[i] == g_group) return true;
    return false;
}

void IdentifyPeer(intptr_t connection, PeerIdentity *peer) {
    std::memset(peer, 0, sizeof *peer);
    peer->user = kUnknownPeerUser;
#if defined(SO_PEERCRED)
    ucred credentials;
    socklen_t size = sizeof credentials;
    if (getsockopt(static_cast<int>(connection), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return;
    peer->process = static_cast<uint64_t>(credentials.pid);
    peer->user = credentials.uid;
    passwd entry, *found = nullptr;
    char buffer[1024];
    if (getpwuid_r(credentials.uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        std::snprintf(peer->userName, sizeof peer->userName, "%s", found->pw_name);
    // The program's name as the kernel keeps it (at most 15 characters),
    // where this process may read it.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/comm", static_cast<long>(credentials.pid));
    int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    ssize_t got = read(file, peer->program, sizeof peer->program - 1);
    close(file);
    if (got < 0) got = 0;
    peer->program[got] = '\0';
    if (got > 0 && peer->program[got - 1] == '\n') peer->program[got - 1] = '\0';
#else
    (void)connection;
#endif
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
    return GiveBuffer(connection);
}

namespace {

// Waits until the connection can be read or written (`events`), up to the
// deadline; kDone when it can, kLate past the deadline.
Transfer AwaitReady(int connection, short events, uint64_t deadline) {
    for (;;) {
        int timeout = -1;
        if (deadline != 0) {
            const uint64_t now = MonotonicMicroseconds();
            if (now >= deadline) return Transfer::kLate;
            const uint64_t left = (deadline - now + 999) / 1000;
            timeout = left > 0x7FFFFFFF ? 0x7FFFFFFF : int(left);
        }
        pollfd ready = {connection, events, 0};
        const int got = poll(&ready, 1, timeout);
        if (got > 0) return Transfer::kDone;
        if (got < 0 && errno != EINTR) return Transfer::kEnded;
    }
}

}  // namespace

Transfer SendPiecesBy(intptr_t connection, const Piece *pieces, size_t count, uint64_t deadline) {
    constexpr size_t kBatch = 16;
    const int socket = static_cast<int>(connection);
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
        if (used == 0) return Transfer::kDone;
        msghdr message = {};
        message.msg_iov = vectors;
        message.msg_iovlen = used;
        // With a deadline the write never blocks: a full socket is waited
        // on in poll, which the deadline bounds.
        const int flags = MSG_NOSIGNAL | (deadline != 0 ? MSG_DONTWAIT : 0);
        ssize_t sent = sendmsg(socket, &message, flags);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (deadline != 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const Transfer ready = AwaitReady(socket, POLLOUT, deadline);
                if (ready != Transfer::kDone) return ready;
                continue;
            }
            return Transfer::kEnded;
        }
        size_t left = static_cast<size_t>(sent);
        while (next < count && left >= pieces[next].length - offset) {
            left -= pieces[next].length - offset;
            offset = 0;
            ++next;
        }
        offset += left;
    }
    return Transfer::kDone;
}

Transfer ReceiveBy(intptr_t connection, void *bytes, size_t length, uint64_t deadline) {
    const int socket = static_cast<int>(connection);
    ReadBuffer *buffer = BufferOf(socket);
    char *at = static_cast<char *>(bytes);
    if (buffer != nullptr) {
        const size_t held = buffer->end - buffer->start;
        const size_t taken = held < length ? held : length;
        std::memcpy(at, buffer->bytes + buffer->start, taken);
        buffer->start += static_cast<uint32_t>(taken);
        at += taken;
        length -= taken;
    }
    while (length > 0) {
        // A short read goes through the buffer, so that what else has
        // arrived (the rest of a frame) is taken in the same system call.
        const bool buffered = buffer != nullptr && length < sizeof buffer->bytes;
        const int flags = deadline != 0 ? MSG_DONTWAIT : 0;
        ssize_t got = buffered ? recv(socket, buffer->bytes, sizeof buffer->bytes, flags)
                               : recv(socket, at, length, flags);
        if (got == 0) return Transfer::kEnded;
        if (got < 0) {
            if (errno == EINTR) continue;
            if (deadline != 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const Transfer ready = AwaitReady(socket, POLLIN, deadline);
                if (ready != Transfer::kDone) return ready;
                continue;
            }
            return Transfer::kEnded;
        }
        size_t used = static_cast<size_t>(got);
        if (buffered) {
            used = used < length ? used : length;
            std::memcpy(at, buffer->bytes, used);
            buffer->start = static_cast<uint32_t>(used);
            buffer->end = static_cast<uint32_t>(got);
        }
        at += used;
        length -= used;
    }
    return Transfer::kDone;
}

void ShutdownConnection(intptr_t connection) {
    shutdown(static_cast<int>(connection), SHUT_RDWR);
}

void CloseConnection(intptr_t connection) {
    if (connection == kNoConnection) return;
    ForgetBuffer(static_cast<int>(connection));
    close(static_cast<int>(connection));
}

void *ReserveArea(size_t length, size_t) {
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

void RequestStop(const char *) {
    kill(getpid(), SIGTERM);
}

}  // namespace platform
}  // namespace ormix
