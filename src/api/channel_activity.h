// What the manager keeps beyond its records about what the protocol
// libraries are doing or have been told: per exclusivity, the exchanges in
// flight under it (ProExchange runs with the gate given up) and the releases
// waiting for them to end; per channel, the PAD arguments the sets of a
// channel-level exclusivity sent (a release must address exactly those).
// Protected by CallGate like everything else; channels are known by their
// node.
#pragma once

#include <cstdint>

#include "tree/tree.h"

namespace ormix {

constexpr uint16_t kPadArguments = 256;
// Channels the table can follow: more than the configuration can hold.
constexpr uint16_t kTrackedChannelsLimit = 256;

// An exchange relying on `exclusivity` (the one held on its LAD, PAD or
// channel) is about to give the gate up (RC_OK), or cannot be tracked
// (RC_NO_RESOURCE: more exclusivities than there can be applications).
uint16_t BeginExclusivityExchange(uint16_t exclusivity);
void EndExclusivityExchange(uint16_t exclusivity);
uint32_t ExclusivityExchangesInFlight(uint16_t exclusivity);

// A release of `exclusivity` waiting for the exchanges relying on it: new
// exchanges under it wait behind the release, so that it is not put off for
// ever. Exchanges under other exclusivities do not.
void BeginExclusivityReleaseWaiting(uint16_t exclusivity);
void EndExclusivityReleaseWaiting(uint16_t exclusivity);
uint32_t ExclusivityReleasesWaiting(uint16_t exclusivity);

// The sets of a channel-level exclusivity: each PAD argument sent for
// `channel` under `exclusivity`. False when the channel cannot be tracked.
bool RememberChannelSet(const TreeNode *channel, uint16_t exclusivity, uint8_t pad);
// The PAD arguments the sets under `exclusivity` sent for `channel`, in
// ascending order, into `pads` (room for kPadArguments); their number.
uint16_t ChannelSetPads(const TreeNode *channel, uint16_t exclusivity, uint8_t *pads);
void ForgetChannelSets(const TreeNode *channel);

// Everything forgotten: the configuration tree is gone.
void ForgetChannelActivity();

}  // namespace ormix
