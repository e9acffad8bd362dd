// The service's local endpoint: a Unix-domain stream socket on POSIX (the
// address is its path), a named pipe on Windows (\\.\pipe\NAME). Connections
// are byte streams with blocking reads and writes; a connection is used by
// one thread at a time. Also the service's stop request (SIGTERM, SIGINT,
// Ctrl+C) and the reserved memory that large caller areas are mirrored in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ormix {
namespace platform {

constexpr intptr_t kNoConnection = -1;

// Starts listening at `address`, for the service's own user and, when
// `group` names one (null or empty: none), the members of that group. On
// POSIX the socket's directory must be a directory itself (no symbolic
// link), owned by the service's user or root and writable by nobody else;
// the socket file is made owner-only (0600), or 0660 with that group. A
// socket file left at the path by a service that ended without removing it
// is replaced; a path where a service answers is refused. kNoConnection on
// failure, with the reason in `reason`.
intptr_t ListenAt(const char *address, const char *group, char *reason, size_t reasonCapacity);
// Waits for the next client; kNoConnection once StopListening was called.
intptr_t AcceptConnection(intptr_t listener);
// Wakes AcceptConnection for good and removes the endpoint's name. Safe from
// another thread than the accepting one.
void StopListening(intptr_t listener, const char *address);

// Whether the peer of an accepted connection may talk to the service: the
// service's own user, root, or a member of the group given to ListenAt (one
// listener a process). Its identity (user, group, process, as the system
// tells them) goes to `who` either way, for the log.
bool PeerAllowed(intptr_t connection, char *who, size_t whoCapacity);
// Who is at the other end of a connection the service accepted, as the
// system tells it: the process number, the user (id and name) and the
// program's name. What the system does not say (or does not let the
// service read) stays 0, kUnknownPeerUser or empty.
constexpr uint32_t kUnknownPeerUser = 0xFFFFFFFFu;
struct PeerIdentity {
    uint64_t process;
    uint32_t user;
    char userName[32];
    char program[32];
};
void IdentifyPeer(intptr_t connection, PeerIdentity *peer);

// Connects to the service at `address`; kNoConnection at once when nobody
// listens there (it never waits for a service to appear).
intptr_t ConnectTo(const char *address);

struct Piece {
    const void *bytes;
    size_t length;
};
// How a transfer with a deadline ended: done, the peer gone (or the
// connection failed), or the deadline passed first.
enum class Transfer : uint8_t { kDone, kEnded, kLate };
// Writes every piece in order, the last byte by `deadline` (a value of
// MonotonicMicroseconds; 0: no deadline). Waits for the peer without
// spinning.
Transfer SendPiecesBy(intptr_t connection, const Piece *pieces, size_t count, uint64_t deadline);
// Reads exactly `length` bytes, the last of them by `deadline` (0: none).
Transfer ReceiveBy(intptr_t connection, void *bytes, size_t length, uint64_t deadline);
// Writes every piece in order; false when the peer is gone.
inline bool SendPieces(intptr_t connection, const Piece *pieces, size_t count) {
    return SendPiecesBy(connection, pieces, count, 0) == Transfer::kDone;
}
// Reads exactly `length` bytes; false when the stream ends first or fails.
inline bool ReceiveExactly(intptr_t connection, void *bytes, size_t length) {
    return ReceiveBy(connection, bytes, length, 0) == Transfer::kDone;
}
// Makes every blocked and later read and write of the connection fail (the
// other end sees the stream end); the handle stays to be closed.
void ShutdownConnection(intptr_t connection);
void CloseConnection(intptr_t connection);

// Address space for a mirrored caller area: reserved at once, memory given
// only to the pages that are touched, and to the first `filled` bytes, which
// the caller is about to receive into. Null when it cannot be had.
void *ReserveArea(size_t length, size_t filled);
void ReleaseArea(void *area, size_t length);
// How far into a reserved area memory was given (the end of its last page
// that was touched, at most `length`), found without touching the rest;
// `length` where the system cannot say.
size_t TouchedExtent(const void *area, size_t length);

// Makes SIGTERM and SIGINT (Ctrl+C and the console's close on Windows) stop
// requests; call before any thread is started. WaitForStopRequest blocks
// until one arrives and returns the signal's name; on Windows it dispatches
// the thread's messages meanwhile (the trace timer's ticks among them).
void PrepareStopRequests();
const char *WaitForStopRequest();
// Makes a stop request from inside the process (as SIGTERM would);
// `reason` is what WaitForStopRequest then returns on Windows (POSIX
// names the signal it sends).
void RequestStop(const char *reason = "standard input ended");

}  // namespace platform
}  // namespace ormix
