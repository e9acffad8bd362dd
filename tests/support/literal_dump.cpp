/*
 * Builds the expected trace bytes by asking for node 1, 2, 3 and so on, first in the session tree
 * and then in the configuration tree, until a lookup finds nothing. Each hit is appended as a
 * marker and a record. A record that cannot be copied ends the dump with the bytes gathered so
 * far.
 */
#include "literal_dump.h"

#include <cstdint>

#include "tree/lookups.h"
#include "tree/records.h"
#include "tree/tree.h"

namespace ormix_test {

namespace {

// The copy calls take only the buffer, not a node, so this relies on the lookup made just before
// and must follow it directly.
bool AppendRecord(uint16_t type, std::string *out) {
    static const char kMarkers[] = "$#-%@&";
    uint8_t buffer[2000] = {};
    ormix::Access copied = ormix::Access::kNoNode;
    switch (type) {
        case ormix::NODE_APPLICATION: copied = ormix::CopyApplicationRecord(buffer); break;
        case ormix::NODE_SESSION: copied = ormix::CopySessionRecord(buffer); break;
        case ormix::NODE_CHANNEL: copied = ormix::CopyChannelRecord(buffer); break;
        case ormix::NODE_PAD: copied = ormix::CopyPadRecord(buffer); break;
        case ormix::NODE_LAD: copied = ormix::CopyLadRecord(buffer); break;
        case ormix::NODE_NAME: copied = ormix::CopyNameRecord(buffer); break;
        default: return false;
    }
    if (copied != ormix::Access::kDone) return false;
    // Types count from 1 and the markers from 0: type 1 writes '$', type 6 '&'.
    out->push_back(kMarkers[type - 1]);
    out->append(reinterpret_cast<const char *>(buffer), ormix::RecordSizeOfType(type));
    return true;
}

}  // namespace

std::string LiteralTraceBytes() {
    std::string out;
    uint16_t type = 0;
    for (uint16_t n = 1; ormix::FindNthSessionTreeNode(n, &type) == ormix::Lookup::kFound; ++n) {
        if (!AppendRecord(type, &out)) return out;
    }
    for (uint16_t n = 1; ormix::FindNthConfigNode(n, &type) == ormix::Lookup::kFound; ++n) {
        if (!AppendRecord(type, &out)) return out;
    }
    return out;
}

}  // namespace ormix_test
