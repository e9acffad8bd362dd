// One call of a client: its areas read into mirrors, the exported function
// run on them, and what it wrote sent back.
#pragma once

#include <cstdint>

#include "wire/messages.h"

namespace ormix {
namespace service {

struct Client;

// Serves the call whose frame header was read. False when the connection
// must end: a call that breaks its shape, a stream that ended or failed.
bool ServeCall(intptr_t connection, const wire::FrameHeader &frame, Client &client);

}  // namespace service
}  // namespace ormix
