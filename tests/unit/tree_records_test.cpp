// Record layouts as handed out byte for byte, and the accessors that read
// and write them through the cursors.
#include <functional>

#include "tree_fixture.h"

namespace ormix {
namespace test {
namespace {

// Checks the six packed record types against literal offsets, so a moved field, a changed width or
// a stray write fails here. The fixture builds one path down each tree and relies on the building
// calls to leave the global cursors on it; the accessors take no node argument and act on whatever
// their cursor designates. A Slot names one cursor and its record at once: CursorOf gives the
// cursor to fill through, dump from or set to null, and SizeOf the record's length. Most tests are
// tables of slot and accessor run by one loop. SizeOf indexes its array by enumerator value, so
// both lists must keep the same order.
enum Slot { kApplication, kSession, kChannel, kPad, kLad, kName };

// Returns a reference to the global cursor itself, because the null-cursor test assigns through
// it. The default branch serves kName.
TreeNode *&CursorOf(Slot slot) {
    switch (slot) {
        case kApplication: return SessionTree.applicationCursor;
        case kSession: return SessionTree.sessionCursor;
        case kChannel: return ConfigTree.channelCursor;
        case kPad: return ConfigTree.padCursor;
        case kLad: return ConfigTree.ladCursor;
        default: return ConfigTree.nameCursor;
    }
}

// Byte lengths in the order of Slot. Pattern uses them as its write bound and Copy as the start of
// its guard area, so a value larger than the real record would make Pattern write past the
// record's end.
size_t SizeOf(Slot slot) {
    static const size_t sizes[] = {60, 68, 90, 44, 54, 11};
    return sizes[slot];
}

// One node of every type, all six cursors on them.
class RecordTest : public TreeTest {
   protected:
    // The channel goes in first because the name is added under its key, 1 and "12". That one
    // AddName call also yields PAD 3 and LAD 4, and AddSession yields both the application and the
    // session, so three calls are enough for six records.
    void SetUp() override {
        TreeTest::SetUp();
        AddTestChannel(1, "12");
        ASSERT_EQ(AddName(1, "12", 3, 4, "READER", 0), Build::kDone);
        ASSERT_EQ(AddSession("APPLI", "READER", 0x101), Build::kDone);
        ASSERT_NE(ConfigTree.nameCursor, nullptr);
    }
    // Both records are reached from the roots, channel to PAD to LAD and application to session,
    // so this works wherever a test left the cursors. It has to come before the base class's
    // TearDown, after which the nodes can no longer be relied on.
    void TearDown() override {
        // Patterns leave made-up handles in the context fields; the records
        // must not release them.
        static_cast<LadRecord *>(ConfigTree.root->firstChild->firstChild->record)->context = 0;
        static_cast<SessionRecord *>(SessionTree.root->firstChild->record)->context = 0;
        TreeTest::TearDown();
    }
    // Gives the live record, not a copy: writes through it bypass the accessors. The cursor is
    // read again at each call.
    uint8_t *Bytes(Slot slot) { return static_cast<uint8_t *>(CursorOf(slot)->record); }
    // Fills a record with a recognisable pattern (no NUL anywhere but where
    // a test puts one).
    void Pattern(Slot slot) {
        // Byte i holds 0x40 + i, so no two offsets of a record share a value and a read from the
        // wrong place shows. The longest record, 90 bytes, ends at 0x40 + 89 = 0x99, so the
        // pattern neither wraps to zero nor reaches the 0xEE used as guard in Copy.
        for (size_t i = 0; i < SizeOf(slot); ++i) Bytes(slot)[i] = static_cast<uint8_t>(0x40 + i);
    }
    // Dumps the record through its public copy function into a buffer eight bytes too long, checks
    // that the tail kept its 0xEE, then trims the tail so callers can compare whole images with
    // ==.
    std::vector<uint8_t> Copy(Slot slot) {
        std::vector<uint8_t> out(SizeOf(slot) + 8, 0xEE);
        // Starting from kNoNode makes a slot without a case below fail the kDone check instead of
        // passing with an unfilled buffer.
        Access rc = Access::kNoNode;
        switch (slot) {
            case kApplication: rc = CopyApplicationRecord(out.data()); break;
            case kSession: rc = CopySessionRecord(out.data()); break;
            case kChannel: rc = CopyChannelRecord(out.data()); break;
            case kPad: rc = CopyPadRecord(out.data()); break;
            case kLad: rc = CopyLadRecord(out.data()); break;
            case kName: rc = CopyNameRecord(out.data()); break;
        }
        EXPECT_EQ(rc, Access::kDone);
        for (size_t i = SizeOf(slot); i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xEE) << "copied past the record";
        out.resize(SizeOf(slot));
        return out;
    }
};

// Builds the value from the last byte down: for {0x34, 0x12} and width 2 it goes 0x12, then
// 0x1234. Going byte by byte also copes with fields at odd offsets, such as the one at 43.
uint64_t LittleEndian(const uint8_t *bytes, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// Numeric fields: where each accessor reads and writes in the dumped record.
struct NumericField {
    const char *name;
    Slot slot;
    // Offsets and widths are written out as numbers rather than taken from the structs, so a
    // change of a struct's layout cannot silently change the expectation too.
    int offset;
    int width;
    // Widened to 64 bits so that one table can hold accessors of different types.
    std::function<Access(uint64_t *)> get;
    std::function<Access(uint64_t)> set;  // empty when the field has no setter
};

// The accessor gets a variable of its own type T and writes just that width; the widening happens
// afterwards. When the accessor refuses, *out becomes 0 because value starts out zeroed.
template <typename T>
std::function<Access(uint64_t *)> Getter(Access (*fn)(T *)) {
    return [fn](uint64_t *out) {
        T value{};
        Access rc = fn(&value);
        *out = value;
        return rc;
    };
}
// The cast drops the bytes above T. The caller has already shifted its test value down to the
// field's width, so nothing is lost there.
template <typename T>
std::function<Access(uint64_t)> Setter(Access (*fn)(T)) {
    return [fn](uint64_t value) { return fn(static_cast<T>(value)); };
}
// The context setters take the handle by address, so the lambda passes the address of its own
// parameter. The tests expect the handle's value in the record, not that address.
std::function<Access(uint64_t)> HandleSetter(Access (*fn)(const uint64_t *)) {
    return [fn](uint64_t value) { return fn(&value); };
}

// A nullptr in the last column becomes an empty std::function, which the loop takes as "read
// only". Rows need not be contiguous: the session record goes from offset 2 to 11 because the nine
// bytes of resourceName lie between, and those belong to the text table.
std::vector<NumericField> NumericFields() {
    return {
        {"Tcanal", kChannel, 0, 1, Getter(GetTcanal), nullptr},
        {"Protocole", kChannel, 43, 2, Getter(GetProtocol), nullptr},
        {"channel exclusivity", kChannel, 45, 2, Getter(GetChannelExclusivity),
         Setter(SetChannelExclusivity)},
        {"unavailable", kChannel, 47, 2, Getter(GetUnavailable), Setter(SetUnavailable)},
        {"sessionCount", kChannel, 49, 2, Getter(GetSessionCount), Setter(SetSessionCount)},
        {"PAD", kPad, 0, 1, Getter(GetPadNumber), nullptr},
        {"PAD exclusivity", kPad, 1, 2, Getter(GetPadExclusivity), Setter(SetPadExclusivity)},
        {"LAD", kLad, 0, 1, Getter(GetLadNumber), nullptr},
        {"LAD exclusivity", kLad, 1, 2, Getter(GetLadExclusivity), Setter(SetLadExclusivity)},
        {"LAD context", kLad, 3, 8, Getter(GetLadContext), HandleSetter(SetLadContext)},
        {"LAD contextSize", kLad, 11, 2, Getter(GetLadContextSize), Setter(SetLadContextSize)},
        {"exchangeState", kLad, 13, 2, Getter(GetExchangeState), Setter(SetExchangeState)},
        {"aliasIndex", kName, 0, 2, Getter(GetAliasIndex), nullptr},
        {"application exclusivity", kApplication, 17, 2, Getter(GetApplicationExclusivity),
         Setter(SetApplicationExclusivity)},
        {"sessionNumber", kSession, 0, 2, Getter(GetSessionNumber), nullptr},
        {"session context", kSession, 11, 8, Getter(GetSessionContext),
         HandleSetter(SetSessionContext)},
        {"session contextSize", kSession, 19, 2, Getter(GetSessionContextSize),
         Setter(SetSessionContextSize)},
        {"session exclusivity", kSession, 23, 2, Getter(GetSessionExclusivity),
         Setter(SetSessionExclusivity)},
    };
}

TEST_F(RecordTest, EveryNumericFieldIsReadAndWrittenAtItsOffset) {
    for (const NumericField &field : NumericFields()) {
        SCOPED_TRACE(field.name);
        Pattern(field.slot);
        uint64_t read = 0;
        ASSERT_EQ(field.get(&read), Access::kDone);
        EXPECT_EQ(read, LittleEndian(Bytes(field.slot) + field.offset, field.width));
        if (!field.set) continue;
        // Taken after the pattern and before the write, so every byte outside the field has a
        // known nonzero value and comparing the whole image catches a write into a neighbour.
        std::vector<uint8_t> expected = Copy(field.slot);
        // Keeps the top `width` bytes of the constant. For width 2 the shift is 48 and leaves
        // 0x8877, stored as 0x77 then 0x88; for width 8 the shift is 0. The top bit is set at
        // every width, so a sign extension on the way back would show.
        const uint64_t value = 0x8877665544332211ull >> (8 * (8 - field.width));
        for (int i = 0; i < field.width; ++i)
            expected[field.offset + i] = static_cast<uint8_t>(value >> (8 * i));
        ASSERT_EQ(field.set(value), Access::kDone);
        EXPECT_EQ(Copy(field.slot), expected) << "only the field's own bytes change";
        ASSERT_EQ(field.get(&read), Access::kDone);
        EXPECT_EQ(read, value);
    }
}

// Text fields: each copy stops at the record's terminator.
struct TextField {
    const char *name;
    Slot slot;
    int offset;
    // Counts the terminator: 40 for Index means at most 39 characters.
    int size;
    Access (*get)(char *);
};

TEST_F(RecordTest, EveryTextFieldIsReadFromItsArea) {
    const TextField fields[] = {
        {"Index", kChannel, 1, 40, GetIndex},
        {"name", kName, 2, 9, GetName},
        {"application name", kApplication, 0, 17, GetApplicationName},
        {"resourceName", kSession, 2, 9, GetResourceName},
    };
    for (const TextField &field : fields) {
        SCOPED_TRACE(field.name);
        Pattern(field.slot);
        // Longest text the area holds, then its terminator.
        uint8_t *area = Bytes(field.slot) + field.offset;
        // The pattern holds no zero, so this is the only terminator in the area. For the name,
        // offset 2 and size 9, it lands on record byte 10 and leaves eight characters, 0x42 to
        // 0x49, or "BCDEFGHI".
        area[field.size - 1] = 0;
        char out[64];
        // No text area reaches the pattern byte 0x7F, which sits at offset 63, so a 0x7F left in
        // `out` can only come from this fill.
        std::memset(out, 0x7F, sizeof out);
        ASSERT_EQ(field.get(out), Access::kDone);
        EXPECT_EQ(std::string(out), std::string(reinterpret_cast<char *>(area)));
        EXPECT_EQ(std::strlen(out), static_cast<size_t>(field.size - 1));
        EXPECT_EQ(out[field.size], 0x7F) << "nothing written after the terminator";
    }
}

// Expected images start as zeros and receive just the values SetUp passed in, so any byte a
// building call sets beyond these makes the comparison fail.
TEST_F(RecordTest, FreshRecordsCarryWhatTheBuildingOperationsStored) {
    // The whole images: every unnamed area and every run-time field zero.
    std::vector<uint8_t> pad(44, 0);
    pad[0] = 3;
    EXPECT_EQ(Copy(kPad), pad);
    std::vector<uint8_t> lad(54, 0);
    lad[0] = 4;
    EXPECT_EQ(Copy(kLad), lad);
    // Bytes 0 and 1 stay zero because the alias index given to AddName is 0; the text starts at 2
    // and zeros fill the rest of its nine bytes.
    std::vector<uint8_t> name(11, 0);
    std::memcpy(&name[2], "READER", 6);
    EXPECT_EQ(Copy(kName), name);
    std::vector<uint8_t> application(60, 0);
    std::memcpy(&application[0], "APPLI", 5);
    EXPECT_EQ(Copy(kApplication), application);
    std::vector<uint8_t> session(68, 0);
    // Session number 0x101 has two equal bytes, so this image says nothing about byte order; the
    // numeric field test covers that.
    session[0] = 0x01;
    session[1] = 0x01;
    std::memcpy(&session[2], "READER", 6);
    EXPECT_EQ(Copy(kSession), session);
    // The channel is the caller's 90 bytes, unchanged.
    ChannelRecord given = MakeChannel(1, "12");
    std::vector<uint8_t> channel(90);
    std::memcpy(channel.data(), &given, 90);
    EXPECT_EQ(channel[41], 1);  // Tconnexion
    EXPECT_EQ(Copy(kChannel), channel);
}

// The handle has eight different bytes, so a shifted or reversed store shows: record byte 3 must
// be 0x08 and byte 10 must be 0x01.
TEST_F(RecordTest, StoredContextHandlesAreDumpedAsTheirValue) {
    const uint64_t handle = 0x0102030405060708ull;
    ASSERT_EQ(SetLadContext(&handle), Access::kDone);
    ASSERT_EQ(SetLadContextSize(0x1234), Access::kDone);
    std::vector<uint8_t> lad = Copy(kLad);
    EXPECT_EQ(LittleEndian(&lad[3], 8), handle);
    EXPECT_EQ(LittleEndian(&lad[11], 2), 0x1234u);
    ASSERT_EQ(SetSessionContext(&handle), Access::kDone);
    ASSERT_EQ(SetSessionContextSize(0x0506), Access::kDone);
    std::vector<uint8_t> session = Copy(kSession);
    EXPECT_EQ(LittleEndian(&session[11], 8), handle);
    EXPECT_EQ(LittleEndian(&session[19], 2), 0x0506u);
}

// With the cursor of an accessor null: 1, the caller's variables untouched,
// and no record of either tree changed.
struct NullCase {
    const char *name;
    Slot slot;
    // Each callable judges its own output because the output types differ; the loop needs only a
    // yes or no.
    std::function<bool()> callLeavesOutputAlone;  // true when kNoNode and output unchanged
};

// Casting the marker to T on both sides keeps the test valid for every width: a one-byte T starts
// as 0x5A and must still be 0x5A.
template <typename T>
std::function<bool()> ReadCase(Access (*fn)(T *)) {
    return [fn] {
        T value = static_cast<T>(0x5A5A);
        return fn(&value) == Access::kNoNode && value == static_cast<T>(0x5A5A);
    };
}
// A setter has no output to watch, so only its result is judged here. A stray write into a record
// is left to the Picture comparison after the loop.
template <typename T>
std::function<bool()> WriteCase(Access (*fn)(T)) {
    return [fn] { return fn(static_cast<T>(0x7777)) == Access::kNoNode; };
}
// 100 bytes exceed the longest text area, 40, so a copy that wrongly goes ahead changes the marker
// without leaving the buffer.
std::function<bool()> BufferCase(Access (*fn)(char *)) {
    return [fn] {
        char buffer[100];
        std::memset(buffer, 0x33, sizeof buffer);
        bool untouched = fn(buffer) == Access::kNoNode;
        for (char c : buffer) untouched = untouched && c == 0x33;
        return untouched;
    };
}
// Same check for whole records, the longest of which takes 90 of the 100 bytes.
std::function<bool()> CopyCase(Access (*fn)(void *)) {
    return [fn] {
        uint8_t buffer[100];
        std::memset(buffer, 0x33, sizeof buffer);
        bool untouched = fn(buffer) == Access::kNoNode;
        for (uint8_t c : buffer) untouched = untouched && c == 0x33;
        return untouched;
    };
}

TEST_F(RecordTest, EveryAccessorRefusesANullCursorAndTouchesNothing) {
    const uint64_t handle = 99;
    const NullCase cases[] = {
        {"CopyChannelRecord", kChannel, CopyCase(CopyChannelRecord)},
        {"GetTcanal", kChannel, ReadCase(GetTcanal)},
        {"GetIndex", kChannel, BufferCase(GetIndex)},
        {"GetIndexNumber", kChannel, ReadCase(GetIndexNumber)},
        {"GetProtocol", kChannel, ReadCase(GetProtocol)},
        {"GetChannelExclusivity", kChannel, ReadCase(GetChannelExclusivity)},
        {"SetChannelExclusivity", kChannel, WriteCase(SetChannelExclusivity)},
        {"GetUnavailable", kChannel, ReadCase(GetUnavailable)},
        {"SetUnavailable", kChannel, WriteCase(SetUnavailable)},
        {"GetSessionCount", kChannel, ReadCase(GetSessionCount)},
        {"SetSessionCount", kChannel, WriteCase(SetSessionCount)},
        {"GetCharacteristics", kChannel,
         [] {
             // Written out because this accessor also takes a count. 30 is the largest count
             // accepted, so a refusal can only come from the null cursor.
             uint8_t buffer[30];
             std::memset(buffer, 0x33, sizeof buffer);
             bool ok = GetCharacteristics(buffer, 30) == Access::kNoNode;
             for (uint8_t c : buffer) ok = ok && c == 0x33;
             return ok;
         }},
        {"SetCharacteristics", kChannel,
         [] {
             const uint8_t bytes[30] = {1, 2, 3};
             return SetCharacteristics(bytes, 3) == Access::kNoNode;
         }},
        {"CopyPadRecord", kPad, CopyCase(CopyPadRecord)},
        {"GetPadNumber", kPad, ReadCase(GetPadNumber)},
        {"GetPadExclusivity", kPad, ReadCase(GetPadExclusivity)},
        {"SetPadExclusivity", kPad, WriteCase(SetPadExclusivity)},
        {"CopyLadRecord", kLad, CopyCase(CopyLadRecord)},
        {"GetLadNumber", kLad, ReadCase(GetLadNumber)},
        {"GetLadExclusivity", kLad, ReadCase(GetLadExclusivity)},
        {"SetLadExclusivity", kLad, WriteCase(SetLadExclusivity)},
        {"GetLadContext", kLad, ReadCase(GetLadContext)},
        {"SetLadContext", kLad, [&handle] { return SetLadContext(&handle) == Access::kNoNode; }},
        {"GetLadContextSize", kLad, ReadCase(GetLadContextSize)},
        {"SetLadContextSize", kLad, WriteCase(SetLadContextSize)},
        {"GetExchangeState", kLad, ReadCase(GetExchangeState)},
        {"SetExchangeState", kLad, WriteCase(SetExchangeState)},
        {"CopyNameRecord", kName, CopyCase(CopyNameRecord)},
        {"GetName", kName, BufferCase(GetName)},
        {"GetAliasIndex", kName, ReadCase(GetAliasIndex)},
        {"CopyApplicationRecord", kApplication, CopyCase(CopyApplicationRecord)},
        {"GetApplicationName", kApplication, BufferCase(GetApplicationName)},
        {"GetApplicationExclusivity", kApplication, ReadCase(GetApplicationExclusivity)},
        {"SetApplicationExclusivity", kApplication, WriteCase(SetApplicationExclusivity)},
        {"CopySessionRecord", kSession, CopyCase(CopySessionRecord)},
        {"GetSessionNumber", kSession, ReadCase(GetSessionNumber)},
        {"GetResourceName", kSession, BufferCase(GetResourceName)},
        {"GetSessionContext", kSession, ReadCase(GetSessionContext)},
        {"SetSessionContext", kSession,
         [&handle] { return SetSessionContext(&handle) == Access::kNoNode; }},
        {"GetSessionContextSize", kSession, ReadCase(GetSessionContextSize)},
        {"SetSessionContextSize", kSession, WriteCase(SetSessionContextSize)},
        {"GetSessionExclusivity", kSession, ReadCase(GetSessionExclusivity)},
        {"SetSessionExclusivity", kSession, WriteCase(SetSessionExclusivity)},
    };
    const std::string configBefore = Picture(ConfigTree.root);
    const std::string sessionsBefore = Picture(SessionTree.root);
    for (const NullCase &c : cases) {
        SCOPED_TRACE(c.name);
        // One cursor is null at a time, so an accessor that goes through another slot's cursor
        // succeeds and fails its case. EXPECT rather than ASSERT below lets a failing case still
        // restore the cursor for the next one.
        TreeNode *saved = CursorOf(c.slot);
        CursorOf(c.slot) = nullptr;  // every other cursor stays on a node
        EXPECT_TRUE(c.callLeavesOutputAlone());
        CursorOf(c.slot) = saved;
    }
    EXPECT_EQ(Picture(ConfigTree.root), configBefore);
    EXPECT_EQ(Picture(SessionTree.root), sessionsBefore);
}

// The session cursor is on a node here, yet the result is the same kNoNode as for a null cursor:
// callers cannot tell the two refusals apart.
TEST_F(RecordTest, SetSessionContextRefusesANullHandleReference) {
    const std::vector<uint8_t> before = Copy(kSession);
    EXPECT_EQ(SetSessionContext(nullptr), Access::kNoNode);
    EXPECT_EQ(Copy(kSession), before);
}

TEST_F(RecordTest, CharacteristicsHoldAtMostThirtyBytes) {
    // One byte more than the field takes, so the same array serves both the longest accepted call
    // and the first refused one.
    uint8_t source[31];
    for (int i = 0; i < 31; ++i) source[i] = static_cast<uint8_t>(0xA0 + i);

    ASSERT_EQ(SetCharacteristics(source, 30), Access::kDone);
    std::vector<uint8_t> channel = Copy(kChannel);
    // The length sits at 51 and 52, the data at 53 to 82, and the seven bytes 83 to 89 end the
    // record and must stay zero.
    EXPECT_EQ(LittleEndian(&channel[51], 2), 30u);
    EXPECT_EQ(std::memcmp(&channel[53], source, 30), 0);
    EXPECT_EQ(std::vector<uint8_t>(channel.begin() + 83, channel.end()),
              std::vector<uint8_t>(7, 0));

    // Too long a set is refused whole, not cut to 30 bytes: both length and data stay as they
    // were.
    EXPECT_EQ(SetCharacteristics(source, 31), Access::kNoNode);
    EXPECT_EQ(Copy(kChannel), channel);

    // A shorter set overwrites the head and the length only.
    const uint8_t two[2] = {1, 2};
    ASSERT_EQ(SetCharacteristics(two, 2), Access::kDone);
    // Byte 52 needs no change because 30 and 2 both fit the low length byte. Bytes 55 to 82 keep
    // 0xA2 onwards from the earlier set.
    std::vector<uint8_t> expected = channel;
    expected[51] = 2;
    expected[53] = 1;
    expected[54] = 2;
    EXPECT_EQ(Copy(kChannel), expected);

    // A count of zero is accepted, and clears the length while the old data stays.
    ASSERT_EQ(SetCharacteristics(source, 0), Access::kDone);
    expected[51] = 0;
    EXPECT_EQ(Copy(kChannel), expected);

    // Reads give the first n bytes whatever the stored length says.
    uint8_t out[31];
    std::memset(out, 0x11, sizeof out);
    ASSERT_EQ(GetCharacteristics(out, 30), Access::kDone);
    EXPECT_EQ(std::memcmp(out, &expected[53], 30), 0);
    EXPECT_EQ(out[30], 0x11);
    // Filled again because the read before replaced out[0], the byte that must now show that the
    // refused call wrote nothing.
    std::memset(out, 0x11, sizeof out);
    EXPECT_EQ(GetCharacteristics(out, 31), Access::kNoNode);
    EXPECT_EQ(out[0], 0x11);
}

TEST_F(RecordTest, IndexNumberIsTheLowByteOfTheDecimalValue) {
    struct Case {
        const char *index;
        uint8_t number;
        int32_t decimal;
    };
    // Leading blanks and one sign are taken, then digits up to the first other character; no
    // digits give 0, hence "- 5" and "0x10". The number is the value's low byte: 300 - 256 = 44,
    // -1 gives 0xFF = 255, and 65537 = 0x10001 gives 1.
    const Case cases[] = {
        {"12", 12, 12},
        {"300", 44, 300},
        {"COM1", 0, 0},
        {"", 0, 0},
        {"  \t7", 7, 7},
        {"+9", 9, 9},
        {"-1", 255, -1},
        {"12abc", 12, 12},
        {"- 5", 0, 0},
        {"007", 7, 7},
        {"65537", 1, 65537},
        {"0x10", 0, 0},
        // Far beyond 32 bits: the value wraps, its low bits stay exact
        // (10^20 mod 2^32 = 1661992960, mod 256 = 0).
        {"100000000000000000000", 0, 1661992960},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        ChannelRecord *record = static_cast<ChannelRecord *>(ConfigTree.channelCursor->record);
        // The whole area is cleared first, or "COM1" would be followed by leftovers of a longer
        // index from an earlier case.
        std::memset(record->Index, 0, sizeof record->Index);
        std::memcpy(record->Index, c.index, std::strlen(c.index));
        // No case expects 0xEE, so a call that reports kDone without storing fails.
        uint8_t number = 0xEE;
        ASSERT_EQ(GetIndexNumber(&number), Access::kDone);
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(IndexDecimalValue(c.index), c.decimal);
    }
}

}  // namespace
}  // namespace test
}  // namespace ormix
