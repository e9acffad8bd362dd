// Protocol adapters and teardown (being built).
#include "protocol/adapters.h"

#include "ormix.h"

namespace ormix {

uint16_t ConnectChannel(uint8_t, uint8_t) { return RC_NO_LIBRARY; }
uint16_t DisconnectChannel(uint8_t, uint8_t) { return RC_NO_LIBRARY; }
uint16_t SetExclusivity(uint8_t, uint8_t, uint8_t) { return RC_NO_LIBRARY; }
uint16_t ReleaseExclusivity(uint8_t, uint8_t, uint8_t) { return RC_NO_LIBRARY; }
uint16_t DisconnectChannels() { return RC_OK; }
uint16_t ShutdownDisconnect(uint16_t, uint8_t, uint8_t) { return RC_OK; }
uint16_t UnloadProtocolLibraries() { return RC_OK; }

}  // namespace ormix
