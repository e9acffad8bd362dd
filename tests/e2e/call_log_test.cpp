// The call log of the built library: one line per exported call and per
// protocol call, in one format, payload bytes only when asked for, every
// line kept when many threads call at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include "calls/call_log_reader.h"
#include "client_fixture.h"
#include "file_bytes.h"
#include "platform/platform.h"
#include "test_platform.h"

namespace ormix_test {
namespace {

using ormix_tool::CallLogEntry;
using ormix_tool::ParseCallLogLine;

// Each test starts the library itself, so that it can choose the configuration, and reads the log
// only after Unload, when the closing line is in the file too.
class CallLogTest : public ClientTest {
   protected:
    void SetUp() override {
        logPath_ = installation_.Root().Child("calls.log");
        // The path goes into the environment before the test calls Start, so the variable is
        // already there when the library comes up.
        ormix::platform::SetEnvironmentValue("ORMIX_CALL_LOG", logPath_.string().c_str());
    }

    // Every line of the log, parsed; a line that does not parse fails.
    std::vector<CallLogEntry> Entries() const {
        std::vector<std::string> unreadable;
        std::vector<CallLogEntry> entries =
            ormix_tool::ReadCallLogFile(logPath_.string(), &unreadable);
        // A non-fatal check: the test is marked failed, but the entries that did parse are still
        // returned and compared.
        EXPECT_TRUE(unreadable.empty()) << (unreadable.empty() ? "" : unreadable[0]);
        return entries;
    }

    // The api and pro lines only.
    std::vector<CallLogEntry> Calls() const {
        std::vector<CallLogEntry> calls;
        for (const CallLogEntry &entry : Entries()) {
            // Lines of kind "log" are the log's own, such as CallLog, closed and dropped. Leaving
            // them out lets a test compare the remaining lines by position.
            if (entry.kind != "log") calls.push_back(entry);
        }
        return calls;
    }

    // Runs every exported function and so reaches every entry point the
    // manager calls (ProGetStatus is never called), then unloads.
    void RunEveryCall() {
        // Starts at 9 so that the propagErr=0 expected in the log can only be a value the call
        // wrote.
        uint16_t propag = 9;
        ASSERT_EQ(ormix_.InitOrmix(0, 0, &propag), RC_OK);
        uint8_t version[4];
        // Goes in as the room in the table and comes back as the number of entries: the log shows
        // capacity=16 among the arguments and count=1 among the outputs. The lengths of the
        // answer, context and record below work the same way.
        uint16_t count = 16;
        uint8_t table[16 * 8];
        ASSERT_EQ(ormix_.LireVersion(version, &count, table), RC_OK);
        // The order from here on fixes the numbers in the expected table: this session becomes 1,
        // and taking "1:3" gives exclusivity 1, which the literal 1 passed to FinExclusivite below
        // relies on.
        uint16_t first = Open("APP", "L11");
        ASSERT_EQ(Take("1:3"), 1);
        const uint8_t command[] = {0xA0, 0xB0};
        uint32_t commandLength = 2;
        uint8_t answer[64];
        uint32_t answerLength = sizeof answer;
        ASSERT_EQ(ormix_.Echange(first, 7, command, &commandLength, answer, &answerLength), RC_OK);
        uint16_t contextLength = 3;
        ASSERT_EQ(ormix_.EcritContexte(1, first, "abc", &contextLength), RC_OK);
        uint8_t context[64];
        contextLength = sizeof context;
        ASSERT_EQ(ormix_.LitContexte(1, first, context, &contextLength), RC_OK);
        uint16_t position = 1, recordLength = 256;
        uint8_t record[256];
        ASSERT_EQ(ormix_.usDump(1, first, &position, &recordLength, record), RC_OK);
        uint16_t second = Open("APP2", "L12");
        uint16_t number = 0;
        char holderApplication[17], holderResource[9];
        // The part before the colon is the session, so this asks for session 2 while exclusivity 1
        // is still held. The refusal makes the log name the holder, APP on L11.
        ASSERT_EQ(ormix_.DebutExclusivite("2:2", holderApplication, holderResource, &number),
                  RC_EXCLUSIVITY_CONFLICT);
        uint16_t held = 0;
        // A session cannot be closed while it holds an exclusivity. The refused call reports
        // number 1 in held, and the same close succeeds once FinExclusivite has run.
        ASSERT_EQ(ormix_.FermerSession(first, &held), RC_EXCLUSIVITY_CONFLICT);
        ASSERT_EQ(ormix_.FinExclusivite(1), RC_OK);
        // No ProDisconnect line follows this close, because the second session still uses the same
        // channel and port.
        ASSERT_EQ(Close(first), RC_OK);
        ASSERT_EQ(Close(second), RC_OK);  // the channel's last: disconnected
        Open("APP", "L02");               // left open: disconnected at unload
        ormix_.Unload();
    }

    std::filesystem::path logPath_;
};

// One row of the expected log. The result name has no column because the test derives it from the
// code.
struct ExpectedLine {
    const char *kind;
    const char *function;
    const char *code;       // "0x0000", or "-" for none
    const char *arguments;  // key=value ..., "*" for any value
    const char *outputs;
};

// "k=v k=v" against the fields, in order; a value "*" matches any value.
::testing::AssertionResult FieldsAre(const std::vector<std::pair<std::string, std::string>> &fields,
                                     const std::string &expected) {
    // Items are split at white space, so an expected value cannot itself contain a space; such a
    // field has to be written as "*". An empty string means that the line must have no fields.
    std::istringstream wanted(expected);
    std::string item;
    size_t i = 0;
    while (wanted >> item) {
        // Splits at the first '='. "characteristics=" gives that key with an empty value, which
        // matches only a field that is present and empty.
        size_t equals = item.find('=');
        std::string key = item.substr(0, equals), value = item.substr(equals + 1);
        // The index is checked first, so running out of fields is reported as "nothing" instead of
        // reading past the end.
        if (i >= fields.size() || fields[i].first != key ||
            (value != "*" && fields[i].second != value)) {
            return ::testing::AssertionFailure()
                   << "field " << i << ": wanted " << item << ", found "
                   << (i < fields.size() ? fields[i].first + "=" + fields[i].second : "nothing");
        }
        ++i;
    }
    // Fields left over fail as well: "session=1" does not match a line carrying session=1 and
    // lad=1. A new field in the log therefore needs a change in the table.
    if (i != fields.size()) {
        return ::testing::AssertionFailure() << "more fields than " << expected;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(CallLogTest, OneLinePerCallInOneFormat) {
    Start();
    RunEveryCall();
    // A protocol call's line comes before the line of the exported call that
    // made it: lines are written when calls end.
    const ExpectedLine expected[] = {
        {"pro", "ProIdentify", "0x0000", "protocol=7 lock=held", "version=*"},
        {"pro", "ProInit", "0x0000", "protocol=7 lock=released ini=* reserved=0", ""},
        {"api", "InitOrmix", "0x0000", "channelType=0 port=0", "propagErr=0"},
        {"api", "LireVersion", "0x0000", "capacity=16", "count=1 versions=*"},
        {"pro", "ProConnect", "0x0000",
         "protocol=7 channel=1 port=1 lock=held characteristics=", ""},
        {"api", "OuvrirSession", "0x0000", "application=APP resource=L11", "session=1 lad=1"},
        {"pro", "ProSetExclusivity", "0x0000", "protocol=7 channel=1 port=1 pad=1 lock=held", ""},
        {"api", "DebutExclusivite", "0x0000", "list=1:3", "exclusivity=1"},
        {"pro", "ProExchange", "0x0000",
         "protocol=7 channel=1 port=1 pad=1 lock=released parameter=7 command=2 answer=64",
         "answer=2"},
        {"api", "Echange", "0x0000", "session=1 parameter=7 command=2 answer=64", "answer=2"},
        {"api", "EcritContexte", "0x0000", "kind=1 session=1 length=3", ""},
        {"api", "LitContexte", "0x0000", "kind=1 session=1 capacity=64", "length=3"},
        {"api", "usDump", "0x0000", "tree=1 session=1 position=1 capacity=256", "next=2 length=60"},
        {"api", "OuvrirSession", "0x0000", "application=APP2 resource=L12", "session=2 lad=2"},
        {"api", "DebutExclusivite", "0x0004", "list=2:2",
         "holderApplication=APP holderResource=L11"},
        {"api", "FermerSession", "0x0004", "session=1", "exclusivity=1"},
        {"pro", "ProReleaseExclusivity", "0x0000", "protocol=7 channel=1 port=1 pad=1 lock=held",
         ""},
        {"api", "FinExclusivite", "0x0000", "exclusivity=1", ""},
        {"api", "FermerSession", "0x0000", "session=1", ""},
        {"pro", "ProDisconnect", "0x0000", "protocol=7 channel=1 port=1 lock=held", ""},
        {"api", "FermerSession", "0x0000", "session=2", ""},
        {"pro", "ProConnect", "0x0000",
         "protocol=7 channel=1 port=2 lock=held characteristics=", ""},
        {"api", "OuvrirSession", "0x0000", "application=APP resource=L02", "session=2 lad=4"},
        {"pro", "ProDisconnect", "0x0000", "protocol=7 channel=1 port=2 lock=released", ""},
        {"pro", "ProTermin", "-", "protocol=7 lock=held", ""},
    };
    std::vector<CallLogEntry> calls = Calls();
    // Fatal, because the loop below indexes both lists with the same i.
    ASSERT_EQ(calls.size(), std::size(expected));
    for (size_t i = 0; i < calls.size(); ++i) {
        const CallLogEntry &call = calls[i];
        const ExpectedLine &want = expected[i];
        SCOPED_TRACE(std::to_string(i) + ": " + want.function);
        EXPECT_EQ(call.kind, want.kind);
        EXPECT_EQ(call.function, want.function);
        // Stays "-" for a call without a result code, as with ProTermin. Otherwise four hex digits
        // are printed, so 4 becomes "0x0004", which fits the eight characters with its terminator.
        char code[8] = "-";
        if (call.code) std::snprintf(code, sizeof code, "0x%04X", unsigned(*call.code));
        EXPECT_STREQ(code, want.code);
        // The only non-zero code in the table is 0x0004, so any other value is taken to be the
        // conflict. A row with a different error needs its own name here.
        EXPECT_EQ(call.name,
                  call.code ? (*call.code == 0 ? "RC_OK" : "RC_EXCLUSIVITY_CONFLICT") : "-");
        EXPECT_TRUE(call.durationUs.has_value());
        EXPECT_TRUE(FieldsAre(call.arguments, want.arguments));
        EXPECT_TRUE(FieldsAre(call.outputs, want.outputs));
        EXPECT_EQ(call.thread, calls[0].thread);  // one thread made every call
    }
    std::vector<CallLogEntry> entries = Entries();
    // At least two entries, so that the opening and the closing line checked below cannot be the
    // same one.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries.front().kind + " " + entries.front().function, "log CallLog");
    EXPECT_EQ(entries.back().kind + " " + entries.back().function, "log closed");
}

// The file's first line names the configuration file in use; a failed
// InitOrmix names the section and key where the initialisation stopped.
TEST_F(CallLogTest, TheFirstLineNamesTheFileAndAFailureWhereItStopped) {
    Start("", "");
    // Replaces the configuration before the first call. Canal1 has Tcanal and Index but no
    // Protocole key, so initialisation stops there, and that section and key must appear in the
    // outputs of the InitOrmix line.
    ASSERT_TRUE(installation_.WriteIni("[CONFIG]\nNbCanaux=1\n[Canal1]\nTcanal=2\nIndex=3\n"));
    uint16_t propag = 0;
    EXPECT_EQ(ormix_.InitOrmix(0, 0, &propag), RC_NO_PROTOCOL);
    ormix_.Unload();
    std::vector<CallLogEntry> entries = Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].function, "CallLog");
    EXPECT_EQ(entries[0].Argument("ini"), installation_.IniPathText());
    std::vector<CallLogEntry> calls = Calls();
    auto init = std::find_if(calls.begin(), calls.end(),
                             [](const CallLogEntry &e) { return e.function == "InitOrmix"; });
    ASSERT_NE(init, calls.end());
    EXPECT_EQ(init->Output("section"), "Canal1");
    EXPECT_EQ(init->Output("key"), "Protocole");
}

TEST_F(CallLogTest, PayloadBytesOnlyWithCallLogData) {
    for (bool data : {false, true}) {
        SCOPED_TRACE(data ? "CallLogData=1" : "default");
        // Removes the previous round's log, so that entries[0] and the bytes collected below
        // belong to this round. In the first round there is no file yet, which remove accepts.
        std::filesystem::remove(logPath_);
        Start("", data ? "CallLogData=1\r\n" : "");
        RunEveryCall();
        std::vector<CallLogEntry> entries = Entries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0].Argument("data"), data ? "on" : "off");
        // The opening line carries a note only when payload logging is on.
        EXPECT_EQ(entries[0].Argument("note").has_value(), data);
        // Gathers every field with "Bytes" in its name from all kinds of line, keyed by function,
        // with "->" marking outputs. A payload field on an unexpected line, such as ProExchange,
        // adds a key and fails the comparison.
        std::map<std::string, std::string> bytes;
        for (const CallLogEntry &entry : entries) {
            for (const auto &field : entry.arguments)
                if (field.first.find("Bytes") != std::string::npos)
                    bytes[entry.function + " " + field.first] = field.second;
            for (const auto &field : entry.outputs)
                if (field.first.find("Bytes") != std::string::npos)
                    bytes[entry.function + " -> " + field.first] = field.second;
        }
        std::map<std::string, std::string> expected;
        if (data) {
            // Bytes are written as hex pairs: the context "abc" becomes 616263. The answer equals
            // the command because the exchange echoes it.
            expected = {{"Echange commandBytes", "A0B0"},
                        {"Echange -> answerBytes", "A0B0"},
                        {"EcritContexte contextBytes", "616263"},
                        {"LitContexte -> contextBytes", "616263"}};
        }
        EXPECT_EQ(bytes, expected);
    }
}

TEST_F(CallLogTest, SixteenThreadsLoseNoLineUncounted) {
    Start();
    Open("FIRST", "L11");  // initialises
    constexpr int kThreads = 16;
    constexpr int kRounds = 40;
    // Counts exported calls across the threads, starting at 1 for the Open above. A round adds 1
    // if the open is refused, 3 if only the exclusivity is refused and 5 if everything runs, so at
    // most 16 * 40 * 5 + 1 = 3201.
    std::atomic<uint64_t> calls{1};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &calls] {
            std::string application = "T" + std::to_string(t);
            const char *names[] = {"L12", "L21", "L02"};
            for (int round = 0; round < kRounds; ++round) {
                uint16_t session = 0;
                uint8_t lad = 0;
                // Shifts the resource with thread and round so that threads compete for all three:
                // thread 0 starts on L12, thread 1 on L21, thread 2 on L02.
                uint16_t rc = ormix_.OuvrirSession(application.c_str(), names[(t + round) % 3],
                                                   &session, &lad);
                ++calls;
                // The refused open was counted just above, since it is an exported call like the
                // others; there is no session to use or close.
                if (rc != RC_OK) continue;
                uint16_t number = 0;
                std::string list = std::to_string(session) + ":3";
                if (ormix_.DebutExclusivite(list.c_str(), nullptr, nullptr, &number) == RC_OK) {
                    uint8_t command[1] = {0x42}, answer[8];
                    uint32_t length = 1, capacity = sizeof answer;
                    ormix_.Echange(session, 0, command, &length, answer, &capacity);
                    ormix_.FinExclusivite(number);
                    // Covers Echange and FinExclusivite. The increment after this block is for
                    // DebutExclusivite, which was called whether or not it was granted.
                    calls += 2;
                }
                ++calls;
                uint16_t held = 0;
                ormix_.FermerSession(session, &held);
                ++calls;
            }
        });
    }
    // All threads must have finished before Unload, since they call into the library.
    for (std::thread &thread : threads) thread.join();
    ormix_.Unload();
    uint64_t logged = 0, dropped = 0;
    for (const CallLogEntry &entry : Entries()) {
        if (entry.kind == "api") ++logged;
        if (entry.kind == "log" && entry.function == "dropped")
            dropped += std::stoull(*entry.Argument("lines"));
    }
    // Protocol lines can be dropped too; every api line is either in the
    // file or counted.
    EXPECT_LE(logged, calls.load());
    // Not an equality, because dropped also includes protocol lines. With 3201 calls, 3190 api
    // lines in the file and 11 api plus 5 protocol lines dropped, the sum is 3206. A sum below the
    // number of calls means a line vanished without being counted.
    EXPECT_GE(logged + dropped, calls.load());
}

}  // namespace
}  // namespace ormix_test
