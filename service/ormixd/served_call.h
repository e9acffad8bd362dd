// One call of a client: its areas read into mirrors, the exported function
// run on them, and what it wrote sent back.
#pragma once

#include <cstdint>

#include "platform/endpoint.h"
#include "wire/messages.h"

namespace ormix {
namespace service {

struct Client;

// A client's connection as the service reads it: a message may take the
// service's MessageTimeout from its first byte (a Hello: from the
// connection's start); the wait for a message's first byte has no limit.
struct Inbound {
    intptr_t connection;
    uint64_t deadline;           // of the message under way; 0: none started
    platform::Transfer outcome;  // of the last read
    bool partial;                // some of the message under way was read
};
// The service's deadline for a message (or an answer) starting now.
uint64_t MessageDeadline();
// A wire::Source over an Inbound.
wire::Source SourceOf(Inbound *inbound);
// Makes the next read the start of a new message.
void NextMessage(Inbound *inbound);

// How a call went for its connection.
enum class Served : uint8_t { kDone, kBroken, kLate, kAnswerNotTaken };

// Serves the call whose headers were read (and checked) from `inbound`:
// reads its areas within the message's deadline, runs it, and sends the
// answer within a deadline of its own.
Served ServeCall(Inbound *inbound, const wire::CallHeader &call, const wire::AreaHeader *areas,
                 Client &client);

}  // namespace service
}  // namespace ormix
