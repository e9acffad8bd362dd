// Channel initialisation: the InitOrmix selection, one ProInit per protocol,
// the characteristics of each selected channel.
#pragma once

#include <cstdint>

namespace ormix {

uint16_t InitialiseChannels();
uint16_t InitialiseProtocol(uint16_t protocol);

}  // namespace ormix
