// Record layouts of both trees and their accessors. Records are exact byte
// layouts: usDump and the trace file hand them out byte for byte. Every
// accessor acts on the record under one cursor: kDone, or kNoNode when no
// node is under the cursor (or a length is bad); on failure nothing is read
// or written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ormix.h"
#include "tree/tree.h"

namespace ormix {

// Accessors and whole-record copies work on the host's own integer bytes, with no swapping step in
// these layouts. An aliasIndex of 0x0102 therefore lies in memory as 02 01, and a big-endian build
// has to stop here because its dumps would have a different byte order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are little-endian byte layouts");

constexpr uint16_t kIndexSize = 40;
constexpr uint16_t kCharacteristicsSize = 30;
// Room for eight characters and the terminator; the session tests accept a resource name of 8 and
// refuse one of 9.
constexpr uint16_t kLadNameSize = 9;
// Sixteen characters and the terminator, on the same principle as kLadNameSize.
constexpr uint16_t kApplicationNameSize = 17;

#pragma pack(push, 1)
// Adds up to 1 + 40 + 6 * 2 + 30 + 7 = 90 bytes. Packing is what keeps Tconnexion at the odd
// offset 41; natural alignment would move it to 42 and shift everything behind it.
struct ChannelRecord {
    uint8_t Tcanal;
    char Index[kIndexSize];
    uint16_t Tconnexion;
    uint16_t Protocole;
    uint16_t exclusivity;
    uint16_t unavailable;
    uint16_t sessionCount;
    uint16_t characteristicsLength;
    uint8_t characteristics[kCharacteristicsSize];
    uint8_t reserved[7];
};
// 1 + 2 + 41 = 44 bytes; a new field has to be taken out of reserved so that the total stays the
// same.
struct PadRecord {
    uint8_t PAD;
    uint16_t exclusivity;
    uint8_t reserved[41];
};
// 1 + 2 + 8 + 2 + 2 + 39 = 54 bytes.
struct LadRecord {
    uint8_t LAD;
    uint16_t exclusivity;
    // Handle of the stored context, 0 when there is none. Freeing the node passes a non-zero
    // handle to platform::ReleaseMovable, so two records must not hold the same one. It sits at
    // offset 3, unaligned: copy it out rather than pointing a uint64_t pointer at it.
    uint64_t context;
    uint16_t contextSize;
    uint16_t exchangeState;
    uint8_t reserved[39];
};
struct NameRecord {
    uint16_t aliasIndex;
    char name[kLadNameSize];
};
struct ApplicationRecord {
    char name[kApplicationNameSize];
    uint16_t exclusivity;
    uint8_t reserved[41];
};
// 2 + 9 + 8 + 2 + 2 + 2 + 43 = 68 bytes.
struct SessionRecord {
    uint16_t sessionNumber;
    char resourceName[kLadNameSize];
    // Owned by the node in the same way as the LAD record's handle, and just as unaligned, at
    // offset 11.
    uint64_t context;
    uint16_t contextSize;
    uint8_t reserved1[2];
    uint16_t exclusivity;
    uint8_t reserved2[43];
};
#pragma pack(pop)

// RecordSizeOfType returns these sizeof values, and the tree code uses them both to reserve room
// and to copy records. The offsets are pinned as well as the sizes, because swapping two uint16_t
// fields would leave the size right and the bytes wrong.
static_assert(sizeof(ChannelRecord) == 90, "ChannelRecord");
static_assert(offsetof(ChannelRecord, Tcanal) == 0, "Tcanal");
static_assert(offsetof(ChannelRecord, Index) == 1, "Index");
static_assert(offsetof(ChannelRecord, Tconnexion) == 41, "Tconnexion");
static_assert(offsetof(ChannelRecord, Protocole) == 43, "Protocole");
static_assert(offsetof(ChannelRecord, exclusivity) == 45, "channel exclusivity");
static_assert(offsetof(ChannelRecord, unavailable) == 47, "unavailable");
static_assert(offsetof(ChannelRecord, sessionCount) == 49, "sessionCount");
static_assert(offsetof(ChannelRecord, characteristicsLength) == 51, "characteristicsLength");
static_assert(offsetof(ChannelRecord, characteristics) == 53, "characteristics");
static_assert(offsetof(ChannelRecord, reserved) == 83, "channel reserved");
static_assert(sizeof(PadRecord) == 44, "PadRecord");
static_assert(offsetof(PadRecord, PAD) == 0, "PAD");
static_assert(offsetof(PadRecord, exclusivity) == 1, "PAD exclusivity");
static_assert(offsetof(PadRecord, reserved) == 3, "PAD reserved");
static_assert(sizeof(LadRecord) == 54, "LadRecord");
static_assert(offsetof(LadRecord, LAD) == 0, "LAD");
static_assert(offsetof(LadRecord, exclusivity) == 1, "LAD exclusivity");
static_assert(offsetof(LadRecord, context) == 3, "LAD context");
static_assert(offsetof(LadRecord, contextSize) == 11, "LAD contextSize");
static_assert(offsetof(LadRecord, exchangeState) == 13, "exchangeState");
static_assert(offsetof(LadRecord, reserved) == 15, "LAD reserved");
static_assert(sizeof(NameRecord) == 11, "NameRecord");
static_assert(offsetof(NameRecord, aliasIndex) == 0, "aliasIndex");
static_assert(offsetof(NameRecord, name) == 2, "name");
static_assert(sizeof(ApplicationRecord) == 60, "ApplicationRecord");
static_assert(offsetof(ApplicationRecord, name) == 0, "application name");
static_assert(offsetof(ApplicationRecord, exclusivity) == 17, "application exclusivity");
static_assert(offsetof(ApplicationRecord, reserved) == 19, "application reserved");
static_assert(sizeof(SessionRecord) == 68, "SessionRecord");
static_assert(offsetof(SessionRecord, sessionNumber) == 0, "sessionNumber");
static_assert(offsetof(SessionRecord, resourceName) == 2, "resourceName");
static_assert(offsetof(SessionRecord, context) == 11, "session context");
static_assert(offsetof(SessionRecord, contextSize) == 19, "session contextSize");
static_assert(offsetof(SessionRecord, reserved1) == 21, "session reserved1");
static_assert(offsetof(SessionRecord, exclusivity) == 23, "session exclusivity");
static_assert(offsetof(SessionRecord, reserved2) == 25, "session reserved2");

// The layouts that ormix.h documents to applications are these ones.
static_assert(sizeof(ApplicationRecord) == ORMIX_APPLICATION_RECORD_SIZE, "application size");
static_assert(offsetof(ApplicationRecord, name) == ORMIX_APPLICATION_NAME_OFFSET, "name");
static_assert(sizeof(ApplicationRecord::name) == ORMIX_APPLICATION_NAME_SIZE, "name size");
static_assert(offsetof(ApplicationRecord, exclusivity) == ORMIX_APPLICATION_EXCLUSIVITY_OFFSET,
              "application exclusivity");
static_assert(sizeof(SessionRecord) == ORMIX_SESSION_RECORD_SIZE, "session size");
static_assert(offsetof(SessionRecord, sessionNumber) == ORMIX_SESSION_NUMBER_OFFSET, "number");
static_assert(offsetof(SessionRecord, resourceName) == ORMIX_SESSION_RESOURCE_OFFSET, "resource");
static_assert(sizeof(SessionRecord::resourceName) == ORMIX_SESSION_RESOURCE_SIZE, "resource size");
static_assert(offsetof(SessionRecord, context) == ORMIX_SESSION_CONTEXT_OFFSET, "context");
static_assert(offsetof(SessionRecord, contextSize) == ORMIX_SESSION_CONTEXT_SIZE_OFFSET,
              "context size");
static_assert(offsetof(SessionRecord, exclusivity) == ORMIX_SESSION_EXCLUSIVITY_OFFSET,
              "session exclusivity");
static_assert(sizeof(ChannelRecord) == ORMIX_CHANNEL_RECORD_SIZE, "channel size");
static_assert(offsetof(ChannelRecord, Tcanal) == ORMIX_CHANNEL_TCANAL_OFFSET, "Tcanal");
static_assert(offsetof(ChannelRecord, Index) == ORMIX_CHANNEL_INDEX_OFFSET, "Index");
static_assert(sizeof(ChannelRecord::Index) == ORMIX_CHANNEL_INDEX_SIZE, "Index size");
static_assert(offsetof(ChannelRecord, Tconnexion) == ORMIX_CHANNEL_TCONNEXION_OFFSET, "Tconnexion");
static_assert(offsetof(ChannelRecord, Protocole) == ORMIX_CHANNEL_PROTOCOLE_OFFSET, "Protocole");
static_assert(offsetof(ChannelRecord, exclusivity) == ORMIX_CHANNEL_EXCLUSIVITY_OFFSET,
              "channel exclusivity");
static_assert(offsetof(ChannelRecord, unavailable) == ORMIX_CHANNEL_UNAVAILABLE_OFFSET,
              "unavailable");
static_assert(offsetof(ChannelRecord, sessionCount) == ORMIX_CHANNEL_SESSION_COUNT_OFFSET,
              "session count");
static_assert(offsetof(ChannelRecord, characteristicsLength) ==
                  ORMIX_CHANNEL_CHARACTERISTICS_LENGTH_OFFSET,
              "characteristics length");
static_assert(offsetof(ChannelRecord, characteristics) == ORMIX_CHANNEL_CHARACTERISTICS_OFFSET,
              "characteristics");
static_assert(sizeof(ChannelRecord::characteristics) == ORMIX_CHANNEL_CHARACTERISTICS_SIZE,
              "characteristics size");
static_assert(sizeof(PadRecord) == ORMIX_PAD_RECORD_SIZE, "PAD size");
static_assert(offsetof(PadRecord, PAD) == ORMIX_PAD_NUMBER_OFFSET, "PAD number");
static_assert(offsetof(PadRecord, exclusivity) == ORMIX_PAD_EXCLUSIVITY_OFFSET, "PAD exclusivity");
static_assert(sizeof(LadRecord) == ORMIX_LAD_RECORD_SIZE, "LAD size");
static_assert(offsetof(LadRecord, LAD) == ORMIX_LAD_NUMBER_OFFSET, "LAD number");
static_assert(offsetof(LadRecord, exclusivity) == ORMIX_LAD_EXCLUSIVITY_OFFSET, "LAD exclusivity");
static_assert(offsetof(LadRecord, context) == ORMIX_LAD_CONTEXT_OFFSET, "LAD context");
static_assert(offsetof(LadRecord, contextSize) == ORMIX_LAD_CONTEXT_SIZE_OFFSET,
              "LAD context size");
static_assert(offsetof(LadRecord, exchangeState) == ORMIX_LAD_EXCHANGE_STATE_OFFSET,
              "exchange state");
static_assert(sizeof(NameRecord) == ORMIX_NAME_RECORD_SIZE, "name record size");
static_assert(offsetof(NameRecord, aliasIndex) == ORMIX_NAME_ALIAS_INDEX_OFFSET, "alias index");
static_assert(offsetof(NameRecord, name) == ORMIX_NAME_TEXT_OFFSET, "name text");
static_assert(sizeof(NameRecord::name) == ORMIX_NAME_TEXT_SIZE, "name text size");

// Whole-record copies (usDump and the trace).
Access CopyChannelRecord(void *out);      // 90 bytes, channelCursor
Access CopyPadRecord(void *out);          // 44 bytes, padCursor
Access CopyLadRecord(void *out);          // 54 bytes, ladCursor
Access CopyNameRecord(void *out);         // 11 bytes, nameCursor
Access CopyApplicationRecord(void *out);  // 60 bytes, applicationCursor
Access CopySessionRecord(void *out);      // 68 bytes, sessionCursor

// Channel fields (channelCursor).
Access GetTcanal(uint8_t *out);
Access GetIndex(char *out);  // at least 40 bytes
Access GetIndexNumber(uint8_t *out);
Access GetProtocol(uint16_t *out);
Access GetChannelExclusivity(uint16_t *out);
Access SetChannelExclusivity(uint16_t value);
Access GetUnavailable(uint16_t *out);
Access SetUnavailable(uint16_t value);
Access GetSessionCount(uint16_t *out);
Access SetSessionCount(uint16_t value);
Access GetCharacteristics(uint8_t *out, uint16_t length);
Access SetCharacteristics(const uint8_t *source, uint16_t length);

// PAD fields (padCursor).
Access GetPadNumber(uint8_t *out);
Access GetPadExclusivity(uint16_t *out);
Access SetPadExclusivity(uint16_t value);

// LAD fields (ladCursor).
Access GetLadNumber(uint8_t *out);
Access GetLadExclusivity(uint16_t *out);
Access SetLadExclusivity(uint16_t value);
Access GetLadContext(uint64_t *out);
Access SetLadContext(const uint64_t *handle);
Access GetLadContextSize(uint16_t *out);
Access SetLadContextSize(uint16_t value);
Access GetExchangeState(uint16_t *out);
Access SetExchangeState(uint16_t value);

// Name fields (nameCursor).
Access GetName(char *out);  // at least 9 bytes
Access GetAliasIndex(uint16_t *out);

// Application fields (applicationCursor).
Access GetApplicationName(char *out);  // at least 17 bytes
Access GetApplicationExclusivity(uint16_t *out);
Access SetApplicationExclusivity(uint16_t value);

// Session fields (sessionCursor).
Access GetSessionNumber(uint16_t *out);
Access GetResourceName(char *out);  // at least 9 bytes
Access GetSessionContext(uint64_t *out);
Access SetSessionContext(const uint64_t *handle);
Access GetSessionContextSize(uint16_t *out);
Access SetSessionContextSize(uint16_t value);
Access GetSessionExclusivity(uint16_t *out);
Access SetSessionExclusivity(uint16_t value);

// Decimal value of an Index text as GetIndexNumber converts it (leading
// blanks, optional sign, digits; 0 without digits), before truncation.
int32_t IndexDecimalValue(const char *index);

}  // namespace ormix
