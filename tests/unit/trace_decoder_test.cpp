// Decoding trace files: records built with the library's own layouts decode
// field by field; a file cut at any byte, or damaged, is reported at the
// byte where it goes wrong and never read past its end.
#include "trace/trace_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "commands.h"
#include "file_bytes.h"
#include "installation.h"
#include "json_value.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "test_platform.h"
#include "tree/records.h"

namespace ormix_tool {
namespace {

// Builds one file entry as the decoder expects it: a marker byte, then the record's bytes exactly
// as they lie in memory. Byte order and layout are therefore those of the build under test, and
// the offsets checked below are sums of 1 + sizeof record, such as 61 for an application and 12
// for a name.
template <typename Record>
std::string Entry(char marker, const Record &record) {
    std::string entry(1, marker);
    entry.append(reinterpret_cast<const char *>(&record), sizeof record);
    return entry;
}

// The braces zero the whole record before the name goes in. That matters in all these builders,
// because the decoder faults stray bytes after a text's end and in reserved places. strcpy checks
// nothing, so the caller must pass a name that fits with its terminator.
ormix::ApplicationRecord Application(const char *name, uint16_t exclusivity) {
    ormix::ApplicationRecord r{};
    std::strcpy(r.name, name);
    r.exclusivity = exclusivity;
    return r;
}

// The resource name is copied with its terminator and the rest of its field stays zero. The five
// characters of "GATE1", for example, are followed by zeros up to the next field.
ormix::SessionRecord Session(uint16_t number, const char *resource, uint64_t context,
                             uint16_t contextSize, uint16_t exclusivity) {
    ormix::SessionRecord r{};
    r.sessionNumber = number;
    std::strcpy(r.resourceName, resource);
    r.context = context;
    r.contextSize = contextSize;
    r.exclusivity = exclusivity;
    return r;
}

// Only the number, Index and characteristics vary; the other fields get fixed values that tests
// compare later, for instance sessionCount 0x0203, which the text rendering shows as 515.
ormix::ChannelRecord Channel(uint8_t tcanal, const char *index, const char *characteristics) {
    ormix::ChannelRecord r{};
    r.Tcanal = tcanal;
    std::strcpy(r.Index, index);
    r.Tconnexion = 0x0102;
    r.Protocole = 0x0063;
    r.exclusivity = 0x4181;
    r.unavailable = 1;
    r.sessionCount = 0x0203;
    // The characteristics carry no terminator of their own: their length is stored beside them and
    // just that many bytes are copied. An empty string gives length 0, and the decoder accepts at
    // most 30.
    r.characteristicsLength = static_cast<uint16_t>(std::strlen(characteristics));
    std::memcpy(r.characteristics, characteristics, r.characteristicsLength);
    return r;
}

// A PAD entry attaches to the channel entry before it, so its place in the file, not a field set
// here, decides whose PAD it is.
ormix::PadRecord Pad(uint8_t number, uint16_t exclusivity) {
    ormix::PadRecord r{};
    r.PAD = number;
    r.exclusivity = exclusivity;
    return r;
}

// Context and size are independent arguments here; nothing ties a zero context to a zero size.
ormix::LadRecord Lad(uint8_t number, uint16_t exclusivity, uint64_t context, uint16_t size,
                     uint16_t exchangeState) {
    ormix::LadRecord r{};
    r.LAD = number;
    r.exclusivity = exclusivity;
    r.context = context;
    r.contextSize = size;
    r.exchangeState = exchangeState;
    return r;
}

// The name field holds 9 bytes, so at most 8 characters fit with the terminator.
ormix::NameRecord Name(uint16_t aliasIndex, const char *name) {
    ormix::NameRecord r{};
    r.aliasIndex = aliasIndex;
    std::strcpy(r.name, name);
    return r;
}

// Every record type, every field a distinct value (multi-byte values with
// both bytes set, so that a wrong byte order shows).
std::string SampleTrace() {
    // Entries stand in tree order, each child after its parent, with the session tree before the
    // configuration tree. The 13 entries start at 0, 61, 130, 199, 260, 329, 420, 465, 520, 532,
    // 544, 599 and 644, and the file ends at 735. Two names use their field to the limit: 16
    // characters for the application and 39 for the Index, whose 40th byte is the terminator.
    // Changing an entry here moves offsets that several tests state as numbers.
    return Entry('$', Application("SIXTEENCHARSNAME", 0x4102)) +
           Entry('#', Session(0x4101, "GATE1", 0x1122334455667788ull, 0x0120, 0x4102)) +
           Entry('#', Session(0x4102, "ENTRY", 0, 0, 0)) + Entry('$', Application("B", 0)) +
           Entry('#', Session(0x4103, "DOOR", 0, 0, 0)) +
           Entry('-', Channel(0xFE, "39 characters of index text, all of it.", "9600,8,N,1")) +
           Entry('%', Pad(0xFF, 0x4102)) +
           Entry('@', Lad(0x80, 0x4102, 0x0102030405060708ull, 0x0304, 2)) +
           Entry('&', Name(0, "GATE1")) + Entry('&', Name(0x0101, "ENTRY")) +
           Entry('@', Lad(0, 0, 0, 0, 1)) + Entry('%', Pad(0, 0)) + Entry('-', Channel(1, "4", ""));
}

// Checks both the values and the nesting. Since parentage comes from order alone, a decoder that
// attached an entry to the wrong parent would show up in the child counts.
TEST(TraceDecoder, DecodesEveryFieldOfEveryRecordType) {
    std::string file = SampleTrace();
    DecodedTrace trace = DecodeTrace(file);
    ASSERT_FALSE(trace.fault.has_value()) << trace.fault->message;
    EXPECT_EQ(trace.size, file.size());

    ASSERT_EQ(trace.applications.size(), 2u);
    const ApplicationEntry &a = trace.applications[0];
    EXPECT_EQ(a.offset, 0u);
    EXPECT_EQ(a.name, "SIXTEENCHARSNAME");
    EXPECT_EQ(a.exclusivity, 0x4102);
    ASSERT_EQ(a.sessions.size(), 2u);
    const SessionEntry &s = a.sessions[0];
    // The offset is that of the marker byte, not of the record after it: the first application
    // takes bytes 0 to 60, so its session is at 61.
    EXPECT_EQ(s.offset, 61u);
    EXPECT_EQ(s.sessionNumber, 0x4101);
    EXPECT_EQ(s.resourceName, "GATE1");
    EXPECT_EQ(s.context, 0x1122334455667788ull);
    EXPECT_EQ(s.contextSize, 0x0120);
    EXPECT_EQ(s.exclusivity, 0x4102);
    EXPECT_EQ(a.sessions[1].resourceName, "ENTRY");
    // The third session follows the second application's entry, so it must hang there and not
    // under the first.
    ASSERT_EQ(trace.applications[1].sessions.size(), 1u);
    EXPECT_EQ(trace.applications[1].sessions[0].sessionNumber, 0x4103);

    ASSERT_EQ(trace.channels.size(), 2u);
    const ChannelEntry &c = trace.channels[0];
    // Two applications and three sessions come before the first channel: 122 + 207 = 329.
    EXPECT_EQ(c.offset, 61u * 2 + 69 * 3);
    EXPECT_EQ(c.Tcanal, 0xFE);
    EXPECT_EQ(c.Index, "39 characters of index text, all of it.");
    EXPECT_EQ(c.Tconnexion, 0x0102);
    EXPECT_EQ(c.Protocole, 0x0063);
    EXPECT_EQ(c.exclusivity, 0x4181);
    EXPECT_EQ(c.unavailable, 1);
    EXPECT_EQ(c.sessionCount, 0x0203);
    EXPECT_EQ(c.characteristicsLength, 10);
    // Compares by the explicit length 10, because the characteristics are counted bytes and not a
    // terminated string.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(c.characteristics.data()), 10),
              "9600,8,N,1");
    ASSERT_EQ(c.pads.size(), 2u);
    EXPECT_EQ(c.pads[0].PAD, 0xFF);
    EXPECT_EQ(c.pads[0].exclusivity, 0x4102);
    // The second LAD comes after two names. It must close the first LAD and still land under the
    // same PAD.
    ASSERT_EQ(c.pads[0].lads.size(), 2u);
    const LadEntry &l = c.pads[0].lads[0];
    EXPECT_EQ(l.LAD, 0x80);
    EXPECT_EQ(l.exclusivity, 0x4102);
    EXPECT_EQ(l.context, 0x0102030405060708ull);
    EXPECT_EQ(l.contextSize, 0x0304);
    EXPECT_EQ(l.exchangeState, 2);
    ASSERT_EQ(l.names.size(), 2u);
    EXPECT_EQ(l.names[0].aliasIndex, 0);
    EXPECT_EQ(l.names[0].name, "GATE1");
    EXPECT_EQ(l.names[1].aliasIndex, 0x0101);
    EXPECT_EQ(l.names[1].name, "ENTRY");
    EXPECT_EQ(c.pads[0].lads[1].exchangeState, 1);
    EXPECT_TRUE(c.pads[1].lads.empty());
    EXPECT_TRUE(trace.channels[1].pads.empty());
}

// Zero bytes is a valid trace, not a file cut short; the format needs no header or trailer.
TEST(TraceDecoder, AnEmptyFileHoldsTwoEmptyTrees) {
    DecodedTrace trace = DecodeTrace(std::string());
    EXPECT_FALSE(trace.fault.has_value());
    EXPECT_TRUE(trace.applications.empty());
    EXPECT_TRUE(trace.channels.empty());
}

// Tries each length from 0 to the full 735. A cut between two entries leaves a shorter but valid
// trace, since nothing in the file tells how many entries follow; a cut inside an entry must be
// reported at that entry's marker.
TEST(TraceDecoder, AFileCutAtAnyByteIsReportedAtTheEntryItCuts) {
    std::string file = SampleTrace();
    std::vector<size_t> starts;  // of every entry
    const std::string markers = "$#-%@&";
    // Whole entry sizes, marker included, in the same order as the characters of markers above.
    // The two must stay in step, and with the record layouts, or the walk below lands between
    // entries.
    const size_t sizes[] = {61, 69, 91, 45, 55, 12};
    for (size_t at = 0; at < file.size(); at += sizes[markers.find(file[at])]) starts.push_back(at);

    for (size_t cut = 0; cut <= file.size(); ++cut) {
        std::string part = file.substr(0, cut);
        DecodedTrace trace = DecodeTrace(part);
        // The end of the file is tested apart because starts holds beginnings only. Cut 0 needs no
        // such case: it equals the first start.
        bool boundary =
            cut == file.size() || std::find(starts.begin(), starts.end(), cut) != starts.end();
        if (boundary) {
            EXPECT_FALSE(trace.fault.has_value()) << "cut at " << cut;
            continue;
        }
        ASSERT_TRUE(trace.fault.has_value()) << "cut at " << cut;
        // The last start not after the cut. For a cut at 100, upper_bound finds 130 and the step
        // back gives 61, the session entry that lost its end. Start 0 is in the list, so there is
        // always an element to step back to.
        size_t entry = *(std::upper_bound(starts.begin(), starts.end(), cut) - 1);
        EXPECT_EQ(trace.fault->offset, entry) << "cut at " << cut;
        EXPECT_NE(trace.fault->message.find("cut short"), std::string::npos);
    }
}

// One damaged file and the fault it must give. The name only labels a failing case, and the
// message is searched for as a substring, so the decoder may say more around it.
struct Damage {
    const char *name;
    std::string file;
    size_t offset;        // where the fault is reported
    const char *message;  // part of the message
};

// Takes the file by value, so the caller's good trace stays whole for the next case. Within the
// file's length the replacement keeps the size, and the offsets of all later entries still hold.
std::string Overwrite(std::string file, size_t at, const std::string &bytes) {
    file.replace(at, bytes.size(), bytes);
    return file;
}

std::vector<Damage> Damages() {
    const std::string app = Entry('$', Application("APP", 0));
    const std::string session = Entry('#', Session(1, "GATE1", 0, 0, 0));
    const std::string channel = Entry('-', Channel(1, "3", "abc"));
    const std::string pad = Entry('%', Pad(1, 0));
    const std::string lad = Entry('@', Lad(1, 0, 0, 0, 0));
    const std::string name = Entry('&', Name(0, "GATE1"));
    // One entry of each type in a valid order, 333 bytes in all. The cases that overwrite bytes
    // start from this, so the one change is the sole cause of the fault.
    const std::string good = app + session + channel + pad + lad + name;
    // 61 + 69 = 130. In the table, c + 1 is the first byte of the channel's record and c + 2 the
    // first of its Index, as one byte of Tcanal comes before it.
    const size_t c = app.size() + session.size();      // the channel entry
    // 130 + 91 + 45 = 266.
    const size_t l = c + channel.size() + pad.size();  // the LAD entry
    // Faults of order are reported at the marker, faults of content at the offending byte. A text
    // without terminator is reported at the last byte of its field: 40 letters from c + 2 give c +
    // 41. The length 31 is written low byte first, with an explicit string size since its second
    // byte is zero. A stray byte behind a terminator counts as damage too: Index "3" ends at c +
    // 3, and the Z at c + 7 is refused.
    return {
        {"UnknownMarker", Overwrite(good, 61, "X"), 61, "unknown marker byte 0x58"},
        {"SessionFirst", session + channel, 0, "session entry without an application"},
        {"ApplicationAfterChannel", channel + app, 91, "application entry after the configuration"},
        {"SessionAfterChannel", app + channel + session, 61 + 91,
         "session entry after the configuration"},
        {"PadFirst", pad, 0, "PAD entry without a channel"},
        {"PadAfterSessions", app + session + pad, 130, "PAD entry without a channel"},
        {"LadWithoutPad", channel + lad, 91, "LAD entry without a PAD"},
        {"NameWithoutLad", channel + pad + name, 136, "name entry without a LAD"},
        {"IndexUnterminated", Overwrite(good, c + 1 + 1, std::string(40, 'A')), c + 1 + 40,
         "Index has no terminator in its 40 bytes"},
        {"IndexEmpty", Overwrite(good, c + 2, std::string(1, '\0')), c + 2, "Index is empty"},
        {"ByteAfterIndex", Overwrite(good, c + 2 + 5, "Z"), c + 2 + 5, "after the end of Index"},
        {"CharacteristicsTooLong", Overwrite(good, c + 1 + 51, std::string("\x1F\x00", 2)), c + 52,
         "characteristicsLength 31 is above 30"},
        {"ChannelReserved", Overwrite(good, c + 1 + 89, "\x01"), c + 90,
         "reserved byte 89 of the channel"},
        {"LadReserved", Overwrite(good, l + 1 + 15, "\x01"), l + 16, "reserved byte 15 of the LAD"},
        {"SessionBetweenFields", Overwrite(good, 61 + 1 + 21, "\x01"), 83,
         "reserved byte 21 of the session"},
        {"ApplicationNameEmpty", Overwrite(good, 1, std::string(1, '\0')), 1, "name is empty"},
        {"NameUnterminated", Overwrite(good, good.size() - 9, "ABCDEFGHI"), good.size() - 1,
         "name has no terminator in its 9 bytes"},
    };
}

TEST(TraceDecoder, DamageIsReportedAtTheByteThatIsWrong) {
    for (const Damage &d : Damages()) {
        DecodedTrace trace = DecodeTrace(d.file);
        ASSERT_TRUE(trace.fault.has_value()) << d.name;
        EXPECT_EQ(trace.fault->offset, d.offset) << d.name << ": " << trace.fault->message;
        // Matches part of the message, while the offset above must be exact.
        EXPECT_NE(trace.fault->message.find(d.message), std::string::npos)
            << d.name << ": " << trace.fault->message;
    }
}

// Decoding stops at the fault and does not look for the next good entry: the intact application at
// 199 and the channels from 329 on must be absent.
TEST(TraceDecoder, EntriesBeforeAFaultAreKept) {
    std::string file = SampleTrace();
    // 61 + 69 = 130, the marker of the second session.
    file[61 + 69] = '?';  // the second session entry
    DecodedTrace trace = DecodeTrace(file);
    ASSERT_TRUE(trace.fault.has_value());
    EXPECT_EQ(trace.fault->offset, 130u);
    ASSERT_EQ(trace.applications.size(), 1u);
    EXPECT_EQ(trace.applications[0].sessions.size(), 1u);
    EXPECT_TRUE(trace.channels.empty());
}

TEST(TraceDecoder, RandomDamageNeverReadsPastTheFile) {
    // Under the sanitizers, any read past the bytes handed in fails here.
    std::string sample = SampleTrace();
    // A fixed seed with a generator whose sequence the standard defines, so a failing round can be
    // run again.
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        // The + 1 lets the cut leave the whole sample as well as nothing at all; the loop below
        // skips its flips for an empty file, where the remainder by size would divide by zero.
        std::string file = sample.substr(0, random() % (sample.size() + 1));
        int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips && !file.empty(); ++i) {
            file[random() % file.size()] = static_cast<char>(random() % 256);
        }
        // Copies into an allocation of exactly the file's length. A std::string keeps a
        // terminator, and often spare room, behind its text, where a read one byte too far could
        // go unnoticed.
        std::vector<uint8_t> exact(file.begin(), file.end());
        DecodedTrace trace = DecodeTrace(exact.data(), exact.size());
        if (trace.fault) {
            EXPECT_LE(trace.fault->offset, exact.size());
        }
        // The text is not compared; rendering whatever a damaged file left in the trace just has
        // to run without a bad access.
        TraceAsText(trace, "f");
        std::string json = TraceAsJson(trace, "f");
        ormix_test::JsonValue document;
        // The document must stay valid JSON even when names hold random bytes and the trace ends
        // in a fault.
        EXPECT_TRUE(ormix_test::ParseJson(json, &document)) << json;
    }
}

// The names hold a quote, a backslash, a control byte and a byte above 0x7F, each of which needs
// escaping in at least one of the two forms.
TEST(TraceRendering, TextAndJsonNameEveryFieldAndEscapeOddBytes) {
    std::string file = Entry('$', Application("A\"\\\x01\xE9", 7)) +
                       Entry('#', Session(9, "GATE1", 0xAB, 3, 7)) +
                       Entry('-', Channel(2, "3", "x\x02")) + Entry('%', Pad(1, 0)) +
                       Entry('@', Lad(1, 7, 0, 0, 2)) + Entry('&', Name(1, "ENTRY"));
    DecodedTrace trace = DecodeTrace(file);
    ASSERT_FALSE(trace.fault.has_value());
    std::string text = TraceAsText(trace, "t.trc");
    // The text is compared whole, so order, indentation and number form are fixed here: contexts
    // in short hexadecimal, other numbers in decimal, such as 0x0102 as 258 and 0x4181 as 16769.
    // Each @ is the entry's offset, and the last name at 321 plus its 12 bytes gives the 333 of
    // the first line.
    EXPECT_EQ(text,
              "t.trc: 333 bytes, 1 application, 1 session, 1 channel, 1 PAD, 1 LAD, 1 name\n"
              "session tree\n"
              "  @0 application name=\"A\\\"\\\\\\x01\\xE9\" exclusivity=7\n"
              "    @61 session sessionNumber=9 resourceName=\"GATE1\" context=0xAB contextSize=3 "
              "exclusivity=7\n"
              "configuration tree\n"
              "  @130 channel Tcanal=2 Index=\"3\" Tconnexion=258 Protocole=99 exclusivity=16769 "
              "unavailable=1 sessionCount=515 characteristicsLength=2 characteristics=\"x\\x02\"\n"
              "    @221 PAD PAD=1 exclusivity=0\n"
              "      @266 LAD LAD=1 exclusivity=7 context=0x0 contextSize=0 exchangeState=2\n"
              "        @321 name aliasIndex=1 name=\"ENTRY\"\n");
    std::string json = TraceAsJson(trace, "t.trc");
    // The JSON is checked in pieces. Contexts are strings of 16 hexadecimal digits, since many
    // JSON readers hold numbers as doubles and would round large 64-bit values. The raw
    // characteristics bytes are checked just at their start, 78 02 for "x\x02".
    for (const char *part :
         {"{\"file\":\"t.trc\",\"size\":333,\"applications\":[{\"offset\":0,",
          "\"name\":\"A\\\"\\\\\\u0001\\u00E9\",\"exclusivity\":7,\"sessions\":[{\"offset\":61,",
          "\"sessionNumber\":9,\"resourceName\":\"GATE1\",\"context\":\"0x00000000000000AB\","
          "\"contextSize\":3,\"exclusivity\":7}]}]",
          "\"Tcanal\":2,\"Index\":\"3\",\"Tconnexion\":258,\"Protocole\":99,\"exclusivity\":16769,"
          "\"unavailable\":1,\"sessionCount\":515,\"characteristicsLength\":2,"
          "\"characteristics\":\"x\\u0002\",\"characteristicsBytes\":\"7802",
          "\"lads\":[{\"offset\":266,\"LAD\":1,\"exclusivity\":7,\"context\":"
          "\"0x0000000000000000\","
          "\"contextSize\":0,\"exchangeState\":2,\"names\":[{\"offset\":321,\"aliasIndex\":1,"
          "\"name\":\"ENTRY\"}]}]",
          "\"error\":null}\n"}) {
        EXPECT_NE(json.find(part), std::string::npos) << part << "\nin " << json;
    }
    ormix_test::JsonValue document;
    ASSERT_TRUE(ormix_test::ParseJson(json, &document)) << json;
    EXPECT_EQ(document["applications"][0]["name"].text, "A\"\\\x01\xE9");
    EXPECT_EQ(document["channels"][0]["characteristics"].text, "x\x02");
}

// ---------------------------------------------------------------- the command

// Keeps only how much was written and the last bytes of it.
class TailBuffer : public std::streambuf {
   public:
    // Bytes received in total, including those already dropped from the tail.
    size_t written = 0;
    std::string tail;

   protected:
    // No put area is ever set, so single characters arrive here one by one. The result must differ
    // from eof, or the stream would take the write as failed.
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) Keep(static_cast<char>(c));
        return traits_type::not_eof(c);
    }
    // Reporting all n characters as taken keeps the stream in a good state.
    std::streamsize xsputn(const char *s, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i) Keep(s[i]);
        return n;
    }

   private:
    void Keep(char c) {
        ++written;
        tail += c;
        // Cuts in large steps, so the cost of erasing is spread over many bytes. At 4097 bytes the
        // oldest 2048 go and 2049 remain, far more than the endings compared below.
        if (tail.size() > 4096) tail.erase(0, 2048);
    }
};

// Peak resident memory, from the platform (0 where it does not tell).
uint64_t PeakMemory() {
    return ormix::platform::PeakResidentBytes();
}

struct TraceRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the command inside the test process with its two streams captured, so the tests can compare
// status, output and error text without starting a program.
TraceRun Trace(const std::vector<std::string> &args) {
    std::ostringstream out, err;
    int status = RunTrace(args, out, err);
    return {status, out.str(), err.str()};
}

// Ties the command's output to the in-memory decoder, whose own results the tests above check, for
// a whole file and for one cut short.
TEST(TraceCommand, StreamsWhatTheDecoderReads) {
    ormix_test::TempDir dir;
    std::filesystem::path path = dir.Child("t.trc");
    std::string sample = SampleTrace();
    ASSERT_TRUE(ormix_test::WriteWholeFile(path, sample));
    DecodedTrace trace = DecodeTrace(sample);
    TraceRun text = Trace({path.string()});
    EXPECT_EQ(text.status, kExitOk) << text.err;
    // The dump's time comes first, then the decoded file.
    ASSERT_EQ(text.out.rfind("dumped at ", 0), 0u) << text.out;
    // The first line holds a time that changes from run to run, so the comparison starts after its
    // newline.
    EXPECT_EQ(text.out.substr(text.out.find('\n') + 1), TraceAsText(trace, path.string()));
    TraceRun json = Trace({path.string(), "--json"});
    // The JSON output has no such line before it and must match in full.
    EXPECT_EQ(json.out, TraceAsJson(trace, path.string()));
    ormix_test::JsonValue document;
    EXPECT_TRUE(ormix_test::ParseJson(json.out, &document)) << json.out;
    // Cut inside the last entry: the same fault either way.
    std::filesystem::resize_file(path, sample.size() - 3);
    // Three bytes less cut the channel entry at 644. The command then fails, yet still prints all
    // that was decoded before the fault, in both forms.
    trace = DecodeTrace(sample.substr(0, sample.size() - 3));
    text = Trace({path.string()});
    EXPECT_EQ(text.status, kExitFailure);
    EXPECT_EQ(text.out.substr(text.out.find('\n') + 1), TraceAsText(trace, path.string()));
    json = Trace({path.string(), "--json"});
    EXPECT_EQ(json.out, TraceAsJson(trace, path.string()));
    ASSERT_TRUE(ormix_test::ParseJson(json.out, &document)) << json.out;
    EXPECT_FALSE(document["error"].IsNull()) << json.out;
}

// A trace written more than three dump intervals ago is one a run left
// behind; a fresh one is not warned about.
TEST(TraceCommand, AStaleTraceIsSaidToBeLeftBehind) {
    ormix_test::Installation installation;
    // Sets the dump interval that the warning below must quote.
    ASSERT_TRUE(installation.WriteIni("[TRACE]\nFreqEnreg=5\n"));
    std::filesystem::path path = installation.Root().Child("t.trc");
    ASSERT_TRUE(ormix_test::WriteWholeFile(path, SampleTrace()));
    TraceRun fresh = Trace({path.string()});
    // The age must read exactly 0 s, and 3600 s further down, so the command has to run directly
    // after the file's time is set.
    EXPECT_EQ(fresh.err, "");
    EXPECT_NE(fresh.out.find(" (the file's modification time, 0 s ago)\n"), std::string::npos)
        << fresh.out;
    // Moves the file's own time back an hour with the clock the file system library uses, so no
    // conversion between clocks is needed.
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    TraceRun stale = Trace({path.string()});
    // Age alone is no failure: the warning goes to the error stream and the status stays good.
    EXPECT_EQ(stale.status, kExitOk);
    EXPECT_NE(stale.out.find(" (the file's modification time, 3600 s ago)\n"), std::string::npos)
        << stale.out;
    EXPECT_NE(stale.err.find("was written 3600 s ago, more than 3 dump intervals (FreqEnreg=5"),
              std::string::npos)
        << stale.err;
}

TEST(TraceCommand, NoFileButAFifoADeviceOrADirectoryIsRefusedAtOnce) {
    ormix_test::TempDir dir;
    std::vector<std::string> paths = {dir.str()};
    std::string fifo = dir.Child("fifo.trc").string();
    // Where no FIFO can be made the case is left out. Where it can, opening one without a writer
    // would normally block, so the command has to recognise it first.
    if (ormix::platform::MakeFifo(fifo.c_str())) paths.push_back(fifo);
    // Windows has devices only under names such as NUL, which no file
    // system query sees.
    const std::string device = ormix::platform::PathSeparator() == '/' ? "/dev/zero" : "NUL";
    paths.push_back(device);
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        for (bool json : {false, true}) {
            TraceRun run = json ? Trace({path, "--json"}) : Trace({path});
            EXPECT_EQ(run.status, kExitFailure);
            EXPECT_NE(run.err.find(path == device ? "a device, not a" : ", not a"),
                      std::string::npos)
                << run.err;
            ormix_test::JsonValue document;
            if (json) {
                // Even a refused path must leave a complete JSON document on the output.
                EXPECT_TRUE(ormix_test::ParseJson(run.out, &document)) << run.out;
            }
        }
        // Nothing to wait for either.
        std::ostringstream out, err;
        FollowOptions options;
        options.poll = std::chrono::milliseconds(10);
        int polls = 0;
        // Bounds the wait: a follower that took the path for a file still to come would stop after
        // 1000 polls of 10 ms and fail the test instead of hanging it.
        options.keepGoing = [&] { return ++polls < 1000; };
        EXPECT_EQ(FollowTrace(path, options, out, err), kExitFailure);
        EXPECT_LT(polls, 10);
    }
}

TEST(TraceCommand, ASparseFileOfGigabytesFailsAtItsFirstByte) {
    ormix_test::TempDir dir;
    std::filesystem::path path = dir.Child("sparse.trc");
    ASSERT_TRUE(ormix_test::WriteWholeFile(path, ""));
    // Growing the file fills it with zero bytes without writing them. 2 << 30 is 2147483648, one
    // more than a signed 32-bit integer holds, so the size printed below also shows that it is
    // kept in a wider type.
    std::filesystem::resize_file(path, uint64_t{2} << 30);
    uint64_t before = PeakMemory();
    for (bool json : {false, true}) {
        TraceRun run = json ? Trace({path.string(), "--json"}) : Trace({path.string()});
        EXPECT_EQ(run.status, kExitFailure);
        EXPECT_NE(run.err.find(": byte 0: unknown marker byte 0x00"), std::string::npos) << run.err;
        EXPECT_NE(
            run.out.find(json ? "\"size\":2147483648," : ": 2147483648 bytes, 0 applications"),
            std::string::npos)
            << run.out;
        ormix_test::JsonValue document;
        if (json) {
            EXPECT_TRUE(ormix_test::ParseJson(run.out, &document)) << run.out;
        }
    }
    // The limit is 64 MiB against a file of 2 GiB: loading the file before looking at its first
    // byte would exceed it many times over.
    if (before != 0) {
        EXPECT_LT(PeakMemory() - before, uint64_t{64} << 20);
    }
}

TEST(TraceCommand, JsonOfALargeTraceIsWrittenWithBoundedMemory) {
    ormix_test::TempDir dir;
    std::filesystem::path path = dir.Child("large.trc");
    // Channels of one PAD and one LAD with a thousand names each: 24 MB
    // where memory is measured, 4 MB under sanitizers (their own slowness
    // and memory would tell nothing).
    const bool measured = PeakMemory() != 0;
    const uint64_t wanted = (measured ? uint64_t{24} : uint64_t{4}) << 20;
    {
        // The stream lives in its own block so that it is flushed and closed before the size is
        // taken and the command reads the file.
        std::ofstream file(path, std::ios::binary);
        std::string block = Entry('-', Channel(1, "3", "x")) + Entry('%', Pad(1, 0)) +
                            Entry('@', Lad(1, 0, 0, 0, 0));
        // One block is 91 + 45 + 55 + 1000 * 12 = 12191 bytes. Only whole blocks are written, so
        // the file ends on an entry boundary, up to one block past the wanted size.
        for (int n = 0; n < 1000; ++n) block += Entry('&', Name(1, "NAME"));
        while (static_cast<uint64_t>(file.tellp()) < wanted) file << block;
    }
    uint64_t size = std::filesystem::file_size(path);
    // Taken after the file is built, so the memory used for that is not charged to the command.
    uint64_t before = measured ? PeakMemory() : 0;
    for (bool json : {true, false}) {
        // Keeping the whole output in a string stream would itself use more memory than the limit
        // is meant to allow; this buffer stays within a few kilobytes.
        TailBuffer buffer;
        std::ostream out(&buffer);
        std::ostringstream err;
        EXPECT_EQ(RunTrace(json ? Arguments{path.string(), "--json"} : Arguments{path.string()},
                           out, err),
                  kExitOk)
            << err.str();
        if (json) {
            // The closing brackets show that the nested lists were ended properly, and the null
            // error that the reader got through the whole file.
            const std::string end = "}]}]}],\"error\":null}\n";
            ASSERT_GE(buffer.tail.size(), end.size());
            EXPECT_EQ(buffer.tail.substr(buffer.tail.size() - end.size()), end);
        } else {
            EXPECT_NE(buffer.tail.find("name aliasIndex=1 name=\"NAME\"\n"), std::string::npos);
        }
        // Each 12-byte name entry becomes a longer piece of output, so less output than input
        // would mean that entries were lost.
        EXPECT_GT(buffer.written, size);
    }
    if (before != 0) {
        // One limit for both forms together, as the peak is read again only after the two runs.
        EXPECT_LT(PeakMemory() - before, uint64_t{64} << 20);
    }
}

// ---------------------------------------------------------------- follow

TEST(TraceFollow, PrintsTheFileAgainWhenItChanges) {
    ormix_test::TempDir dir;
    std::filesystem::path path = dir.Child("ormix.trc");
    std::string one = Entry('-', Channel(1, "3", "")) + Entry('%', Pad(1, 0));
    std::string two = one + Entry('@', Lad(4, 0, 0, 0, 0));
    ASSERT_TRUE(ormix_test::WriteWholeFile(path, one));

    std::ostringstream out, err;
    int polls = 0;
    FollowOptions options;
    options.poll = std::chrono::milliseconds(20);
    // The file changes between polls, from the follower's own thread.
    options.keepGoing = [&] {
        // The changes are ten polls apart, which leaves the follower several rounds to see one
        // state before the next replaces it. The rewrite at poll 10 may change the file's time but
        // not its content.
        int n = ++polls;
        if (n == 10) ormix_test::WriteWholeFile(path, one);  // the same bytes again
        if (n == 20) ormix_test::WriteWholeFile(path, two);
        if (n == 30) ormix_test::WriteWholeFile(path, std::string("\x7F", 1));
        return n < 40;
    };
    // Being told to stop is a normal end, even though the last state shown was a damaged file.
    EXPECT_EQ(FollowTrace(path.string(), options, out, err), kExitOk);
    std::string text = out.str();
    // Three states shown: the first, the grown one, the damaged one; the
    // rewrite with the same bytes is not news.
    size_t states = 0;
    // Counts the summary line that opens each printed state, as in "t.trc: 333 bytes" above.
    for (size_t at = text.find("ormix.trc: "); at != std::string::npos;
         at = text.find("ormix.trc: ", at + 1)) {
        ++states;
    }
    EXPECT_EQ(states, 3u) << text;
    // The LAD follows a channel and a PAD, 91 + 45 = 136, and exists only in the grown file.
    EXPECT_NE(text.find("@136 LAD LAD=4"), std::string::npos) << text;
    EXPECT_NE(err.str().find(": byte 0: unknown marker byte 0x7F"), std::string::npos) << err.str();
}

TEST(TraceFollow, WaitsForAFileThatDoesNotExistYet) {
    ormix_test::TempDir dir;
    std::filesystem::path path = dir.Child("later.trc");
    std::ostringstream out, err;
    int polls = 0;
    FollowOptions options;
    options.poll = std::chrono::milliseconds(20);
    options.keepGoing = [&] {
        // The file is missing for the first four calls and appears at the fifth, with ten more
        // polls in which to find it.
        if (++polls == 5) ormix_test::WriteWholeFile(path, Entry('-', Channel(1, "3", "")));
        return polls < 15;
    };
    EXPECT_EQ(FollowTrace(path.string(), options, out, err), kExitOk);
    // The notice goes to the error stream, apart from the decoded trace on the output.
    EXPECT_NE(err.str().find("waiting for"), std::string::npos);
    EXPECT_NE(out.str().find("@0 channel Tcanal=1"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace ormix_tool
