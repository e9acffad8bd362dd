/*
 * Keeps exchange counters and a latency histogram per channel, and turns them into the binary
 * report that answers a status query. Opening a session ties its number to a channel's slot, each
 * exchange adds to the counters of that slot, and closing the session cuts the tie but leaves the
 * counts. A query copies the clients and channels first, then joins them to the sessions through
 * the slot numbers and sends the result as one frame. The gate, the slots mutex and the names
 * mutex are taken one after another here, never nested, so they impose no lock order on each
 * other.
 */
#include "service/ormixd/status.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/library_state.h"
#include "ormix.h"
#include "platform/endpoint.h"
#include "platform/platform.h"
#include "service/ormixd/clients.h"
#include "service/ormixd/served_call.h"
#include "tree/lookups.h"
#include "tree/records.h"
#include "wire/messages.h"

namespace ormix {
namespace service {

namespace {

using Clock = std::chrono::steady_clock;

// A channel is known by its type and index, which stay the same when the
// configuration is read again.
struct ChannelKey {
    // The type takes part because two channels of different types may carry the same index text.
    uint8_t type;
    char index[kIndexSize];
};

struct ChannelCounts {
    ChannelKey key;
    std::atomic<uint64_t> exchanges{0};
    std::atomic<uint64_t> failed{0};
    std::atomic<uint64_t> buckets[kLatencyBuckets] = {};
};

// Both sizes include the terminator: an application name keeps at most 17 characters and a
// resource name 9.
struct SessionNames {
    char application[18];
    char resource[10];
};

Clock::time_point g_start = Clock::now();

// Slots are handed out once per channel and never taken back (at most
// kMaxStatusChannels): an exchange finds its counters without a lock.
std::mutex g_slotsLock;
ChannelCounts g_slots[wire::kMaxStatusChannels];
std::atomic<uint32_t> g_slotCount{0};
// Per session number, its channel's slot + 1 (0: none known).
std::atomic<uint16_t> g_sessionSlot[65536];

std::mutex g_namesLock;
std::map<uint16_t, SessionNames> g_names;

// The comparison ends at the first NUL, so bytes after the text do not matter, and an index that
// fills the whole array needs no terminator.
bool SameKey(const ChannelKey &a, const ChannelKey &b) {
    return a.type == b.type && std::strncmp(a.index, b.index, kIndexSize) == 0;
}

// With the gate held and the channel cursor on a channel: its key.
bool KeyUnderCursor(ChannelKey *key) {
    std::memset(key, 0, sizeof *key);
    return GetTcanal(&key->type) == Access::kDone && GetIndex(key->index) == Access::kDone;
}

// The slot of `key` + 1, made when it has none (0 when they are used up).
uint16_t SlotOf(const ChannelKey &key, bool make) {
    // Search and insertion share one lock, so two sessions opening on the same new channel cannot
    // give it two slots.
    std::lock_guard<std::mutex> hold(g_slotsLock);
    const uint32_t count = g_slotCount.load();
    for (uint32_t i = 0; i < count; ++i)
        if (SameKey(g_slots[i].key, key)) return uint16_t(i + 1);
    if (!make || count == wire::kMaxStatusChannels) return 0;
    g_slots[count].key = key;
    g_slotCount.store(count + 1);
    return uint16_t(count + 1);
}

// Cuts a longer text at capacity - 1 characters and always terminates it; a null text becomes an
// empty one.
void CopyText(char *to, size_t capacity, const char *from) {
    std::snprintf(to, capacity, "%s", from != nullptr ? from : "");
}

}  // namespace

void NoteServiceStart() {
    // A plain write with no lock, so it has to happen before another thread can answer a status
    // query.
    g_start = Clock::now();
}

void NoteSessionOpened(uint16_t session, const char *application, const char *resource) {
    ChannelKey key;
    bool found = false;
    platform::GateAcquire();
    // The lookup and the key copy stay under one hold of the gate, since another call could move
    // the cursor between them.
    if (FindName(resource) == Lookup::kFound) found = KeyUnderCursor(&key);
    platform::GateRelease();
    // Stored even when no channel was found, so a reused session number cannot go on counting for
    // its former channel.
    g_sessionSlot[session].store(found ? SlotOf(key, true) : 0, std::memory_order_relaxed);
    SessionNames names;
    CopyText(names.application, sizeof names.application, application);
    CopyText(names.resource, sizeof names.resource, resource);
    std::lock_guard<std::mutex> hold(g_namesLock);
    g_names[session] = names;
}

void NoteSessionClosed(uint16_t session) {
    g_sessionSlot[session].store(0, std::memory_order_relaxed);
    std::lock_guard<std::mutex> hold(g_namesLock);
    g_names.erase(session);
}

// Gives the histogram index. For 1000 ns the highest set bit is 9, and 1000 >> 6 is 15, whose low
// three bits are 7: the index is 16 + 5 * 8 + 7 = 63. The largest 64-bit value lands in 495, the
// last of the kLatencyBuckets. Values under 16 must return early, as the bit count is undefined
// for zero and power - 4 would wrap below 16.
uint32_t LatencyBucket(uint64_t nanoseconds) {
    // 16 buckets of 1 ns, then 8 per power of two: within 1/8 of the value.
    if (nanoseconds < 16) return uint32_t(nanoseconds);
    uint32_t power = 63 - uint32_t(__builtin_clzll(nanoseconds));
    uint32_t eighth = uint32_t(nanoseconds >> (power - 3)) & 7;
    return 16 + (power - 4) * 8 + eighth;
}

uint64_t LatencyQuantile(const uint64_t *buckets, double fraction) {
    // The total comes from the buckets themselves, so the rank can be reached even if exchanges
    // are being counted meanwhile.
    uint64_t total = 0;
    for (uint32_t i = 0; i < kLatencyBuckets; ++i) total += buckets[i];
    if (total == 0) return 0;
    // Rounds up to a whole rank: with 10 exchanges, 0.99 gives 9.9 + 0.999999, cut to 10, while
    // 0.50 gives exactly 5.
    uint64_t rank = uint64_t(fraction * double(total) + 0.999999);
    if (rank == 0) rank = 1;
    uint64_t seen = 0;
    for (uint32_t i = 0; i < kLatencyBuckets; ++i) {
        seen += buckets[i];
        if (seen < rank) continue;
        if (i < 16) return i;
        // The middle of the bucket.
        const uint32_t power = 4 + (i - 16) / 8, eighth = (i - 16) % 8;
        // Undoes LatencyBucket: index 63 gives power 9 and eighth 7, so the bucket starts at 15 <<
        // 6 = 960, is 64 wide, and is reported as 992.
        const uint64_t low = (uint64_t(8 + eighth)) << (power - 3);
        return low + (uint64_t(1) << (power - 3)) / 2;
    }
    return 0;
}

void NoteExchange(uint16_t session, uint64_t nanoseconds, uint16_t code) {
    // The array has an entry for every 16-bit number, so no range check is needed. Slot 0 means no
    // known channel, and the exchange goes uncounted.
    const uint16_t slot = g_sessionSlot[session].load(std::memory_order_relaxed);
    if (slot == 0) return;
    ChannelCounts &counts = g_slots[slot - 1];
    counts.exchanges.fetch_add(1, std::memory_order_relaxed);
    if (code != RC_OK) counts.failed.fetch_add(1, std::memory_order_relaxed);
    counts.buckets[LatencyBucket(nanoseconds)].fetch_add(1, std::memory_order_relaxed);
}

namespace {

struct ChannelNow {
    ChannelRecord record;
    uint16_t slot;  // + 1; 0: never counted
};

// The configuration's channels as they stand, in their order.
std::vector<ChannelNow> ChannelsNow(uint16_t *initStatus) {
    std::vector<ChannelNow> channels;
    platform::GateAcquire();
    *initStatus = InitStatus;
    ChannelSequence sequence;
    StartChannelSequence(&sequence);
    while (channels.size() < wire::kMaxStatusChannels &&
           FindNextChannel(&sequence) == Lookup::kFound) {
        ChannelNow now;
        if (CopyChannelRecord(&now.record) != Access::kDone) break;
        now.slot = 0;
        channels.push_back(now);
    }
    platform::GateRelease();
    for (ChannelNow &now : channels) {
        ChannelKey key;
        std::memset(&key, 0, sizeof key);
        key.type = now.record.Tcanal;
        std::memcpy(key.index, now.record.Index, kIndexSize);
        // Looks up without making a slot: a status query must not use one up for a channel no
        // session was opened on.
        now.slot = SlotOf(key, false);
    }
    return channels;
}

// The exclusivity each session holds, from the session tree.
uint16_t SessionExclusivity(uint16_t session) {
    uint16_t held = 0;
    if (FindSessionByNumber(session) != Lookup::kFound ||
        GetSessionExclusivity(&held) != Access::kDone)
        return 0;
    return held;
}

bool SendReport(intptr_t connection, const std::vector<char> &body) {
    const wire::FrameHeader header = {wire::kFrameMagic, uint16_t(wire::Kind::kStatusReport), 0,
                                      body.size()};
    const platform::Piece pieces[] = {{&header, sizeof header}, {body.data(), body.size()}};
    // A peer that does not take its report holds up only this connection,
    // and only for the time an answer may take.
    return platform::SendPiecesBy(connection, pieces, 2, MessageDeadline()) ==
           platform::Transfer::kDone;
}

template <typename T>
void Append(std::vector<char> *body, const T &item) {
    const char *bytes = reinterpret_cast<const char *>(&item);
    body->insert(body->end(), bytes, bytes + sizeof item);
}

}  // namespace

void AnswerStatusQuery(intptr_t connection) {
    uint32_t leftOut = 0;
    // Both lists are taken before the head is filled, because its counts tell the reader how many
    // entries follow.
    const std::vector<ClientView> clients = ClientsNow(wire::kMaxStatusClients, &leftOut);
    uint16_t initStatus = 0;
    const std::vector<ChannelNow> channels = ChannelsNow(&initStatus);

    wire::StatusHead head = {};
    head.version = wire::kProtocolVersion;
    head.initStatus = initStatus;
    head.clientCount = uint16_t(clients.size());
    head.process = platform::CurrentProcessNumber();
    head.uptimeMs = uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_start).count());
    head.channelCount = uint16_t(channels.size());
    head.clientsLeftOut = uint16_t(leftOut > 0xFFFF ? 0xFFFF : leftOut);
    std::vector<char> body;
    Append(&body, head);
    for (const ClientView &view : clients) {
        wire::StatusClient client = {};
        client.number = view.number;
        client.user = view.peer.user;
        client.process = view.peer.process;
        std::memcpy(client.userName, view.peer.userName, sizeof client.userName);
        std::memcpy(client.program, view.peer.program, sizeof client.program);
        client.userName[sizeof client.userName - 1] = '\0';
        client.program[sizeof client.program - 1] = '\0';
        client.sessionCount = uint16_t(view.sessions.size());
        client.exclusivityCount = uint16_t(view.exclusivities.size());
        Append(&body, client);
    }
    // Sessions: their channel's position in the list and the exclusivity
    // each holds, read under the gate in one go.
    std::vector<wire::StatusSession> sessions;
    for (const ClientView &view : clients)
        for (uint16_t number : view.sessions) {
            wire::StatusSession session = {};
            session.number = number;
            const uint16_t slot = g_sessionSlot[number].load(std::memory_order_relaxed);
            // Slots are numbered by first use, the list by configuration order: if slot 5 belongs
            // to the third channel listed, the session reports 3. Testing slot for 0 matters, as
            // channels never counted also have slot 0 and would match a session without a channel.
            for (size_t i = 0; slot != 0 && i < channels.size(); ++i)
                if (channels[i].slot == slot) session.channel = uint16_t(i + 1);
            sessions.push_back(session);
        }
    platform::GateAcquire();
    for (wire::StatusSession &session : sessions)
        session.exclusivity = SessionExclusivity(session.number);
    platform::GateRelease();
    {
        std::lock_guard<std::mutex> hold(g_namesLock);
        for (wire::StatusSession &session : sessions) {
            auto found = g_names.find(session.number);
            // A session with no names on record, such as one closed meanwhile, stays in the list
            // with empty names, because its client's sessionCount already includes it.
            if (found == g_names.end()) continue;
            std::memcpy(session.application, found->second.application, sizeof session.application);
            std::memcpy(session.resource, found->second.resource, sizeof session.resource);
        }
    }
    // The order is head, clients, sessions, exclusivity numbers, channels. Sessions and
    // exclusivities follow the order of the clients, so the counts in each client entry tell whose
    // they are.
    for (const wire::StatusSession &session : sessions) Append(&body, session);
    for (const ClientView &view : clients)
        for (uint16_t number : view.exclusivities) Append(&body, number);
    for (const ChannelNow &now : channels) {
        wire::StatusChannel channel = {};
        channel.type = now.record.Tcanal;
        channel.protocol = now.record.Protocole;
        std::memcpy(channel.index, now.record.Index, sizeof channel.index);
        channel.index[sizeof channel.index - 1] = '\0';
        channel.exclusivity = now.record.exclusivity;
        channel.unavailable = now.record.unavailable;
        channel.sessionCount = now.record.sessionCount;
        if (now.slot != 0) {
            const ChannelCounts &counts = g_slots[now.slot - 1];
            // One copy serves both quantiles, so p50 cannot exceed p99 while exchanges go on being
            // counted. Channels without a slot keep zeros.
            uint64_t buckets[kLatencyBuckets];
            for (uint32_t i = 0; i < kLatencyBuckets; ++i)
                buckets[i] = counts.buckets[i].load(std::memory_order_relaxed);
            channel.exchanges = counts.exchanges.load(std::memory_order_relaxed);
            channel.failed = counts.failed.load(std::memory_order_relaxed);
            channel.p50Ns = LatencyQuantile(buckets, 0.50);
            channel.p99Ns = LatencyQuantile(buckets, 0.99);
        }
        Append(&body, channel);
    }
    SendReport(connection, body);
}

}  // namespace service
}  // namespace ormix
