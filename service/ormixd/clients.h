// The service's clients and what each holds. A client is a process of the
// library in client mode: its control connection names it, its other
// connections carry its calls. The sessions it opened and the exclusivities
// it took are its own until a call closes or releases them; when the client
// is gone (its control connection ended: unload, exit, crash, kill), they
// are released and closed as FinExclusivite and FermerSession would, after
// every call of it still running has come back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/endpoint.h"

namespace ormix {
namespace service {

struct Client;

// What the service takes at once: [SERVICE] MaxClients, MaxConnections,
// MaxSessionsPerClient and MessageTimeout (milliseconds) of ormix.ini.
struct Limits {
    uint32_t clients;
    uint32_t connections;
    uint32_t sessionsPerClient;
    uint32_t messageTimeoutMs;
};
constexpr Limits kDefaultLimits = {64, 1024, 256, 10000};
void SetLimits(const Limits &limits);
const Limits &CurrentLimits();

// A new client; its token names it on its other connections. `peer` is
// who the system says is at the other end of its control connection. Null
// when the service has as many clients as it takes.
std::shared_ptr<Client> AddClient(uint64_t process, const platform::PeerIdentity &peer,
                                  uint64_t *token, uint32_t *number);
// Whether the client may open one more session.
bool MayOpenSession(const Client &client);
// The living client with that token, or null.
std::shared_ptr<Client> FindClient(uint64_t token);

// The client's call connections: each is shut down when the client is gone,
// so that none outlives it.
void AttachConnection(Client &client, intptr_t connection);
void DetachConnection(Client &client, intptr_t connection);

// A call of the client starts; false when the client is gone already.
bool BeginClientCall(Client &client);
void EndClientCall(Client &client);

// Runs `call` while no client's holdings change, then records what it
// opened or took (`session`, `exclusivity`, 0 for none) as the client's.
// Numbers are unique across clients: one given to this client is no longer
// another's.
struct Holdings {
    uint16_t openedSession;
    uint16_t takenExclusivity;
    uint16_t closedSession;
    uint16_t releasedExclusivity;
};
void RecordHoldings(Client &client, const Holdings &holdings);
// Serialises the calls that hand out numbers with the release of a gone
// client's holdings.
void LockHoldings();
void UnlockHoldings();

// The client's control connection ended: waits for its running calls, then
// releases and closes what it held. Logs what was done.
void ClientGone(const std::shared_ptr<Client> &client);

// The living clients as they stand, in the order they came, at most
// `limit` of them (the number of the others in `leftOut`).
struct ClientView {
    uint32_t number;
    platform::PeerIdentity peer;  // the process the client said, where the system did not
    std::vector<uint16_t> sessions;
    std::vector<uint16_t> exclusivities;
};
std::vector<ClientView> ClientsNow(uint32_t limit, uint32_t *leftOut);

uint32_t ClientNumber(const Client &client);
uint64_t ClientProcess(const Client &client);

}  // namespace service
}  // namespace ormix
