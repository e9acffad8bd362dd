// What the manager keeps per channel beyond its records, about what the
// channel's protocol library is doing or has been told: the exchanges in
// flight on the channel (ProExchange runs with the gate given up), the calls
// waiting for them to end, and the PAD arguments the sets of a channel-level
// exclusivity sent (a release must address exactly those). Protected by
// CallGate like everything else; channels are known by their node.
#pragma once

#include <cstdint>

#include "tree/tree.h"

namespace ormix {

constexpr uint16_t kPadArguments = 256;
// Channels the table can follow: more than the configuration can hold.
constexpr uint16_t kTrackedChannelsLimit = 256;

// An exchange on `channel` is about to give the gate up (RC_OK), or cannot
// be tracked (RC_NO_RESOURCE: more channels than the configuration holds).
uint16_t BeginChannelExchange(TreeNode *channel);
void EndChannelExchange(const TreeNode *channel);
uint32_t ChannelExchangesInFlight(const TreeNode *channel);
// The channels with exchanges in flight, at most `capacity` of them into
// `channels`; their number.
uint16_t ChannelsWithExchanges(TreeNode **channels, uint16_t capacity);

// A release or disconnection waiting for the exchanges on `channel`: new
// exchanges there wait behind it, so that it is not put off for ever.
void BeginChannelCallWaiting(TreeNode *channel);
void EndChannelCallWaiting(const TreeNode *channel);
uint32_t ChannelCallsWaiting(const TreeNode *channel);

// The sets of a channel-level exclusivity: each PAD argument sent for
// `channel` under `exclusivity`. False when the channel cannot be tracked.
bool RememberChannelSet(TreeNode *channel, uint16_t exclusivity, uint8_t pad);
// The PAD arguments the sets under `exclusivity` sent for `channel`, in
// ascending order, into `pads` (room for kPadArguments); their number.
uint16_t ChannelSetPads(const TreeNode *channel, uint16_t exclusivity, uint8_t *pads);
void ForgetChannelSets(const TreeNode *channel);

// Everything forgotten: the configuration tree is gone.
void ForgetChannelActivity();

}  // namespace ormix
