#include "service/ormixd/clients.h"

#include <algorithm>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "ormix.h"
#include "platform/endpoint.h"
#include "service/ormixd/status.h"

namespace ormix {
namespace service {

struct Client {
    uint64_t token = 0;
    uint64_t process = 0;
    uint32_t number = 0;
    platform::PeerIdentity peer = {};
    bool gone = false;
    uint32_t running = 0;  // calls under way
    std::bitset<65536> sessions;
    std::bitset<65536> exclusivities;
    std::set<intptr_t> connections;  // its call connections
};

namespace {

std::mutex g_lock;  // the registry and every client's fields
std::condition_variable g_callEnded;
std::map<uint64_t, std::shared_ptr<Client>> g_clients;
uint32_t g_lastNumber = 0;
std::mutex g_holdings;
Limits g_limits = kDefaultLimits;

uint64_t NewToken() {
    static std::mt19937_64 generator{
        std::random_device{}() ^
        uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())};
    uint64_t token = 0;
    while (token == 0 || g_clients.count(token) != 0) token = generator();
    return token;
}

}  // namespace

void SetLimits(const Limits &limits) {
    g_limits = limits;
}

const Limits &CurrentLimits() {
    return g_limits;
}

std::shared_ptr<Client> AddClient(uint64_t process, const platform::PeerIdentity &peer,
                                  uint64_t *token, uint32_t *number) {
    std::lock_guard<std::mutex> hold(g_lock);
    // A gone client still being released counts until it is.
    if (g_clients.size() >= g_limits.clients) return nullptr;
    std::shared_ptr<Client> client = std::make_shared<Client>();
    client->token = NewToken();
    client->process = process;
    client->peer = peer;
    if (client->peer.process == 0) client->peer.process = process;
    client->number = ++g_lastNumber;
    g_clients[client->token] = client;
    *token = client->token;
    *number = client->number;
    return client;
}

std::shared_ptr<Client> FindClient(uint64_t token) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = g_clients.find(token);
    if (found == g_clients.end() || found->second->gone) return nullptr;
    return found->second;
}

bool MayOpenSession(const Client &client) {
    std::lock_guard<std::mutex> hold(g_lock);
    return client.sessions.count() < g_limits.sessionsPerClient;
}

void AttachConnection(Client &client, intptr_t connection) {
    std::lock_guard<std::mutex> hold(g_lock);
    client.connections.insert(connection);
    if (client.gone) platform::ShutdownConnection(connection);
}

void DetachConnection(Client &client, intptr_t connection) {
    std::lock_guard<std::mutex> hold(g_lock);
    client.connections.erase(connection);
}

bool BeginClientCall(Client &client) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (client.gone) return false;
    ++client.running;
    return true;
}

void EndClientCall(Client &client) {
    std::lock_guard<std::mutex> hold(g_lock);
    --client.running;
    g_callEnded.notify_all();
}

void LockHoldings() {
    g_holdings.lock();
}

void UnlockHoldings() {
    g_holdings.unlock();
}

void RecordHoldings(Client &client, const Holdings &holdings) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (holdings.openedSession != 0) {
        for (auto &entry : g_clients) entry.second->sessions.reset(holdings.openedSession);
        client.sessions.set(holdings.openedSession);
    }
    if (holdings.takenExclusivity != 0) {
        for (auto &entry : g_clients) entry.second->exclusivities.reset(holdings.takenExclusivity);
        client.exclusivities.set(holdings.takenExclusivity);
    }
    if (holdings.closedSession != 0) client.sessions.reset(holdings.closedSession);
    if (holdings.releasedExclusivity != 0) client.exclusivities.reset(holdings.releasedExclusivity);
}

void ClientGone(const std::shared_ptr<Client> &client) {
    std::vector<uint16_t> exclusivities, sessions;
    {
        std::unique_lock<std::mutex> hold(g_lock);
        client->gone = true;
        // Its call connections end (a call under way loses only its answer).
        for (intptr_t connection : client->connections) platform::ShutdownConnection(connection);
        // An exchange of the client still in its protocol library comes back
        // first: what it relies on is released only after it.
        g_callEnded.wait(hold, [&] { return client->running == 0; });
        for (uint32_t n = 1; n < 65536; ++n) {
            if (client->exclusivities.test(n)) exclusivities.push_back(uint16_t(n));
            if (client->sessions.test(n)) sessions.push_back(uint16_t(n));
        }
    }
    uint32_t released = 0, closed = 0;
    LockHoldings();
    for (uint16_t number : exclusivities) {
        // Still this client's unless a number handed out since took it away.
        bool stillOwn;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            stillOwn = client->exclusivities.test(number);
        }
        if (stillOwn && FinExclusivite(number) == RC_OK) ++released;
    }
    for (uint16_t number : sessions) {
        bool stillOwn;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            stillOwn = client->sessions.test(number);
        }
        uint16_t held = 0;
        if (!stillOwn) continue;
        uint16_t code = FermerSession(number, &held);
        if (code != RC_NO_SUCH_NUMBER && code != RC_EXCLUSIVITY_CONFLICT) ++closed;
        if (code == RC_OK) NoteSessionClosed(number);
    }
    UnlockHoldings();
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_clients.erase(client->token);
    }
    std::fprintf(stderr,
                 "ormixd: client %u (process %llu) gone: %u exclusivities released, %u sessions "
                 "closed\n",
                 client->number, static_cast<unsigned long long>(client->process), released,
                 closed);
}

std::vector<ClientView> ClientsNow(uint32_t limit, uint32_t *leftOut) {
    std::vector<const Client *> living;
    std::vector<ClientView> views;
    std::lock_guard<std::mutex> hold(g_lock);
    for (const auto &entry : g_clients)
        if (!entry.second->gone) living.push_back(entry.second.get());
    std::sort(living.begin(), living.end(),
              [](const Client *a, const Client *b) { return a->number < b->number; });
    *leftOut = living.size() > limit ? uint32_t(living.size() - limit) : 0;
    if (living.size() > limit) living.resize(limit);
    for (const Client *client : living) {
        ClientView view{client->number, client->peer, {}, {}};
        for (uint32_t n = 1; n < 65536; ++n) {
            if (client->sessions.test(n)) view.sessions.push_back(uint16_t(n));
            if (client->exclusivities.test(n)) view.exclusivities.push_back(uint16_t(n));
        }
        views.push_back(std::move(view));
    }
    return views;
}

uint32_t ClientNumber(const Client &client) {
    return client.number;
}

uint64_t ClientProcess(const Client &client) {
    return client.process;
}

}  // namespace service
}  // namespace ormix
