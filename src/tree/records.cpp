// Record accessors. Each one acts on the record of the node under one cursor
// and touches nothing when that cursor is null.
#include "tree/records.h"

#include <cstring>

#include "core/text.h"

namespace ormix {

namespace {

// The cast is unchecked: it holds because SetLevelCursor and the walks put only level 1 nodes in
// channelCursor. The cursor is read again at each call, so the accessors follow whichever channel
// the last lookup or reset left there. A node with a null record gives null too, which the callers
// report as kNoNode.
ChannelRecord *Channel() {
    TreeNode *node = ConfigTree.channelCursor;
    return node == nullptr ? nullptr : static_cast<ChannelRecord *>(node->record);
}
// Entering a channel moves only the channel cursor, so after a channel lookup padCursor can still
// designate a PAD of a channel walked earlier. Search down to the PAD before using its accessors.
PadRecord *Pad() {
    TreeNode *node = ConfigTree.padCursor;
    return node == nullptr ? nullptr : static_cast<PadRecord *>(node->record);
}
LadRecord *Lad() {
    TreeNode *node = ConfigTree.ladCursor;
    return node == nullptr ? nullptr : static_cast<LadRecord *>(node->record);
}
NameRecord *Name() {
    TreeNode *node = ConfigTree.nameCursor;
    return node == nullptr ? nullptr : static_cast<NameRecord *>(node->record);
}
ApplicationRecord *Application() {
    TreeNode *node = SessionTree.applicationCursor;
    return node == nullptr ? nullptr : static_cast<ApplicationRecord *>(node->record);
}
// ResetCursors nulls sessionCursor, while it puts applicationCursor on the root. Until a walk
// enters level 2, every session accessor therefore returns kNoNode.
SessionRecord *Session() {
    TreeNode *node = SessionTree.sessionCursor;
    return node == nullptr ? nullptr : static_cast<SessionRecord *>(node->record);
}

// Copies a text area whole: the text, its terminator and the zero tail. The
// records always keep their terminator inside the area; forcing the last
// byte makes sure a damaged record still hands out a terminated text. A
// fixed-size copy keeps the walk's per-node cost low.
template <size_t N>
void CopyText(char *out, const char (&area)[N]) {
    // N comes from the area's declared size, and all N bytes of out are written even for a short
    // text, so the caller's buffer must be at least as large as the area.
    std::memcpy(out, area, N);
    // For a 9-byte name area this sets out[8], leaving room for 8 characters.
    out[N - 1] = '\0';
}

}  // namespace

// Reads leading blanks, one optional sign, then digits up to the first other character. A text
// with no digit there gives 0, and "-12A" gives -12. The text must be terminated, since only its
// content stops the loops.
int32_t IndexDecimalValue(const char *index) {
    const char *p = index;
    while (IsBlank(*p)) ++p;
    bool negative = false;
    // Only one sign is taken: with "+-5" the digit loop stops at once on '-' and the result is 0.
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    // Unsigned accumulation wraps instead of overflowing: the callers keep
    // only the low 8 or 16 bits, which wrapping leaves exact.
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9') {
        // For "37", value goes from 0 to 3, then to 3 * 10 + 7 = 37.
        value = value * 10u + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    // Negation is done modulo 2^32, so it cannot overflow: 5 becomes 4294967291, which the cast
    // below turns into -5.
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

// ------------------------------------------------------ whole-record copies

Access CopyChannelRecord(void *out) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return Access::kNoNode;
    std::memcpy(out, r, sizeof *r);
    return Access::kDone;
}
Access CopyPadRecord(void *out) {
    PadRecord *r = Pad();
    if (r == nullptr) return Access::kNoNode;
    std::memcpy(out, r, sizeof *r);
    return Access::kDone;
}
Access CopyLadRecord(void *out) {
    LadRecord *r = Lad();
    if (r == nullptr) return Access::kNoNode;
    std::memcpy(out, r, sizeof *r);
    return Access::kDone;
}
Access CopyNameRecord(void *out) {
    NameRecord *r = Name();
    if (r == nullptr) return Access::kNoNode;
    std::memcpy(out, r, sizeof *r);
    return Access::kDone;
}
Access CopyApplicationRecord(void *out) {
    ApplicationRecord *r = Application();
    if (r == nullptr) return Access::kNoNode;
    std::memcpy(out, r, sizeof *r);
    return Access::kDone;
}
Access CopySessionRecord(void *out) {
    SessionRecord *r = Session();
    if (r == nullptr) return Access::kNoNode;
    std::memcpy(out, r, sizeof *r);
    return Access::kDone;
}

// ------------------------------------------------------------------ channel

Access GetTcanal(uint8_t *out) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return Access::kNoNode;
    *out = r->Tcanal;
    return Access::kDone;
}
Access GetIndex(char *out) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return Access::kNoNode;
    CopyText(out, r->Index);
    return Access::kDone;
}
Access GetIndexNumber(uint8_t *out) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return Access::kNoNode;
    char index[kIndexSize];
    CopyText(index, r->Index);
    *out = static_cast<uint8_t>(static_cast<uint32_t>(IndexDecimalValue(index)) & 0xFFu);
    return Access::kDone;
}
Access GetProtocol(uint16_t *out) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return Access::kNoNode;
    *out = r->Protocole;
    return Access::kDone;
}
Access GetChannelExclusivity(uint16_t *out) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return Access::kNoNode;
    *out = r->exclusivity;
    return Access::kDone;
}
Access SetChannelExclusivity(uint16_t value) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return Access::kNoNode;
    r->exclusivity = value;
    return Access::kDone;
}
Access GetUnavailable(uint16_t *out) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return Access::kNoNode;
    *out = r->unavailable;
    return Access::kDone;
}
Access SetUnavailable(uint16_t value) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return Access::kNoNode;
    r->unavailable = value;
    return Access::kDone;
}
Access GetSessionCount(uint16_t *out) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return Access::kNoNode;
    *out = r->sessionCount;
    return Access::kDone;
}
Access SetSessionCount(uint16_t value) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return Access::kNoNode;
    r->sessionCount = value;
    return Access::kDone;
}
Access GetCharacteristics(uint8_t *out, uint16_t length) {
    ChannelRecord *r = Channel();
    if (r == nullptr || length > kCharacteristicsSize) return Access::kNoNode;
    std::memcpy(out, r->characteristics, length);
    return Access::kDone;
}
Access SetCharacteristics(const uint8_t *source, uint16_t length) {
    ChannelRecord *r = Channel();
    if (r == nullptr || length > kCharacteristicsSize) return Access::kNoNode;
    // Bytes after the first `length` keep their value on purpose: a shorter
    // set leaves the tail of a longer earlier one in the dump.
    if (length != 0) std::memcpy(r->characteristics, source, length);
    r->characteristicsLength = length;
    return Access::kDone;
}

// ---------------------------------------------------------------------- PAD

Access GetPadNumber(uint8_t *out) {
    PadRecord *r = Pad();
    if (r == nullptr) return Access::kNoNode;
    *out = r->PAD;
    return Access::kDone;
}
Access GetPadExclusivity(uint16_t *out) {
    PadRecord *r = Pad();
    if (r == nullptr) return Access::kNoNode;
    *out = r->exclusivity;
    return Access::kDone;
}
Access SetPadExclusivity(uint16_t value) {
    PadRecord *r = Pad();
    if (r == nullptr) return Access::kNoNode;
    r->exclusivity = value;
    return Access::kDone;
}

// ---------------------------------------------------------------------- LAD

Access GetLadNumber(uint8_t *out) {
    LadRecord *r = Lad();
    if (r == nullptr) return Access::kNoNode;
    *out = r->LAD;
    return Access::kDone;
}
Access GetLadExclusivity(uint16_t *out) {
    LadRecord *r = Lad();
    if (r == nullptr) return Access::kNoNode;
    *out = r->exclusivity;
    return Access::kDone;
}
Access SetLadExclusivity(uint16_t value) {
    LadRecord *r = Lad();
    if (r == nullptr) return Access::kNoNode;
    r->exclusivity = value;
    return Access::kDone;
}
Access GetLadContext(uint64_t *out) {
    LadRecord *r = Lad();
    if (r == nullptr) return Access::kNoNode;
    *out = r->context;
    return Access::kDone;
}
Access SetLadContext(const uint64_t *handle) {
    LadRecord *r = Lad();
    if (r == nullptr) return Access::kNoNode;
    r->context = *handle;
    return Access::kDone;
}
Access GetLadContextSize(uint16_t *out) {
    LadRecord *r = Lad();
    if (r == nullptr) return Access::kNoNode;
    *out = r->contextSize;
    return Access::kDone;
}
Access SetLadContextSize(uint16_t value) {
    LadRecord *r = Lad();
    if (r == nullptr) return Access::kNoNode;
    r->contextSize = value;
    return Access::kDone;
}
Access GetExchangeState(uint16_t *out) {
    LadRecord *r = Lad();
    if (r == nullptr) return Access::kNoNode;
    *out = r->exchangeState;
    return Access::kDone;
}
Access SetExchangeState(uint16_t value) {
    LadRecord *r = Lad();
    if (r == nullptr) return Access::kNoNode;
    r->exchangeState = value;
    return Access::kDone;
}

// --------------------------------------------------------------------- name

Access GetName(char *out) {
    NameRecord *r = Name();
    if (r == nullptr) return Access::kNoNode;
    CopyText(out, r->name);
    return Access::kDone;
}
Access GetAliasIndex(uint16_t *out) {
    NameRecord *r = Name();
    if (r == nullptr) return Access::kNoNode;
    *out = r->aliasIndex;
    return Access::kDone;
}

// -------------------------------------------------------------- application

Access GetApplicationName(char *out) {
    ApplicationRecord *r = Application();
    if (r == nullptr) return Access::kNoNode;
    CopyText(out, r->name);
    return Access::kDone;
}
Access GetApplicationExclusivity(uint16_t *out) {
    ApplicationRecord *r = Application();
    if (r == nullptr) return Access::kNoNode;
    *out = r->exclusivity;
    return Access::kDone;
}
Access SetApplicationExclusivity(uint16_t value) {
    ApplicationRecord *r = Application();
    if (r == nullptr) return Access::kNoNode;
    r->exclusivity = value;
    return Access::kDone;
}

// ------------------------------------------------------------------ session

Access GetSessionNumber(uint16_t *out) {
    SessionRecord *r = Session();
    if (r == nullptr) return Access::kNoNode;
    *out = r->sessionNumber;
    return Access::kDone;
}
Access GetResourceName(char *out) {
    SessionRecord *r = Session();
    if (r == nullptr) return Access::kNoNode;
    CopyText(out, r->resourceName);
    return Access::kDone;
}
Access GetSessionContext(uint64_t *out) {
    SessionRecord *r = Session();
    if (r == nullptr) return Access::kNoNode;
    *out = r->context;
    return Access::kDone;
}
Access SetSessionContext(const uint64_t *handle) {
    SessionRecord *r = Session();
    if (r == nullptr || handle == nullptr) return Access::kNoNode;
    r->context = *handle;
    return Access::kDone;
}
Access GetSessionContextSize(uint16_t *out) {
    SessionRecord *r = Session();
    if (r == nullptr) return Access::kNoNode;
    *out = r->contextSize;
    return Access::kDone;
}
Access SetSessionContextSize(uint16_t value) {
    SessionRecord *r = Session();
    if (r == nullptr) return Access::kNoNode;
    r->contextSize = value;
    return Access::kDone;
}
Access GetSessionExclusivity(uint16_t *out) {
    SessionRecord *r = Session();
    if (r == nullptr) return Access::kNoNode;
    *out = r->exclusivity;
    return Access::kDone;
}
Access SetSessionExclusivity(uint16_t value) {
    SessionRecord *r = Session();
    if (r == nullptr) return Access::kNoNode;
    r->exclusivity = value;
    return Access::kDone;
}

}  // namespace ormix
