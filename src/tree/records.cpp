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

uint16_t CopyChannelRecord(void *out) {
    // The whole-record copies are raw images: out must hold the full record structure, and text
    // areas come out as stored, without the forced terminator that CopyText adds.
    ChannelRecord *r = Channel();
    if (r == nullptr) return kNoNode;
    std::memcpy(out, r, sizeof *r);
    return kDone;
}
uint16_t CopyPadRecord(void *out) {
    PadRecord *r = Pad();
    if (r == nullptr) return kNoNode;
    std::memcpy(out, r, sizeof *r);
    return kDone;
}
uint16_t CopyLadRecord(void *out) {
    LadRecord *r = Lad();
    if (r == nullptr) return kNoNode;
    std::memcpy(out, r, sizeof *r);
    return kDone;
}
uint16_t CopyNameRecord(void *out) {
    NameRecord *r = Name();
    if (r == nullptr) return kNoNode;
    std::memcpy(out, r, sizeof *r);
    return kDone;
}
uint16_t CopyApplicationRecord(void *out) {
    ApplicationRecord *r = Application();
    if (r == nullptr) return kNoNode;
    std::memcpy(out, r, sizeof *r);
    return kDone;
}
// The context handle is copied as a plain value along with the other fields, so the copy refers to
// the same context as the record.
uint16_t CopySessionRecord(void *out) {
    SessionRecord *r = Session();
    if (r == nullptr) return kNoNode;
    std::memcpy(out, r, sizeof *r);
    return kDone;
}

// ------------------------------------------------------------------ channel

uint16_t GetTcanal(uint8_t *out) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return kNoNode;
    *out = r->Tcanal;
    return kDone;
}
uint16_t GetIndex(char *out) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return kNoNode;
    CopyText(out, r->Index);
    return kDone;
}
// The index text is reduced to its low 8 bits, so different texts can give the same number: "300"
// gives 44 (300 - 256), and "-1" gives 255.
uint16_t GetIndexNumber(uint8_t *out) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return kNoNode;
    char index[kIndexSize];
    // Parsing the copy rather than the record guarantees a terminator, which keeps
    // IndexDecimalValue inside the buffer.
    CopyText(index, r->Index);
    *out = static_cast<uint8_t>(static_cast<uint32_t>(IndexDecimalValue(index)) & 0xFFu);
    return kDone;
}
uint16_t GetProtocol(uint16_t *out) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return kNoNode;
    *out = r->Protocole;
    return kDone;
}
// On kNoNode, out keeps its previous value. The exclusivity criteria therefore check the return
// code first; otherwise a "differs" search could match on a value that no channel supplied.
uint16_t GetChannelExclusivity(uint16_t *out) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return kNoNode;
    *out = r->exclusivity;
    return kDone;
}
uint16_t SetChannelExclusivity(uint16_t value) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return kNoNode;
    r->exclusivity = value;
    return kDone;
}
uint16_t GetUnavailable(uint16_t *out) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return kNoNode;
    *out = r->unavailable;
    return kDone;
}
uint16_t SetUnavailable(uint16_t value) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return kNoNode;
    r->unavailable = value;
    return kDone;
}
uint16_t GetSessionCount(uint16_t *out) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return kNoNode;
    *out = r->sessionCount;
    return kDone;
}
// Stores the count as given; a caller that wants to add or remove one session reads it with
// GetSessionCount first.
uint16_t SetSessionCount(uint16_t value) {
    ChannelRecord *r = Channel();
    if (r == nullptr) return kNoNode;
    r->sessionCount = value;
    return kDone;
}
// The caller chooses how many bytes to read, and characteristicsLength is not consulted. After a
// 2-byte set, a 3-byte request also returns the older third byte.
uint16_t GetCharacteristics(uint8_t *out, uint16_t length) {
    ChannelRecord *r = Channel();
    if (r == nullptr || length > kCharacteristicsSize) return kNoNode;
    std::memcpy(out, r->characteristics, length);
    return kDone;
}
uint16_t SetCharacteristics(const uint8_t *source, uint16_t length) {
    ChannelRecord *r = Channel();
    // A length beyond the area is refused before anything is written, with the same code as a null
    // cursor, so the caller cannot tell the two cases apart.
    if (r == nullptr || length > kCharacteristicsSize) return kNoNode;
    // Bytes after the first `length` keep their value on purpose: a shorter
    // set leaves the tail of a longer earlier one in the dump.
    if (length != 0) std::memcpy(r->characteristics, source, length);
    // With length 0 only this field changes, and source is not read.
    r->characteristicsLength = length;
    return kDone;
}

// ---------------------------------------------------------------------- PAD

uint16_t GetPadNumber(uint8_t *out) {
    PadRecord *r = Pad();
    if (r == nullptr) return kNoNode;
    *out = r->PAD;
    return kDone;
}
uint16_t GetPadExclusivity(uint16_t *out) {
    PadRecord *r = Pad();
    if (r == nullptr) return kNoNode;
    *out = r->exclusivity;
    return kDone;
}
// Changes this PAD alone; the channel above and the LADs below keep their own exclusivity fields.
uint16_t SetPadExclusivity(uint16_t value) {
    PadRecord *r = Pad();
    if (r == nullptr) return kNoNode;
    r->exclusivity = value;
    return kDone;
}

// ---------------------------------------------------------------------- LAD

uint16_t GetLadNumber(uint8_t *out) {
    LadRecord *r = Lad();
    if (r == nullptr) return kNoNode;
    *out = r->LAD;
    return kDone;
}
uint16_t GetLadExclusivity(uint16_t *out) {
    LadRecord *r = Lad();
    if (r == nullptr) return kNoNode;
    *out = r->exclusivity;
    return kDone;
}
uint16_t SetLadExclusivity(uint16_t value) {
    LadRecord *r = Lad();
    if (r == nullptr) return kNoNode;
    r->exclusivity = value;
    return kDone;
}
uint16_t GetLadContext(uint64_t *out) {
    LadRecord *r = Lad();
    if (r == nullptr) return kNoNode;
    *out = r->context;
    return kDone;
}
// The value is copied, so the caller's variable need not outlive the call. handle must point to a
// valid value. The context size is a separate field, to be set with SetLadContextSize.
uint16_t SetLadContext(const uint64_t *handle) {
    LadRecord *r = Lad();
    if (r == nullptr) return kNoNode;
    r->context = *handle;
    return kDone;
}
uint16_t GetLadContextSize(uint16_t *out) {
    LadRecord *r = Lad();
    if (r == nullptr) return kNoNode;
    *out = r->contextSize;
    return kDone;
}
uint16_t SetLadContextSize(uint16_t value) {
    LadRecord *r = Lad();
    if (r == nullptr) return kNoNode;
    r->contextSize = value;
    return kDone;
}
uint16_t GetExchangeState(uint16_t *out) {
    LadRecord *r = Lad();
    if (r == nullptr) return kNoNode;
    *out = r->exchangeState;
    return kDone;
}
uint16_t SetExchangeState(uint16_t value) {
    LadRecord *r = Lad();
    if (r == nullptr) return kNoNode;
    r->exchangeState = value;
    return kDone;
}

// --------------------------------------------------------------------- name

uint16_t GetName(char *out) {
    NameRecord *r = Name();
    if (r == nullptr) return kNoNode;
    // The zero tail matters here: the name criterion in query.cpp compares the whole buffer with
    // memcmp, so a copy that stopped at the terminator would leave stray bytes and miss equal
    // names.
    CopyText(out, r->name);
    return kDone;
}
uint16_t GetAliasIndex(uint16_t *out) {
    NameRecord *r = Name();
    if (r == nullptr) return kNoNode;
    *out = r->aliasIndex;
    return kDone;
}

// -------------------------------------------------------------- application

uint16_t GetApplicationName(char *out) {
    ApplicationRecord *r = Application();
    if (r == nullptr) return kNoNode;
    CopyText(out, r->name);
    return kDone;
}
uint16_t GetApplicationExclusivity(uint16_t *out) {
    ApplicationRecord *r = Application();
    if (r == nullptr) return kNoNode;
    *out = r->exclusivity;
    return kDone;
}
uint16_t SetApplicationExclusivity(uint16_t value) {
    ApplicationRecord *r = Application();
    if (r == nullptr) return kNoNode;
    r->exclusivity = value;
    return kDone;
}

// ------------------------------------------------------------------ session

uint16_t GetSessionNumber(uint16_t *out) {
    SessionRecord *r = Session();
    if (r == nullptr) return kNoNode;
    *out = r->sessionNumber;
    return kDone;
}
uint16_t GetResourceName(char *out) {
    SessionRecord *r = Session();
    if (r == nullptr) return kNoNode;
    CopyText(out, r->resourceName);
    return kDone;
}
uint16_t GetSessionContext(uint64_t *out) {
    SessionRecord *r = Session();
    if (r == nullptr) return kNoNode;
    *out = r->context;
    return kDone;
}
uint16_t SetSessionContext(const uint64_t *handle) {
    SessionRecord *r = Session();
    // A null handle is refused with kNoNode, and the stored context stays as it was.
    if (r == nullptr || handle == nullptr) return kNoNode;
    r->context = *handle;
    return kDone;
}
uint16_t GetSessionContextSize(uint16_t *out) {
    SessionRecord *r = Session();
    if (r == nullptr) return kNoNode;
    *out = r->contextSize;
    return kDone;
}
uint16_t SetSessionContextSize(uint16_t value) {
    SessionRecord *r = Session();
    if (r == nullptr) return kNoNode;
    r->contextSize = value;
    return kDone;
}
uint16_t GetSessionExclusivity(uint16_t *out) {
    SessionRecord *r = Session();
    if (r == nullptr) return kNoNode;
    *out = r->exclusivity;
    return kDone;
}
// The application above has its own exclusivity field, which stays unchanged; the level being
// tested decides which of the two an exclusivity search reads.
uint16_t SetSessionExclusivity(uint16_t value) {
    SessionRecord *r = Session();
    if (r == nullptr) return kNoNode;
    r->exclusivity = value;
    return kDone;
}

}  // namespace ormix
