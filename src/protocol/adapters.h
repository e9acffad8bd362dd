// Adapters through which the client operations reach a channel's protocol
// library, and the teardown of the libraries. The channel is the one under
// channelCursor; type and port are its Tcanal and GetIndexNumber.
#pragma once

#include <cstdint>

namespace ormix {

uint16_t ConnectChannel(uint8_t channelType, uint8_t port);
uint16_t DisconnectChannel(uint8_t channelType, uint8_t port);
uint16_t SetExclusivity(uint8_t channelType, uint8_t port, uint8_t pad);
uint16_t ReleaseExclusivity(uint8_t channelType, uint8_t port, uint8_t pad);

// The teardown's disconnection of every channel that still holds sessions;
// the last channel's result. Without `callLibraries` (the libraries are
// already finalised) nothing is called, and a channel that would need its
// ProDisconnect reports RC_FAILED.
uint16_t DisconnectChannels(bool callLibraries = true);
uint16_t ShutdownDisconnect(uint16_t protocol, uint8_t channelType, uint8_t port,
                            bool callLibraries = true);
uint16_t UnloadProtocolLibraries();

}  // namespace ormix
