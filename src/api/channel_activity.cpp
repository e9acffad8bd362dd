/*
 * Keeps a fixed table with one row per channel: its exchanges in flight, its waiting calls, and
 * the PADs set under its current exclusivity. Rows are matched by node address and created by the
 * begin and remember functions; the others only look up, and an untracked channel reads as zero. A
 * row stays taken when its counts fall to zero, until ForgetChannelActivity empties the table.
 * Nothing here locks, so callers must keep these calls from overlapping.
 */
#include "api/channel_activity.h"

#include <cstring>

#include "ormix.h"

namespace ormix {
namespace {

constexpr size_t kTrackedChannels = kTrackedChannelsLimit;

struct ChannelActivity {
    TreeNode *channel;  // null: a free slot
    uint32_t exchanges;
    uint32_t waiting;
    uint16_t setExclusivity;  // the exclusivity `setPads` belong to
    // One bit per PAD: PAD 10 is bit 2 of byte 1.
    uint8_t setPads[kPadArguments / 8];
};

ChannelActivity g_channels[kTrackedChannels];

// Null matches the first free slot, which FindOrAdd relies on; other callers must rule out a null
// channel first.
ChannelActivity *Find(const TreeNode *channel) {
    for (ChannelActivity &entry : g_channels) {
        if (entry.channel == channel) return &entry;
    }
    return nullptr;
}

ChannelActivity *FindOrAdd(TreeNode *channel) {
    if (channel == nullptr) return nullptr;
    ChannelActivity *entry = Find(channel);
    if (entry == nullptr) {
        entry = Find(nullptr);
        if (entry != nullptr) {
            // Clears the whole row so that a new channel starts with zero counts and no PADs.
            std::memset(entry, 0, sizeof *entry);
            entry->channel = channel;
        }
    }
    return entry;
}

}  // namespace

uint16_t BeginChannelExchange(TreeNode *channel) {
    ChannelActivity *entry = FindOrAdd(channel);
    // Reached for a null channel or a full table; nothing was counted, so no matching end is due.
    if (entry == nullptr) return RC_NO_RESOURCE;
    ++entry->exchanges;
    return RC_OK;
}

void EndChannelExchange(const TreeNode *channel) {
    ChannelActivity *entry = channel != nullptr ? Find(channel) : nullptr;
    // The check stops an unmatched end from wrapping the count to its maximum.
    if (entry != nullptr && entry->exchanges > 0) --entry->exchanges;
}

uint32_t ChannelExchangesInFlight(const TreeNode *channel) {
    const ChannelActivity *entry = channel != nullptr ? Find(channel) : nullptr;
    return entry != nullptr ? entry->exchanges : 0;
}

// Returns how many were written: channels beyond `capacity` are left out without notice.
uint16_t ChannelsWithExchanges(TreeNode **channels, uint16_t capacity) {
    uint16_t count = 0;
    for (ChannelActivity &entry : g_channels) {
        if (entry.channel != nullptr && entry.exchanges != 0 && count < capacity)
            channels[count++] = entry.channel;
    }
    return count;
}

void BeginChannelCallWaiting(TreeNode *channel) {
    ChannelActivity *entry = FindOrAdd(channel);
    // With the table full the wait goes uncounted, and the caller is not told.
    if (entry != nullptr) ++entry->waiting;
}

void EndChannelCallWaiting(const TreeNode *channel) {
    ChannelActivity *entry = channel != nullptr ? Find(channel) : nullptr;
    if (entry != nullptr && entry->waiting > 0) --entry->waiting;
}

uint32_t ChannelCallsWaiting(const TreeNode *channel) {
    const ChannelActivity *entry = channel != nullptr ? Find(channel) : nullptr;
    return entry != nullptr ? entry->waiting : 0;
}

bool RememberChannelSet(TreeNode *channel, uint16_t exclusivity, uint8_t pad) {
    ChannelActivity *entry = FindOrAdd(channel);
    if (entry == nullptr) return false;
    // A channel holds one exclusivity at a time: PADs kept for another one
    // belong to a taking that is over.
    if (entry->setExclusivity != exclusivity) {
        std::memset(entry->setPads, 0, sizeof entry->setPads);
        entry->setExclusivity = exclusivity;
    }
    entry->setPads[pad / 8] = static_cast<uint8_t>(entry->setPads[pad / 8] | (1u << (pad % 8)));
    return true;
}

// Writes the PADs in ascending order. No capacity is passed, so `pads` needs room for
// kPadArguments entries.
uint16_t ChannelSetPads(const TreeNode *channel, uint16_t exclusivity, uint8_t *pads) {
    const ChannelActivity *entry = channel != nullptr ? Find(channel) : nullptr;
    // PADs remembered under another exclusivity are not reported, even before a new set replaces
    // them.
    if (entry == nullptr || entry->setExclusivity != exclusivity) return 0;
    uint16_t count = 0;
    for (uint16_t pad = 0; pad < kPadArguments; ++pad) {
        if (entry->setPads[pad / 8] & (1u << (pad % 8))) pads[count++] = static_cast<uint8_t>(pad);
    }
    return count;
}

// Only the PADs and their exclusivity go; the exchange and waiting counts stay, as calls may still
// be running.
void ForgetChannelSets(const TreeNode *channel) {
    ChannelActivity *entry = channel != nullptr ? Find(channel) : nullptr;
    if (entry == nullptr) return;
    std::memset(entry->setPads, 0, sizeof entry->setPads);
    entry->setExclusivity = 0;
}

void ForgetChannelActivity() {
    // All-zero rows have a null channel, which makes each slot free again. Counts still open are
    // lost, and their later ends find no row.
    std::memset(g_channels, 0, sizeof g_channels);
}

}  // namespace ormix
