// Channel initialisation (being built).
#include "protocol/channels.h"

#include "ormix.h"

namespace ormix {

uint16_t InitialiseChannels() { return RC_OK; }
uint16_t InitialiseProtocol(uint16_t) { return RC_NO_LIBRARY; }

}  // namespace ormix
