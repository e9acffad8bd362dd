// Reading the manager's state one raw record at a time, as an application
// walks it with usDump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_road.h"
#include "sandbox/guard_pages.h"
#include "test_platform.h"

namespace ormix_test {
namespace road {
namespace {

// Dumps the manager's session tree (1) and configuration tree (2) record by record and compares
// sizes, fields, order and return codes. A walk starts at position 1, and each successful call
// replaces the position with that of the next record, or 0 after the last, and the length with the
// record's size. The tests first open sessions, because a dump needs a known session number even
// to read the configuration. Later tests cover positions past the end, short buffers, the
// precedence of refusals, and fields that follow exclusivities, contexts and exchanges.
class DumpTest : public RoadTest {
   protected:
    // Command EE gets 0x6F00 back, which gives RecordsShowTheLiveState its failed exchange.
    std::string SimSettings() const override { return "AnswerRc.EE=0x6F00\n"; }

    // Only the start of the buffer is passed on, not its size, so *length must not exceed
    // buffer->size() on entry. Both position and length are in-out: the manager may overwrite
    // them.
    uint16_t Dump(uint16_t tree, uint16_t session, uint16_t *position, uint16_t *length,
                  std::vector<uint8_t> *buffer) {
        return ormix_.usDump(tree, session, position, length, buffer->data());
    }
};

// The application record (60 bytes) comes first, then its sessions (68 bytes) with the latest
// opened in front: second, then first.
TEST_F(DumpTest, SessionTreeWalk) {
    uint16_t first = Open("APP", "L311");
    uint16_t second = Open("APP", "L312");
    struct Step {
        uint16_t size, next, session;
    } steps[] = {{60, 2, 0}, {68, 3, second}, {68, 0, first}};
    uint16_t position = 1;
    for (const Step &step : steps) {
        // 100 bytes exceed the largest record here, 68, so buffer[length] below stays in range and
        // must still hold the filler.
        std::vector<uint8_t> buffer(100, 0xCC);
        uint16_t length = 100;
        // Dump overwrites position, so the value asked for is kept for the failure messages.
        uint16_t asked = position;
        ASSERT_EQ(Dump(1, first, &position, &length, &buffer), RC_OK) << asked;
        EXPECT_EQ(length, step.size) << asked;
        EXPECT_EQ(position, step.next) << asked;
        Record record{std::vector<uint8_t>(buffer.begin(), buffer.begin() + length)};
        if (step.size == 60) {
            EXPECT_EQ(record.Text(0, 17), "APP");
        }
        if (step.size == 68) {
            EXPECT_EQ(record.U16(0), step.session);
        }
        EXPECT_EQ(buffer[length], 0xCC) << "nothing past the record";
    }
}

// Parents come before their children, and siblings opposite to their numbering here: channel 3/4
// before 2/3, then PAD record 2 before 1. Index k in the vector is dump position k + 1, so the 14
// records occupy positions 1 to 14.
TEST_F(DumpTest, ConfigurationTreeWalkInDepthFirstOrder) {
    uint16_t session = Open("APP", "L311");
    std::vector<Record> records = Walk(2, session);
    // (size, what identifies the record)
    std::vector<std::pair<size_t, std::string>> expected = {
        {90, "3/4"},  {44, "0"}, {54, "5"}, {11, "D405"}, {90, "2/3"}, {44, "2"},    {54, "1"},
        {11, "L321"}, {44, "1"}, {54, "2"}, {11, "L312"}, {54, "1"},   {11, "A311"}, {11, "L311"},
    };
    std::vector<std::pair<size_t, std::string>> seen;
    for (const Record &record : records) {
        // The size alone tells the record kinds apart, and each kind keeps its identifying field
        // at another offset. An unexpected size leaves id empty and fails the comparison.
        std::string id;
        switch (record.size()) {
            case 90: id = std::to_string(record.bytes[0]) + "/" + record.Text(1, 40); break;
            case 44:
            case 54: id = std::to_string(record.bytes[0]); break;
            case 11: id = record.Text(2, 9); break;
        }
        seen.emplace_back(record.size(), id);
    }
    EXPECT_EQ(seen, expected);
    // Must be an ASSERT: the fixed indexes below, up to 13, would run off a shorter vector.
    ASSERT_EQ(records.size(), expected.size());
    EXPECT_EQ(records[12].U16(0), 1) << "the alias carries its index";
    EXPECT_EQ(records[13].U16(0), 0);
    EXPECT_EQ(records[4].U16(43), kProtocol);
    EXPECT_EQ(records[4].U16(51), 4) << "characteristics length";
    EXPECT_EQ(records[4].Text(53, 4), "9600");
}

TEST_F(DumpTest, PastTheLastNode) {
    uint16_t session = Open("APP", "L311");
    for (uint16_t tree : {1, 2}) {
        // One application with one session makes two nodes in tree 1, so 3 is the first position
        // past the end; tree 2 has 14, so 15 is. 65535 is the largest value the type holds.
        for (uint16_t position : {tree == 1 ? 3 : 15, 65535}) {
            std::vector<uint8_t> buffer(100, 0xCC);
            uint16_t length = 100;
            uint16_t asked = position;
            EXPECT_EQ(Dump(tree, session, &position, &length, &buffer), RC_NO_DATA) << asked;
            EXPECT_EQ(length, 0) << asked;
            EXPECT_EQ(position, asked) << "position untouched";
        }
    }
}

// A short buffer is refused whole, but the length comes back as the size needed: position 1 with
// 89 bytes gives RC_BAD_LENGTH and 90, and a retry with 90 succeeds.
TEST_F(DumpTest, BufferSmallerThanTheRecord) {
    uint16_t session = Open("APP", "L311");
    struct Case {
        uint16_t position, capacity, code, size;
    } cases[] = {
        {1, 40, RC_BAD_LENGTH, 90}, {1, 89, RC_BAD_LENGTH, 90}, {1, 90, RC_OK, 90},
        {3, 53, RC_BAD_LENGTH, 54}, {4, 11, RC_OK, 11},         {4, 0, RC_BAD_LENGTH, 11},
    };
    for (const Case &c : cases) {
        // The extra byte catches a write past the capacity and keeps data() pointing at real
        // storage when the capacity is 0.
        std::vector<uint8_t> buffer(c.capacity + 1u, 0xCC);
        uint16_t position = c.position, length = c.capacity;
        EXPECT_EQ(Dump(2, session, &position, &length, &buffer), c.code)
            << c.position << "/" << c.capacity;
        EXPECT_EQ(length, c.size) << c.position << "/" << c.capacity;
        // The next position is given even when the record did not fit.
        EXPECT_EQ(position, c.position + 1) << c.position << "/" << c.capacity;
        if (c.code != RC_OK) {
            EXPECT_EQ(buffer, std::vector<uint8_t>(c.capacity + 1u, 0xCC));
        }
    }
}

TEST_F(DumpTest, RefusalsComeInTheirOrder) {
    uint16_t session = Open("APP", "L311");
    ormix::sandbox::GuardPages pages;
    ASSERT_TRUE(pages.Ok());
    uint8_t *gone = static_cast<uint8_t *>(pages.Unreadable());
    uint8_t buffer[100];
    uint16_t one = 1, zero = 0, hundred = 100;
    struct Case {
        const char *what;
        uint16_t tree, session;
        uint16_t *position;
        uint16_t *length;
        uint8_t *buffer;
        uint16_t code;
    } cases[] = {
        {"null position", 2, session, nullptr, &hundred, buffer, RC_BAD_ARGUMENT},
        {"null buffer", 2, session, &one, &hundred, nullptr, RC_BAD_ARGUMENT},
        {"position 0", 2, session, &zero, nullptr, buffer, RC_BAD_ARGUMENT},
        {"null length", 2, session, &one, nullptr, buffer, RC_BAD_ARGUMENT},
        {"unreadable buffer", 2, 999, &one, &hundred, gone, RC_BAD_LENGTH},
        {"buffer ending unreadable", 2, session, &one, &hundred, gone - 50, RC_BAD_LENGTH},
        {"unknown session", 3, 999, &one, &hundred, buffer, RC_NO_SUCH_NUMBER},
        {"tree 3", 3, session, &one, &hundred, buffer, RC_BAD_ARGUMENT},
        {"tree 0", 0, session, &one, &hundred, buffer, RC_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        uint16_t position = c.position != nullptr ? *c.position : 0;
        uint16_t length = c.length != nullptr ? *c.length : 0;
        EXPECT_EQ(ormix_.usDump(c.tree, c.session, c.position, c.length, c.buffer), c.code)
            << c.what;
        if (c.position != nullptr) {
            EXPECT_EQ(*c.position, position) << c.what;
        }
        if (c.length != nullptr) {
            EXPECT_EQ(*c.length, length) << c.what;
        }
    }
}

TEST_F(DumpTest, RecordsShowTheLiveState) {
    uint16_t holder = Open("HOLDER", "L311");
    uint16_t other = Open("OTHER", "L321");
    uint16_t exclusivity = Take(holder, 3);
    const uint8_t context[7] = {1, 2, 3, 4, 5, 6, 7};
    uint16_t size = sizeof context;
    ASSERT_EQ(ormix_.EcritContexte(1, holder, context, &size), RC_OK);
    // Offering 5 of the 7 bytes gives the LAD context another size than the session context, so
    // the two fields cannot be confused below.
    size = 5;
    ASSERT_EQ(ormix_.EcritContexte(2, holder, context, &size), RC_OK);
    EXPECT_EQ(Exchange(holder, {0xEE}), 0x6F00);

    // The record of holder is read through the other session: the dump shows state that belongs to
    // another application.
    Record session = SessionRecordOf(other, holder);
    EXPECT_EQ(session.Text(2, 9), "L311");
    EXPECT_EQ(session.U16(23), exclusivity) << "session exclusivity";
    EXPECT_EQ(session.U16(19), 7) << "session contextSize";
    EXPECT_NE(std::vector<uint8_t>(session.bytes.begin() + 11, session.bytes.begin() + 19),
              std::vector<uint8_t>(8, 0))
        << "the context handle";
    EXPECT_EQ(SessionRecordOf(holder, other).U16(23), 0);

    Record lad = LadOf(other, "L311");
    EXPECT_EQ(lad.U16(1), exclusivity) << "LAD exclusivity";
    EXPECT_EQ(lad.U16(11), 5) << "LAD contextSize";
    EXPECT_EQ(lad.U16(13), 1) << "exchangeState after a failed exchange";
    EXPECT_EQ(LadOf(other, "L321").U16(1), 0);

    // Both open resources, L311 and L321, sit on channel 2/3, hence 2 there and 0 on 3/4. Indexes
    // 0 and 4 are the channel records of the depth-first walk.
    std::vector<Record> configuration = Walk(2, other);
    EXPECT_EQ(configuration[0].U16(49), 0) << "sessions on channel 3/4";
    EXPECT_EQ(configuration[4].U16(49), 2) << "sessions on channel 2/3";

    std::vector<Record> sessions = Walk(1, holder);
    for (const Record &record : sessions) {
        if (record.size() == ORMIX_APPLICATION_RECORD_SIZE) {
            // The application record carries the exclusivity too: HOLDER shows the number, OTHER
            // shows 0.
            EXPECT_EQ(record.U16(17), record.Text(0, 17) == "HOLDER" ? exclusivity : 0)
                << record.Text(0, 17);
        }
    }
    Release(exclusivity);
    // The release must clear the number from the session and from the LAD.
    EXPECT_EQ(SessionRecordOf(other, holder).U16(23), 0);
    EXPECT_EQ(LadOf(other, "L311").U16(1), 0);
}

// The readers of ormix.h on records that usDump handed out, every field of
// every kind with a value that the road set.
TEST_F(DumpTest, HeaderReadersOnLiveRecords) {
    uint16_t holder = Open("HOLDER", "A311");
    uint16_t other = Open("OTHER", "L321");
    uint16_t exclusivity = Take(holder, 3);
    const uint8_t context[7] = {1, 2, 3, 4, 5, 6, 7};
    uint16_t size = sizeof context;
    ASSERT_EQ(ormix_.EcritContexte(1, holder, context, &size), RC_OK);
    size = 5;
    ASSERT_EQ(ormix_.EcritContexte(2, holder, context, &size), RC_OK);
    EXPECT_EQ(Exchange(holder, {0xEE}), 0x6F00);

    bool sawHolder = false;
    for (const Record &record : Walk(1, other)) {
        const uint8_t *r = record.bytes.data();
        if (record.size() == ORMIX_APPLICATION_RECORD_SIZE) {
            bool isHolder = std::string(OrmixApplicationName(r)) == "HOLDER";
            sawHolder = sawHolder || isHolder;
            EXPECT_EQ(OrmixApplicationExclusivity(r), isHolder ? exclusivity : 0);
        } else if (OrmixSessionNumber(r) == holder) {
            EXPECT_STREQ(OrmixSessionResource(r), "A311") << "the alias, as given";
            EXPECT_EQ(OrmixSessionExclusivity(r), exclusivity);
            EXPECT_EQ(OrmixSessionContextSize(r), 7);
            EXPECT_EQ(OrmixSessionHasContext(r), 1);
        } else {
            EXPECT_EQ(OrmixSessionNumber(r), other);
            EXPECT_STREQ(OrmixSessionResource(r), "L321");
            EXPECT_EQ(OrmixSessionExclusivity(r), 0);
            EXPECT_EQ(OrmixSessionHasContext(r), 0);
        }
    }
    EXPECT_TRUE(sawHolder);

    std::vector<Record> configuration = Walk(2, other);
    ASSERT_EQ(configuration.size(), 14u);
    const uint8_t *channel = configuration[4].bytes.data();
    EXPECT_EQ(OrmixChannelTcanal(channel), 2);
    EXPECT_STREQ(OrmixChannelIndex(channel), "3");
    EXPECT_EQ(OrmixChannelTconnexion(channel), 1) << "absent from the file";
    EXPECT_EQ(OrmixChannelProtocole(channel), kProtocol);
    EXPECT_EQ(OrmixChannelExclusivity(channel), 0);
    EXPECT_EQ(OrmixChannelUnavailable(channel), 0);
    EXPECT_EQ(OrmixChannelSessionCount(channel), 2);
    ASSERT_EQ(OrmixChannelCharacteristicsLength(channel), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(OrmixChannelCharacteristics(channel)), 4),
              "9600");
    EXPECT_EQ(OrmixPadNumber(configuration[8].bytes.data()), 1);
    EXPECT_EQ(OrmixPadExclusivity(configuration[8].bytes.data()), 0);
    const uint8_t *lad = configuration[11].bytes.data();
    EXPECT_EQ(OrmixLadNumber(lad), 1);
    EXPECT_EQ(OrmixLadExclusivity(lad), exclusivity);
    EXPECT_EQ(OrmixLadContextSize(lad), 5);
    EXPECT_EQ(OrmixLadHasContext(lad), 1);
    EXPECT_EQ(OrmixLadExchangeState(lad), ORMIX_EXCHANGE_FAILED);
    EXPECT_EQ(OrmixLadExchangeState(configuration[9].bytes.data()), ORMIX_EXCHANGE_OK);
    EXPECT_EQ(OrmixNameAliasIndex(configuration[12].bytes.data()), 1);
    EXPECT_STREQ(OrmixNameText(configuration[12].bytes.data()), "A311");
    EXPECT_EQ(OrmixNameAliasIndex(configuration[13].bytes.data()), 0);
    EXPECT_STREQ(OrmixNameText(configuration[13].bytes.data()), "L311");
    Release(exclusivity);
}

}  // namespace
}  // namespace road
}  // namespace ormix_test
