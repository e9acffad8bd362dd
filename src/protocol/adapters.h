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

uint16_t DisconnectChannels();
uint16_t ShutdownDisconnect(uint16_t protocol, uint8_t channelType, uint8_t port);
uint16_t UnloadProtocolLibraries();

}  // namespace ormix
