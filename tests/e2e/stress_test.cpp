// Many applications at once: 16 threads, each one application, make random
// calls of every kind over four channels and 24 LADs (open, close, take and
// release exclusivities, exchanges with random codes and short delays,
// session and LAD contexts, record walks) while the trace timer dumps both
// trees every second. Every answer is checked against what the thread knows
// of its own sessions; afterwards the state read back through usDump must
// agree with what the threads did: every channel counts its open sessions,
// no channel, PAD or LAD is marked without a holder, every stored context is
// intact. Leaks are left to the sanitizer builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "installation.h"
#include "ormix.h"
#include "ormix_library.h"
#include "platform/platform.h"
#include "sim_log.h"

namespace ormix_test {
namespace {

// The thread number also gives each application its name and its seed. With 12500 steps each, the
// threads make the 200000 operations that the test asks for as a literal, so lowering either
// constant means changing that figure too.
constexpr int kThreads = 16;
constexpr int kOperationsPerThread = 12500;  // 200,000 in all
// Sixteen threads with 6 sessions each hold at most 96. That stays well below the 255 session
// numbers, so Open need not allow for RC_NO_RESOURCE.
constexpr int kMaxSessionsPerThread = 6;
constexpr int kChannels = 4, kPadsPerChannel = 2, kLadsPerPad = 3;
constexpr int kLads = kChannels * kPadsPerChannel * kLadsPerPad;
// A protocol library refusal for every exclusivity that names this PAD:
// the request is rolled back.
constexpr uint16_t kRefusedPadCode = 0x0055;

// Commands and what the simulated library does with them: most answer at
// once with their own bytes, a few fail, a few wait a little.
struct Command {
    // The two bytes are both the command and the expected answer, and code is what Echange must
    // return for a session inside the held exclusivity.
    uint8_t bytes[2];
    uint16_t code;
};
// The order matters: Exchange picks the first two entries most of the time and the last three
// rarely. The codes here must match the AnswerRc lines in StressIni, which are keyed by the same
// two bytes in hexadecimal.
const Command kCommands[] = {
    {{0x00, 0xA4}, 0},       // echoed at once
    {{0x00, 0xB0}, 0},       // echoed at once
    {{0xE1, 0x00}, 0x6F00},  // fails at once
    {{0xD1, 0x00}, 0},       // waits 2 ms
    {{0xD5, 0x00}, 0x6A82},  // waits 5 ms and fails
};

// LAD i (0 to 23): channel i / 6, PAD (i / 3) % 2, LAD i % 3. Each has a
// name "N<i>" and LADs with an even number an alias "A<i>" too.
struct LadInfo {
    int channel;  // 0 to 3: Index "1" to "4"
    uint8_t pad;  // 1 or 2
    uint8_t lad;  // 1 to 3
    std::string name, alias;
};

// Lad(10) is channel 10 / 6 = 1, PAD (10 / 3) % 2 + 1 = 2, LAD 10 % 3 + 1 = 2, with the names N10
// and A10. The ini file, the expected answers and the final check all rest on this one mapping.
LadInfo Lad(int i) {
    LadInfo info;
    info.channel = i / (kPadsPerChannel * kLadsPerPad);
    info.pad = uint8_t((i / kLadsPerPad) % kPadsPerChannel + 1);
    info.lad = uint8_t(i % kLadsPerPad + 1);
    info.name = "N" + std::to_string(i);
    if (i % 2 == 0) info.alias = "A" + std::to_string(i);
    return info;
}

// The reverse of Lad for either name: N10 and A10 both give 10. The -1 for an unknown name equals
// no LAD index, so a comparison with an expected LAD fails.
int LadOfName(const std::string &name) {
    for (int i = 0; i < kLads; ++i) {
        LadInfo info = Lad(i);
        if (name == info.name || name == info.alias) return i;
    }
    return -1;
}

// Writes the whole installation from the constants above, so that the manager's configuration and
// the threads' expectations cannot drift apart. The trace directory must already end in a path
// separator.
std::string StressIni(const std::string &traceDirectory) {
    std::string ini = "[CONFIG]\nPropagErrABMAT=0\nNbCanaux=" + std::to_string(kChannels) +
                      "\n[DIR]\nDirExe=" + traceDirectory + "\n[TRACE]\nFreqEnreg=1\n" +
                      "[Protocole7]\nNomLib=" + SimLibraryFileName() + "\n";
    for (int c = 0; c < kChannels; ++c) {
        std::string channel = "Canal" + std::to_string(c + 1);
        // The type alternates 1, 2, 1, 2 over the channels. Index is the channel number plus one,
        // which the final check turns back into 0 to 3.
        ini += "[" + channel + "]\nTcanal=" + std::to_string(c % 2 + 1) +
               "\nIndex=" + std::to_string(c + 1) + "\nProtocole=7\nNbPAD=2\n";
        for (int p = 0; p < kPadsPerChannel; ++p) {
            std::string pad = channel + ".PAD" + std::to_string(p + 1);
            ini += "[" + pad + "]\nPAD=" + std::to_string(p + 1) + "\nNbLAD=3\n";
            for (int l = 0; l < kLadsPerPad; ++l) {
                // Rebuilds the LAD index from the three loops: channel 3, second PAD, third LAD
                // gives (3 * 2 + 1) * 3 + 2 = 23.
                LadInfo info = Lad((c * kPadsPerChannel + p) * kLadsPerPad + l);
                ini += "[" + pad + ".LAD" + std::to_string(l + 1) +
                       "]\nLAD=" + std::to_string(info.lad) + "\nNomLAD=" + info.name + "\n";
                // LADs with an odd index have no alias and get no NbAlias line at all.
                if (!info.alias.empty()) ini += "NbAlias=1\nNomAlias1=" + info.alias + "\n";
            }
        }
    }
    // No call log: the library answers as fast as it can.
    ini +=
        "[SIM7]\n"
        "AnswerRc.E100=0x6F00\n"
        "AnswerDelayMs.D100=2\n"
        "AnswerDelayMs.D500=5\nAnswerRc.D500=0x6A82\n"
        "SetExclusivityRc.2.4.2=0x0055\n";  // channel 4 (Tcanal 2, port 4), PAD 2
    return ini;
}

// Contexts carry a checksum of their own bytes in front of them.
uint32_t Checksum(const uint8_t *bytes, size_t length) {
    // This is the 32-bit FNV-1a hash. The multiplication wraps modulo 2^32, which is well defined
    // for uint32_t.
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

std::vector<uint8_t> MakeContext(std::mt19937 &random) {
    // With the checksum in front, a context has 5 to 304 bytes. It is never empty, so an empty
    // vector can stand for "none stored", and it fits the 400-byte buffers used for reading.
    size_t payload = std::uniform_int_distribution<size_t>(1, 300)(random);
    std::vector<uint8_t> bytes(4 + payload);
    for (size_t i = 4; i < bytes.size(); ++i) bytes[i] = uint8_t(random());
    uint32_t sum = Checksum(bytes.data() + 4, payload);
    // The checksum is stored in the machine's own byte order, which is enough because the same
    // process reads it back.
    std::memcpy(bytes.data(), &sum, 4);
    return bytes;
}

bool Intact(const std::vector<uint8_t> &bytes) {
    // MakeContext produces at least 4 bytes of checksum and 1 of payload, so anything shorter was
    // cut.
    if (bytes.size() < 5) return false;
    uint32_t sum = 0;
    std::memcpy(&sum, bytes.data(), 4);
    uint32_t expected = Checksum(bytes.data() + 4, bytes.size() - 4);
    return sum == expected;
}

// The last context written to each LAD. Only the holder of an exclusivity
// on a LAD can write it, so the entry of a LAD changes only under that
// holder's hand.
struct LadContexts {
    // An exclusivity guards the entry of one LAD, not the map. Holders of different LADs insert
    // and read at the same time, hence the lock.
    std::mutex lock;
    std::map<int, std::vector<uint8_t>> bytes;

    void Set(int lad, const std::vector<uint8_t> &value) {
        std::lock_guard<std::mutex> hold(lock);
        bytes[lad] = value;
    }
    // Copies the context out under the lock, so the caller holds no reference into the map. False
    // means that nothing was written to this LAD yet, and *value is then left alone.
    bool Get(int lad, std::vector<uint8_t> *value) {
        std::lock_guard<std::mutex> hold(lock);
        auto found = bytes.find(lad);
        if (found == bytes.end()) return false;
        *value = found->second;
        return true;
    }
};

// What a thread expects of one open session. The LAD is kept as its index 0 to 23, not as the
// number the manager reports.
struct Session {
    int lad;
    std::vector<uint8_t> context;  // empty: none stored
};

// One application, driven by one thread.
struct Application {
    // While the threads run, only its own thread touches an Application, and the test reads it
    // after the join. That is why it needs no lock.
    std::string name;
    std::map<uint16_t, Session> sessions;
    // 0 stands for no exclusivity. held and items change together: items is empty when held is 0
    // and has at least one entry otherwise, which Run relies on when it takes items.begin().
    uint16_t held = 0;
    std::map<uint16_t, int> items;  // session -> level of the held exclusivity
    int operations = 0;
    std::vector<std::string> faults;  // the first few unexpected answers
    std::map<uint16_t, int> codes;    // how often each code came back

    void Fault(const std::string &what) {
        // The cap keeps one early fault, which can bring thousands of others after it, from
        // flooding the report.
        if (faults.size() < 10) faults.push_back(what);
    }
    // Counts the code and checks it against the allowed ones. True means that the answer was
    // expected, not that the call succeeded: an expected refusal gives true as well, so callers
    // look at the code again before they record a change.
    bool Expect(const char *call, uint16_t code, std::initializer_list<uint16_t> allowed) {
        ++codes[code];
        for (uint16_t value : allowed)
            if (code == value) return true;
        char text[64];
        std::snprintf(text, sizeof text, "%s gave 0x%04X", call, unsigned(code));
        Fault(text);
        return false;
    }
};

// Each helper makes one call, works out from the Application which codes are right, and updates
// the Application only as far as the answer allows. Faults are collected in the Application and
// reported by the test after the threads have ended.
class StressTest : public ::testing::Test {
   protected:
    // The ini file and the protocol library must be in place before the manager is loaded and
    // initialised. InitOrmix runs before any thread starts, so the race of first calls stays out
    // of this test.
    void SetUp() override {
        traceDirectory_ = installation_.Root().Child("trace").string();
        std::filesystem::create_directories(traceDirectory_);
        // Child gives the bare path; the separator is added after the directory has been created,
        // in the form StressIni expects.
        traceDirectory_ += ormix::platform::PathSeparator();
        ASSERT_TRUE(installation_.WriteIni(StressIni(traceDirectory_)));
        ASSERT_TRUE(installation_.InstallBuiltFile(SimLibraryFileName()));
        ASSERT_TRUE(ormix_.Load()) << ormix_.Error();
        uint16_t propagErr = 0;
        ASSERT_EQ(ormix_.InitOrmix(0, 0, &propagErr), RC_OK);
    }

    void Run(Application &app, unsigned seed);

    void Open(Application &app, std::mt19937 &random) {
        int lad = std::uniform_int_distribution<int>(0, kLads - 1)(random);
        LadInfo info = Lad(lad);
        // LADs with an alias are opened by it about half the time, so both names reach the
        // manager.
        const std::string &name = (!info.alias.empty() && random() % 2) ? info.alias : info.name;
        bool already = false;
        // Compares LADs and not names, because opening a LAD under its other name must also be
        // refused.
        for (const auto &s : app.sessions) already |= s.second.lad == lad;
        uint16_t number = 0;
        uint8_t ladNumber = 0;
        uint16_t code = ormix_.OuvrirSession(app.name.c_str(), name.c_str(), &number, &ladNumber);
        if (!app.Expect("OuvrirSession", code, {already ? RC_ALREADY_OPEN : RC_OK})) return;
        // RC_ALREADY_OPEN may be the expected answer, and then there is no session to record.
        if (code != RC_OK) return;
        if (ladNumber != info.lad) app.Fault("OuvrirSession gave the wrong LAD number");
        // This sees a number given twice to the same application. One given to two applications is
        // found after the join, when their sessions are put together.
        if (app.sessions.count(number) != 0) app.Fault("a session number handed out twice");
        app.sessions[number] = Session{lad, {}};
    }

    void Close(Application &app, uint16_t session) {
        uint16_t held = 0xFFFF;
        uint16_t code = ormix_.FermerSession(session, &held);
        // A session named in the held exclusivity cannot be closed; the application's other
        // sessions can.
        bool inHeld = app.items.count(session) != 0;
        if (!app.Expect("FermerSession", code, {inHeld ? RC_EXCLUSIVITY_CONFLICT : RC_OK})) return;
        // On a conflict the output names the exclusivity in the way, on success it is 0.
        if (held != (inHeld ? app.held : 0)) app.Fault("FermerSession wrote the wrong number");
        if (code == RC_OK) app.sessions.erase(session);
    }

    void Take(Application &app, std::mt19937 &random) {
        std::vector<uint16_t> own;
        for (const auto &s : app.sessions) own.push_back(s.first);
        std::shuffle(own.begin(), own.end(), random);
        // Takes one to three sessions, or as many as there are. Run comes here only with a session
        // open, so the list is never empty.
        own.resize(std::min<size_t>(own.size(), 1 + random() % 3));
        std::string list;
        std::map<uint16_t, int> items;
        bool refusedPad = false;
        for (uint16_t session : own) {
            int level = int(1 + random() % 3);
            // A LAD is asked for most often: whole channels would keep the
            // other applications out most of the time.
            if (random() % 4 != 0) level = 3;
            // Both forms of the request are built together: items for the checks and, for the
            // manager, a list such as "12:3,15:1".
            items[session] = level;
            list +=
                (list.empty() ? "" : ",") + std::to_string(session) + ":" + std::to_string(level);
            LadInfo info = Lad(app.sessions[session].lad);
            // The PAD argument of every level is the PAD of the session's LAD.
            refusedPad |= info.channel == 3 && info.pad == 2;
        }
        char holderApplication[17], holderResource[9];
        uint16_t number = 0;
        uint16_t code =
            ormix_.DebutExclusivite(list.c_str(), holderApplication, holderResource, &number);
        if (app.held != 0) {
            // An application holds one exclusivity at a time. The refused request leaves the held
            // one as it was, so held and items stay unchanged.
            app.Expect("DebutExclusivite while holding", code, {RC_EXCLUSIVITY_MISMATCH});
            return;
        }
        if (refusedPad) {
            // A request that names the refused PAD may also meet another application's
            // exclusivity, so a conflict is accepted beside the library's code.
            app.Expect("DebutExclusivite", code, {RC_OK, RC_EXCLUSIVITY_CONFLICT, kRefusedPadCode});
        } else {
            app.Expect("DebutExclusivite", code, {RC_OK, RC_EXCLUSIVITY_CONFLICT});
        }
        if (code == RC_OK) {
            if (number == 0) app.Fault("exclusivity number 0 handed out");
            // Recorded on success alone: a conflict or a refusal by the library leaves no part of
            // the request taken, even when other items of the list were free.
            app.held = number;
            app.items = items;
        }
    }

    // Must be called with an exclusivity held. Clearing both fields lets the sessions close again
    // and makes their exchanges count as mismatches.
    void Release(Application &app) {
        app.Expect("FinExclusivite", ormix_.FinExclusivite(app.held), {RC_OK});
        app.held = 0;
        app.items.clear();
    }

    void Exchange(Application &app, uint16_t session, std::mt19937 &random) {
        size_t pick = random() % 100;
        // Picks 0 to 95 alternate between the two echoed commands. Of the other four, 96 and 99
        // give the entry that fails at once, 97 the 2 ms wait and 98 the 5 ms wait, so delays stay
        // near 2 in 100.
        const Command &command = kCommands[pick < 96 ? pick % 2 : 2 + pick % 3];
        uint32_t commandLength = 2;
        uint8_t answer[16] = {};
        // Goes in as the size of the buffer and comes back as the length of the answer.
        uint32_t answerLength = sizeof answer;
        uint16_t code = ormix_.Echange(session, uint16_t(random()), command.bytes, &commandLength,
                                       answer, &answerLength);
        bool inHeld = app.items.count(session) != 0;
        // An exchange needs its session in the held exclusivity. Inside it, the code set for the
        // command comes back, a failure included.
        if (!app.Expect("Echange", code, {inHeld ? command.code : RC_EXCLUSIVITY_MISMATCH})) return;
        // Also checked for the commands that fail, since the library echoes their bytes too. A
        // foreign answer here would mean that two exchanges got mixed up.
        if (inHeld && (answerLength != 2 || std::memcmp(answer, command.bytes, 2) != 0))
            app.Fault("Echange answered something other than its command");
    }

    void WriteContext(Application &app, uint16_t session, uint16_t kind, std::mt19937 &random) {
        std::vector<uint8_t> bytes = MakeContext(random);
        uint16_t length = uint16_t(bytes.size());
        uint16_t code = ormix_.EcritContexte(kind, session, bytes.data(), &length);
        // Kind 1 is the session's own context and needs no exclusivity. Kind 2 belongs to the LAD
        // and may be written only through a session in the held exclusivity.
        bool allowed = kind == 1 || app.items.count(session) != 0;
        if (!app.Expect("EcritContexte", code, {allowed ? RC_OK : RC_EXCLUSIVITY_MISMATCH})) return;
        // An expected mismatch gets this far too, and it has stored nothing.
        if (code != RC_OK) return;
        if (kind == 1) {
            app.sessions[session].context = bytes;
        } else {
            // The exclusivity is still held here, so no other thread can write this LAD between
            // EcritContexte and this copy. After a release the two could be recorded in the wrong
            // order.
            ladContexts_.Set(app.sessions[session].lad, bytes);
        }
    }

    void ReadContext(Application &app, uint16_t session, uint16_t kind) {
        std::vector<uint8_t> expected;
        // Without the exclusivity another thread may write the LAD's context meanwhile, and this
        // copy may be out of date. It does no harm, because the expected answer is then a mismatch
        // and the copy is not used.
        bool stored = kind == 1 ? !app.sessions[session].context.empty()
                                : ladContexts_.Get(app.sessions[session].lad, &expected);
        if (kind == 1) expected = app.sessions[session].context;
        bool allowed = kind == 1 || app.items.count(session) != 0;
        std::vector<uint8_t> buffer(400);
        uint16_t length = uint16_t(buffer.size());
        uint16_t code = ormix_.LitContexte(kind, session, buffer.data(), &length);
        // The missing exclusivity counts first: a session outside it gets the mismatch even when
        // the LAD has no context.
        uint16_t wanted = !allowed ? RC_EXCLUSIVITY_MISMATCH : stored ? RC_OK : RC_NO_DATA;
        if (!app.Expect("LitContexte", code, {wanted}) || code != RC_OK) return;
        // Cut to the reported length, so that the comparison also catches a context of the wrong
        // size.
        buffer.resize(length);
        if (buffer != expected || !Intact(buffer))
            app.Fault(kind == 1 ? "a session context changed" : "a LAD context changed");
    }

    // Other threads change both trees at the same time, so the content of a record cannot be
    // foretold. What can be checked is that the call answers and that the record has one of the
    // known sizes.
    void Dump(Application &app, uint16_t session, std::mt19937 &random) {
        uint16_t tree = uint16_t(1 + random() % 2);
        // Positions up to 120 can lie past the end of the tree, and RC_NO_DATA is then the right
        // answer.
        uint16_t position = uint16_t(1 + random() % 120);
        uint8_t record[128];
        uint16_t length = sizeof record;
        uint16_t code = ormix_.usDump(tree, session, &position, &length, record);
        if (!app.Expect("usDump", code, {RC_OK, RC_NO_DATA})) return;
        static const uint16_t kSizes[] = {ORMIX_APPLICATION_RECORD_SIZE, ORMIX_SESSION_RECORD_SIZE,
                                          ORMIX_CHANNEL_RECORD_SIZE,     ORMIX_PAD_RECORD_SIZE,
                                          ORMIX_LAD_RECORD_SIZE,         ORMIX_NAME_RECORD_SIZE};
        if (code == RC_OK &&
            std::find(std::begin(kSizes), std::end(kSizes), length) == std::end(kSizes)) {
            app.Fault("usDump handed out a record of no known size");
        }
    }

    Installation installation_;
    OrmixLibrary ormix_;
    std::string traceDirectory_;
    LadContexts ladContexts_;
};

void StressTest::Run(Application &app, unsigned seed) {
    // Each thread has a generator of its own, so it needs no lock. The seed fixes the numbers
    // drawn, but not the run: the answers depend on how the threads interleave, and they steer the
    // later steps.
    std::mt19937 random(seed);
    for (int step = 0; step < kOperationsPerThread; ++step) {
        ++app.operations;
        // 0 is no valid session number and stands here for "no session open".
        uint16_t session = 0;
        if (!app.sessions.empty()) {
            auto it = app.sessions.begin();
            std::advance(it, random() % app.sessions.size());
            session = it->first;
        }
        unsigned choice = random() % 100;
        // Without a session the only useful step is to open one. At the limit of 6, choices 0 to 7
        // fall through to Close, so the number of sessions comes down again.
        if (session == 0 || (choice < 8 && app.sessions.size() < kMaxSessionsPerThread)) {
            Open(app, random);
        } else if (choice < 14) {
            Close(app, session);
        } else if (choice < 24) {
            Take(app, random);
        } else if (choice < 32) {
            // With nothing held the step passes without a call, though it has been counted as an
            // operation.
            if (app.held != 0) Release(app);
        } else if (choice < 56) {
            // Mostly a session of the exclusivity, when there is one.
            if (app.held != 0 && random() % 4 != 0) session = app.items.begin()->first;
            Exchange(app, session, random);
        } else if (choice < 68) {
            // Half the steps move to a session of the exclusivity; otherwise few LAD contexts
            // would ever be written.
            if (app.held != 0 && random() % 2 != 0) session = app.items.begin()->first;
            WriteContext(app, session, uint16_t(1 + random() % 2), random);
        } else if (choice < 84) {
            if (app.held != 0 && random() % 2 != 0) session = app.items.begin()->first;
            ReadContext(app, session, uint16_t(1 + random() % 2));
        } else {
            Dump(app, session, random);
        }
    }
}

// Both trees as usDump shows them.
struct Shown {
    struct Channel {
        uint16_t sessionCount, exclusivity;
    };
    std::map<int, Channel> channels;                 // by channel 0 to 3
    std::map<std::pair<int, int>, uint16_t> pads;    // (channel, PAD) -> exclusivity
    std::map<int, std::vector<uint8_t>> ladRecords;  // by LAD 0 to 23
    std::map<std::string, uint16_t> applications;    // name -> exclusivity
    std::map<uint16_t, std::vector<uint8_t>> sessionRecords;
};

// Low byte first: 0x34, 0x12 gives 0x1234. at() throws on a record that is too short or missing,
// which fails the test instead of reading past its end.
uint16_t U16(const std::vector<uint8_t> &record, size_t offset) {
    return uint16_t(record.at(offset) | record.at(offset + 1) << 8);
}
std::string Text(const std::vector<uint8_t> &record, size_t offset, size_t size) {
    const char *start = reinterpret_cast<const char *>(record.data() + offset);
    // Stops at the first zero byte or at the field's size, so a field filled to its end needs no
    // terminator.
    return std::string(start, strnlen(start, size));
}

TEST_F(StressTest, SixteenApplicationsAtOnceKeepTheStateConsistent) {
    // The vector gets its full size before the first thread starts and is never resized, so the
    // references the threads hold stay valid.
    std::vector<Application> apps(kThreads);
    std::vector<std::thread> threads;
    auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < kThreads; ++t) {
        apps[t].name = "APP" + std::to_string(t);
        threads.emplace_back([this, &apps, t] { Run(apps[t], 7919u * unsigned(t + 1)); });
    }
    // From here on one thread is left, and the applications can be read without a lock.
    for (std::thread &thread : threads) thread.join();
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    int operations = 0;
    std::map<uint16_t, int> codes;
    for (const Application &app : apps) {
        operations += app.operations;
        for (const std::string &fault : app.faults) ADD_FAILURE() << app.name << ": " << fault;
        for (const auto &code : app.codes) codes[code.first] += code.second;
    }
    EXPECT_GE(operations, 200000);
    std::string summary;
    for (const auto &code : codes) {
        char text[32];
        std::snprintf(text, sizeof text, " 0x%04X:%d", unsigned(code.first), code.second);
        summary += text;
    }
    std::printf("%d calls in %.1f s; codes%s\n", operations, seconds, summary.c_str());
    // Every kind of answer came up: conflicts, refusals by the library, failed
    // exchanges, missing contexts.
    for (uint16_t code : {RC_OK, RC_EXCLUSIVITY_CONFLICT, RC_EXCLUSIVITY_MISMATCH, RC_NO_DATA,
                          RC_ALREADY_OPEN, uint16_t(0x6F00), uint16_t(0x6A82), kRefusedPadCode})
        EXPECT_GT(codes[code], 0) << "code " << code << " never came back";

    // ------------------------------------------------ the state afterwards
    uint16_t checker = 0;
    uint8_t ladNumber = 0;
    // usDump must be asked through an open session, and some applications may have none left. The
    // checker sits on LAD 0 and is counted in every expectation below.
    ASSERT_EQ(ormix_.OuvrirSession("CHECKER", "N0", &checker, &ladNumber), RC_OK);
    auto show = [&]() {
        Shown shown;
        // PAD and LAD records do not name their parents. The walk hands out a channel before its
        // PADs and a PAD before its LADs, so the last ones seen tell where a record belongs.
        int channel = -1, pad = 0, lad = -1;
        for (uint16_t tree : {uint16_t(1), uint16_t(2)}) {
            uint16_t position = 1;
            // usDump moves the position on by itself and sets it to 0 after the last record.
            while (position != 0) {
                std::vector<uint8_t> record(128);
                // Set anew for each record, because the call replaces the size of the buffer with
                // the length of the record.
                uint16_t length = uint16_t(record.size());
                uint16_t code = ormix_.usDump(tree, checker, &position, &length, record.data());
                if (code != RC_OK) {
                    ADD_FAILURE() << "usDump gave " << code;
                    return shown;
                }
                record.resize(length);
                // A record carries no tag here; its length tells its kind, which works because the
                // sizes differ.
                switch (length) {
                    case ORMIX_APPLICATION_RECORD_SIZE:
                        shown.applications[Text(record, 0, 17)] = U16(record, 17);
                        break;
                    case ORMIX_SESSION_RECORD_SIZE:
                        shown.sessionRecords[U16(record, 0)] = record;
                        break;
                    case ORMIX_CHANNEL_RECORD_SIZE:
                        channel = std::stoi(Text(record, 1, 40)) - 1;
                        // The order is that of the struct, sessionCount first, although the
                        // exclusivity comes earlier in the record.
                        shown.channels[channel] = {U16(record, 49), U16(record, 45)};
                        break;
                    case ORMIX_PAD_RECORD_SIZE:
                        pad = record[0];
                        shown.pads[{channel, pad}] = U16(record, 1);
                        break;
                    case ORMIX_LAD_RECORD_SIZE:
                        // Channel 3, PAD 2, LAD 3 gives (3 * 2 + 2 - 1) * 3 + 3 - 1 = 23, the
                        // index that Lad takes apart.
                        lad = (channel * kPadsPerChannel + pad - 1) * kLadsPerPad + record[0] - 1;
                        shown.ladRecords[lad] = record;
                        break;
                    default: break;
                }
            }
        }
        return shown;
    };
    Shown shown = show();

    // Sessions: exactly those the threads hold open, with their marks.
    std::map<uint16_t, int> openLad;  // session -> LAD
    std::map<uint16_t, uint16_t> sessionMark;
    openLad[checker] = 0;
    sessionMark[checker] = 0;
    for (const Application &app : apps) {
        for (const auto &s : app.sessions) {
            EXPECT_EQ(openLad.count(s.first), 0u) << "session " << s.first << " twice";
            openLad[s.first] = s.second.lad;
            // A session outside the held exclusivity must show 0, even when its application holds
            // one through other sessions.
            sessionMark[s.first] = app.items.count(s.first) ? app.held : 0;
        }
        if (!app.sessions.empty()) {
            EXPECT_EQ(shown.applications[app.name], app.held) << app.name;
        } else {
            // count() is used because operator[] would create the entry. An application disappears
            // from the tree with its last session.
            EXPECT_EQ(shown.applications.count(app.name), 0u) << app.name << " without sessions";
        }
    }
    // Equal sizes, together with every shown session being known, make the two sets the same.
    ASSERT_EQ(shown.sessionRecords.size(), openLad.size());
    for (const auto &s : shown.sessionRecords) {
        ASSERT_EQ(openLad.count(s.first), 1u) << "session " << s.first << " nobody opened";
        // The record keeps the name used for opening, which may be the alias, so it is turned back
        // into the LAD before comparing.
        EXPECT_EQ(LadOfName(Text(s.second, 2, 9)), openLad[s.first]) << s.first;
        EXPECT_EQ(U16(s.second, 23), sessionMark[s.first]) << "session " << s.first;
    }

    // Channels count their open sessions.
    std::map<int, uint16_t> perChannel;
    for (const auto &s : openLad) ++perChannel[Lad(s.second).channel];
    ASSERT_EQ(shown.channels.size(), size_t(kChannels));
    // A channel without sessions has no entry in perChannel, and operator[] then gives the
    // expected 0.
    for (const auto &c : shown.channels)
        EXPECT_EQ(c.second.sessionCount, perChannel[c.first]) << "channel " << c.first;

    // Every mark of a channel, PAD or LAD belongs to a held exclusivity and
    // every held item marks its resource at its level.
    std::set<uint16_t> held;
    for (const Application &app : apps)
        if (app.held != 0) held.insert(app.held);
    // This direction finds marks left behind by a release or a rollback. The loop over the items
    // further down finds marks that are missing.
    for (const auto &c : shown.channels)
        if (c.second.exclusivity != 0) {
            EXPECT_EQ(held.count(c.second.exclusivity), 1u) << "channel " << c.first;
        }
    for (const auto &p : shown.pads)
        if (p.second != 0) {
            EXPECT_EQ(held.count(p.second), 1u) << "PAD " << p.first.second;
        }
    for (const auto &l : shown.ladRecords) {
        uint16_t mark = U16(l.second, 1);
        if (mark != 0) {
            EXPECT_EQ(held.count(mark), 1u) << "LAD " << l.first;
        }
        // The threads have ended, so a LAD still showing state 2 kept it from an exchange that is
        // over.
        EXPECT_NE(U16(l.second, 13), 2) << "LAD " << l.first << " still shows an exchange";
    }
    for (const Application &app : apps) {
        for (const auto &item : app.items) {
            LadInfo info = Lad(app.sessions.at(item.first).lad);
            int lad = app.sessions.at(item.first).lad;
            // Level 1 marks the channel, level 2 the PAD and level 3 the LAD itself, so the mark
            // is looked up where the item was taken.
            uint16_t mark = item.second == 1   ? shown.channels[info.channel].exclusivity
                            : item.second == 2 ? shown.pads[{info.channel, info.pad}]
                                               : U16(shown.ladRecords[lad], 1);
            EXPECT_EQ(mark, app.held) << app.name << " session " << item.first;
        }
    }

    // Contexts: every session context as its thread last wrote it; every
    // LAD context as last written, read by a holder of that LAD.
    for (const Application &app : apps) {
        for (const auto &s : app.sessions) {
            std::vector<uint8_t> buffer(400);
            uint16_t length = uint16_t(buffer.size());
            uint16_t code = ormix_.LitContexte(1, s.first, buffer.data(), &length);
            // An empty vector means that this thread never stored a context, and the manager must
            // say so too.
            if (s.second.context.empty()) {
                EXPECT_EQ(code, RC_NO_DATA) << s.first;
                continue;
            }
            ASSERT_EQ(code, RC_OK) << s.first;
            buffer.resize(length);
            EXPECT_EQ(buffer, s.second.context) << "session " << s.first;
        }
    }
    // The exclusivities have to go before the loop over the LADs, where READER takes each LAD in
    // turn and would meet conflicts. The marks were compared with the earlier snapshot, so ending
    // them now spoils no check.
    for (Application &app : apps)
        if (app.held != 0) {
            EXPECT_EQ(ormix_.FinExclusivite(app.held), RC_OK) << app.name;
        }
    for (int lad = 0; lad < kLads; ++lad) {
        std::vector<uint8_t> expected;
        bool stored = ladContexts_.Get(lad, &expected);
        // The length comes from the snapshot, the content from the read below, so a LAD context is
        // checked in two ways.
        EXPECT_EQ(U16(shown.ladRecords[lad], 11), stored ? expected.size() : 0u) << "LAD " << lad;
        uint16_t reader = 0;
        // READER may open a LAD on which other applications still have sessions, since the limit
        // of one session counts per application.
        ASSERT_EQ(ormix_.OuvrirSession("READER", Lad(lad).name.c_str(), &reader, &ladNumber),
                  RC_OK);
        uint16_t exclusivity = 0;
        std::string list = std::to_string(reader) + ":3";
        uint16_t taken = ormix_.DebutExclusivite(list.c_str(), nullptr, nullptr, &exclusivity);
        // These are LADs 21 to 23. The refusal leaves the session without an exclusivity, so it
        // can be closed straight away.
        if (Lad(lad).channel == 3 && Lad(lad).pad == 2) {
            // Nobody ever held these LADs, so nobody wrote their contexts.
            EXPECT_EQ(taken, kRefusedPadCode);
            EXPECT_FALSE(stored) << "LAD " << lad;
            uint16_t heldOut = 0;
            EXPECT_EQ(ormix_.FermerSession(reader, &heldOut), RC_OK);
            continue;
        }
        ASSERT_EQ(taken, RC_OK) << "LAD " << lad;
        std::vector<uint8_t> buffer(400);
        uint16_t length = uint16_t(buffer.size());
        uint16_t code = ormix_.LitContexte(2, reader, buffer.data(), &length);
        if (stored) {
            ASSERT_EQ(code, RC_OK) << "LAD " << lad;
            buffer.resize(length);
            EXPECT_EQ(buffer, expected) << "LAD " << lad;
            EXPECT_TRUE(Intact(buffer)) << "LAD " << lad;
        } else {
            EXPECT_EQ(code, RC_NO_DATA) << "LAD " << lad;
        }
        // The exclusivity ends first, since FermerSession would refuse a session that is still
        // part of one.
        EXPECT_EQ(ormix_.FinExclusivite(exclusivity), RC_OK);
        uint16_t heldOut = 0;
        EXPECT_EQ(ormix_.FermerSession(reader, &heldOut), RC_OK);
    }

    // Everything closes; the checker's channel is the only one counting.
    for (const Application &app : apps) {
        for (const auto &s : app.sessions) {
            uint16_t heldOut = 0xFFFF;
            EXPECT_EQ(ormix_.FermerSession(s.first, &heldOut), RC_OK) << s.first;
        }
    }
    // A fresh walk: the first snapshot dates from before the releases and the closings.
    shown = show();
    EXPECT_EQ(shown.sessionRecords.size(), 1u);
    for (const auto &c : shown.channels) {
        // Channel 0 keeps its 1 because the checker, opened on N0, is still open.
        EXPECT_EQ(c.second.sessionCount, c.first == 0 ? 1 : 0) << "channel " << c.first;
        EXPECT_EQ(c.second.exclusivity, 0) << "channel " << c.first;
    }
    for (const auto &p : shown.pads) EXPECT_EQ(p.second, 0);
    for (const auto &l : shown.ladRecords) EXPECT_EQ(U16(l.second, 1), 0) << "LAD " << l.first;
    // Unloading frees every block; the sanitizer builds report any left.
    ormix_.Unload();
}

}  // namespace
}  // namespace ormix_test
