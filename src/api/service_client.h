// Client mode: when an address is configured ([SERVICE] Address= of
// ormix.ini, or ORMIX_SERVICE in the environment, which overrides it; empty
// means none), each exported function is served by the service there. The
// caller's memory is tested here, in the caller's process; the service runs
// the very same function with those verdicts and sends back what it wrote.
#pragma once

#include <cstdint>

namespace ormix {

// True when this process's calls go to a service: decided where the library
// resolves its files (at load), from ORMIX_SERVICE or the INI file.
bool ServedByService();

// The service itself hosts the manager: its calls never go to a service.
void HostManagerInProcess();

// The ten functions in client mode.
uint16_t ServeOuvrirSession(const char *applicationName, const char *resourceName,
                            uint16_t *sessionNumber, uint8_t *ladNumber);
uint16_t ServeFermerSession(uint16_t sessionNumber, uint16_t *heldExclusivity);
uint16_t ServeDebutExclusivite(const char *resourceList, char *holderApplication,
                               char *holderResource, uint16_t *exclusivityNumber);
uint16_t ServeFinExclusivite(uint16_t exclusivityNumber);
uint16_t ServeEcritContexte(uint16_t contextKind, uint16_t sessionNumber, const void *contextBuffer,
                            const uint16_t *contextLength);
uint16_t ServeLitContexte(uint16_t contextKind, uint16_t sessionNumber, void *contextBuffer,
                          uint16_t *contextLength);
uint16_t ServeUsDump(uint16_t dumpTree, uint16_t sessionNumber, uint16_t *nodeIndex,
                     uint16_t *recordLength, void *recordBuffer);
uint16_t ServeEchange(uint16_t sessionNumber, uint16_t exchangeParameter, const void *command,
                      const uint32_t *commandLength, void *answer, uint32_t *answerLength);
uint16_t ServeLireVersion(uint8_t *version, uint16_t *count, uint8_t *table);
uint16_t ServeInitOrmix(uint16_t channelType, uint16_t port, uint16_t *propagErr);

// The library leaves the process (unload): the connections are closed, and
// with the control connection the service releases what this process held.
void CloseServiceConnections();
// In a forked child: the parent's connections are the parent's; the child
// forgets them without a word on them and becomes a client of its own.
void ForgetServiceConnections();

}  // namespace ormix
