#include "api/channel_activity.h"

#include <cstring>

#include "ormix.h"

namespace ormix {
namespace {

constexpr size_t kTrackedChannels = kTrackedChannelsLimit;

struct ChannelActivity {
    const TreeNode *channel;  // null: a free slot
    uint16_t setExclusivity;  // the exclusivity `setPads` belong to
    // One bit per PAD: PAD 10 is bit 2 of byte 1.
    uint8_t setPads[kPadArguments / 8];
};

ChannelActivity g_channels[kTrackedChannels];

// A live exclusivity is held by at least one application, and an
// application holds one at a time: there are never more live exclusivities
// than sessions, and only live ones have exchanges or waiting releases.
constexpr size_t kTrackedExclusivities = 256;

struct ExclusivityActivity {
    uint16_t exclusivity;  // 0: a free slot
    uint32_t exchanges;
    uint32_t waiting;
};

ExclusivityActivity g_exclusivities[kTrackedExclusivities];

ExclusivityActivity *FindExclusivity(uint16_t exclusivity) {
    for (ExclusivityActivity &entry : g_exclusivities) {
        if (entry.exclusivity == exclusivity) return &entry;
    }
    return nullptr;
}

using Counter = uint32_t ExclusivityActivity::*;

// One more of `counter` for `exclusivity`; false when it cannot be tracked.
bool CountUp(uint16_t exclusivity, Counter counter) {
    if (exclusivity == 0) return false;
    ExclusivityActivity *entry = FindExclusivity(exclusivity);
    if (entry == nullptr) {
        entry = FindExclusivity(0);
        if (entry == nullptr) return false;
        *entry = ExclusivityActivity{exclusivity, 0, 0};
    }
    ++(entry->*counter);
    return true;
}

// One less; a slot with nothing left to count is given back.
void CountDown(uint16_t exclusivity, Counter counter) {
    ExclusivityActivity *entry = exclusivity != 0 ? FindExclusivity(exclusivity) : nullptr;
    if (entry == nullptr) return;
    if (entry->*counter > 0) --(entry->*counter);
    if (entry->exchanges == 0 && entry->waiting == 0) entry->exclusivity = 0;
}

uint32_t CountOf(uint16_t exclusivity, Counter counter) {
    const ExclusivityActivity *entry = exclusivity != 0 ? FindExclusivity(exclusivity) : nullptr;
    return entry != nullptr ? entry->*counter : 0;
}

// Null matches the first free slot, which FindOrAdd relies on; other callers must rule out a null
// channel first.
ChannelActivity *Find(const TreeNode *channel) {
    for (ChannelActivity &entry : g_channels) {
        if (entry.channel == channel) return &entry;
    }
    return nullptr;
}

ChannelActivity *FindOrAdd(const TreeNode *channel) {
    if (channel == nullptr) return nullptr;
    ChannelActivity *entry = Find(channel);
    if (entry == nullptr) {
        entry = Find(nullptr);
        if (entry != nullptr) {
            std::memset(entry, 0, sizeof *entry);
            entry->channel = channel;
        }
    }
    return entry;
}

}  // namespace

uint16_t BeginExclusivityExchange(uint16_t exclusivity) {
    return CountUp(exclusivity, &ExclusivityActivity::exchanges) ? RC_OK : RC_NO_RESOURCE;
}

void EndExclusivityExchange(uint16_t exclusivity) {
    CountDown(exclusivity, &ExclusivityActivity::exchanges);
}

uint32_t ExclusivityExchangesInFlight(uint16_t exclusivity) {
    return CountOf(exclusivity, &ExclusivityActivity::exchanges);
}

void BeginExclusivityReleaseWaiting(uint16_t exclusivity) {
    (void)CountUp(exclusivity, &ExclusivityActivity::waiting);
}

void EndExclusivityReleaseWaiting(uint16_t exclusivity) {
    CountDown(exclusivity, &ExclusivityActivity::waiting);
}

uint32_t ExclusivityReleasesWaiting(uint16_t exclusivity) {
    return CountOf(exclusivity, &ExclusivityActivity::waiting);
}

bool RememberChannelSet(const TreeNode *channel, uint16_t exclusivity, uint8_t pad) {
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
    std::memset(g_channels, 0, sizeof g_channels);
    std::memset(g_exclusivities, 0, sizeof g_exclusivities);
}

}  // namespace ormix
