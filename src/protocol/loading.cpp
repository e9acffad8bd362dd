// Protocol library loading (being built): tables only for now.
#include "protocol/loading.h"

#include <cstring>

#include "ormix.h"

namespace ormix {

ProtocolEntry ProtocolTable[kProtocolTableSize];
VersionTableState VersionTable;

uint16_t LoadProtocolLibraries() { return RC_OK; }
void *LoadProtocolLibrary(const char *) { return nullptr; }
void Apply64BitNameRule(char *) {}
uint16_t CheckProtocolVersions() { return RC_OK; }
void ResetProtocolTables() {
    std::memset(ProtocolTable, 0, sizeof(ProtocolTable));
    std::memset(&VersionTable, 0, sizeof(VersionTable));
}

}  // namespace ormix
