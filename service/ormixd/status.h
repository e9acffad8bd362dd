// The service's own account of what it serves, for `ormix status`: per
// session the channel it is on, per channel how many exchanges ran and how
// long they took in the service (a histogram of log-scale buckets, so the
// memory is the same after a billion exchanges as after one), and the
// report built from that and the clients' holdings.
#pragma once

#include <cstdint>

namespace ormix {
namespace service {

// The service started now: uptime counts from here.
void NoteServiceStart();

// A session was opened (with the names given to OuvrirSession) or closed.
void NoteSessionOpened(uint16_t session, const char *application, const char *resource);
void NoteSessionClosed(uint16_t session);

// An Echange on `session` took `nanoseconds` in the service and returned
// `code`.
void NoteExchange(uint16_t session, uint64_t nanoseconds, uint16_t code);

// A status query of this protocol version was read on `connection`:
// answers it (within the time an answer may take) and returns; the
// connection ends after.
void AnswerStatusQuery(intptr_t connection);

// The value below which `fraction` of the exchanges counted in `buckets`
// fall, from the buckets' representative values; 0 with none counted.
// (Exposed for the unit test of the histogram.)
constexpr uint32_t kLatencyBuckets = 496;
uint32_t LatencyBucket(uint64_t nanoseconds);
uint64_t LatencyQuantile(const uint64_t *buckets, double fraction);

}  // namespace service
}  // namespace ormix
