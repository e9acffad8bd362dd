// Fuzz target for sequences of exported calls on the simulated protocol
// library. The manager's core is linked in; one installation is written per
// process and initialised once. Each input decodes into up to kMaxCalls
// calls of OuvrirSession, FermerSession, DebutExclusivite, FinExclusivite,
// Echange, EcritContexte, LitContexte, usDump and LireVersion with fuzzed
// arguments: null pointers, areas of fuzzed sizes on the heap (exact blocks,
// so the address sanitizer sees any byte past them), areas that end where
// an unreadable page begins, and that page itself; any call may run with one
// of its allocations failing.
//
// A model of the sessions, their exclusivities and the stored contexts runs
// alongside and every code is checked against what it allows. After the
// calls, both trees are compared with the model and with what usDump hands
// out; then everything opened is closed through the exported calls, and the
// configuration tree's marks and LAD contexts are cleared so that the next
// input starts from the same state.
//
// The installation (tree walk order is the reverse of the file's):
//   channel 1, type 1, port 1: PAD 1 (LAD 1 "L11" with aliases "A11" and
//     "ALIAS8CH", LAD 2 "L12"), PAD 0 (LAD 3 "L03")
//   channel 2, type 3, port 2: PAD 4 (LAD 4 "T24", LAD 5 "T25"); type 3
//     clears a bit of a "KELBOR" LAD context at disconnection
//   channel 3, type 2, port 3: PAD 5 (LAD 6 "F36"); its library refuses
//     exclusivity with 4, refuses release, disconnection and exchange
//   channel 4, type 2, port 4: PAD 1 (LAD 7 "C47"); it cannot be connected
//   channel 5, type 1, port 5: PAD 1 (LAD 8 "U58"); protocol without a
//     library: unavailable
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/exclusivity_list.h"
#include "ormix.h"
#include "platform/platform.h"
#include "sandbox/pages.h"
#include "test_platform.h"
#include "tree/records.h"
#include "tree/tree.h"

using namespace ormix;
namespace fs = std::filesystem;

namespace {

// OpenMany counts as one call here, although it may open up to 255 sessions.
constexpr size_t kMaxCalls = 64;
// Once the model holds this many sessions, Open expects RC_NO_RESOURCE for a further valid name.
constexpr uint16_t kMaxSessions = 255;
// Must agree with NbCanaux in Ini(): ViewConfig sizes its channel table with it and indexes that
// table by the channel's Index minus 1.
constexpr size_t kChannels = 5;

// Codes the simulated library is set to give.
constexpr uint16_t kRefusedRelease = 0x6E00;
// This and the other codes of the group must stay equal to the values in the [SIM] section of
// Ini(), or a correct run is reported as a failure.
constexpr uint16_t kRefusedDisconnect = 0x6D00;
constexpr uint16_t kRefusedExchange = 0x6C00;
// Given for the two-byte command DE AD, through the AnswerRc.DEAD entry of Ini().
constexpr uint16_t kDeadCommand = 0x6F00;

// One name a session can be opened with. An alias has a row of its own but repeats the LAD number,
// which is what the model compares.
struct Name {
    const char *text;
    int channel;  // 1 to 5
    uint8_t lad;
};
// Must match the channels and LADs written by Ini(). Order matters too: OpenMany draws from
// indexes 0 to 7, so the two names that cannot be opened, C47 and U58, have to stay last.
const Name kNames[] = {{"L11", 1, 1}, {"A11", 1, 1}, {"ALIAS8CH", 1, 1}, {"L12", 1, 2},
                       {"L03", 1, 3}, {"T24", 2, 4}, {"T25", 2, 5},      {"F36", 3, 6},
                       {"C47", 4, 7}, {"U58", 5, 8}};
constexpr int kTaggedChannel = 2;
constexpr int kRefusingChannel = 3;
constexpr int kUnconnectableChannel = 4;
constexpr int kUnavailableChannel = 5;

// Each of these is acceptable; SIXTEEN_CHARS_16 has exactly the 16 characters that Open still
// takes as valid.
const char *const kApplications[] = {"APP1", "APP2", "APP3", "SIXTEEN_CHARS_16", "S"};
// Near misses: NINE_CHAR is one character over the limit of 8 and expects RC_BAD_LENGTH, the empty
// text expects RC_BAD_ARGUMENT, and the others, a wrong case and a prefix among them, expect
// RC_NO_SUCH_NAME.
const char *const kOtherResources[] = {"NOPE", "NINE_CHAR", "l11", "L1", ""};

// The comparison is exact and case-sensitive. The result points into the static table, so a model
// session can keep it for as long as it likes.
const Name *FindKnownName(const std::string &text) {
    for (const Name &name : kNames) {
        if (text == name.text) return &name;
    }
    return nullptr;
}

// The [SIM] keys address a channel by type and port, then a PAD: SetExclusivityRc.2.3.5 is type 2,
// port 3, PAD 5, that is channel 3. Changing a channel, PAD or LAD here means changing kNames, the
// channel constants and these keys together.
const char *Ini() {
    return "[CONFIG]\nPropagErrABMAT=0\nNbCanaux=5\n"
           "[TRACE]\nFreqEnreg=0\n"
           "[Protocole7]\nNomLib=ormixsim_fuzz.so\n"
           "[Canal1]\nTcanal=1\nIndex=1\nProtocole=7\nNbPAD=2\n"
           "[Canal1.PAD1]\nPAD=1\nNbLAD=2\n"
           "[Canal1.PAD1.LAD1]\nLAD=1\nNomLAD=L11\nNbAlias=2\nNomAlias1=A11\nNomAlias2=ALIAS8CH\n"
           "[Canal1.PAD1.LAD2]\nLAD=2\nNomLAD=L12\n"
           "[Canal1.PAD2]\nPAD=0\nNbLAD=1\n"
           "[Canal1.PAD2.LAD1]\nLAD=3\nNomLAD=L03\n"
           "[Canal2]\nTcanal=3\nIndex=2\nProtocole=7\nNbPAD=1\nCaracteristiques=tagged\n"
           "[Canal2.PAD1]\nPAD=4\nNbLAD=2\n"
           "[Canal2.PAD1.LAD1]\nLAD=4\nNomLAD=T24\n"
           "[Canal2.PAD1.LAD2]\nLAD=5\nNomLAD=T25\n"
           "[Canal3]\nTcanal=2\nIndex=3\nProtocole=7\nNbPAD=1\n"
           "[Canal3.PAD1]\nPAD=5\nNbLAD=1\n"
           "[Canal3.PAD1.LAD1]\nLAD=6\nNomLAD=F36\n"
           "[Canal4]\nTcanal=2\nIndex=4\nProtocole=7\nNbPAD=1\n"
           "[Canal4.PAD1]\nPAD=1\nNbLAD=1\n"
           "[Canal4.PAD1.LAD1]\nLAD=7\nNomLAD=C47\n"
           "[Canal5]\nTcanal=1\nIndex=5\nProtocole=8\nNbPAD=1\n"
           "[Canal5.PAD1]\nPAD=1\nNbLAD=1\n"
           "[Canal5.PAD1.LAD1]\nLAD=8\nNomLAD=U58\n"
           "[SIM]\n"
           "SetExclusivityRc.2.3.5=4\n"
           "ReleaseExclusivityRc.2.3=0x6E00\n"
           "DisconnectRc.2.3=0x6D00\n"
           "ExchangeRc.2.3.5=0x6C00\n"
           "ConnectRc.2.4=0x6B00\n"
           "Answer.00A4=9000\n"
           "AnswerRc.DEAD=0x6F00\n";
}

// Aborting makes libFuzzer report the current input as a crash and save it for replay.
[[noreturn]] void Fail(const char *call, uint16_t code, const char *what) {
    std::fprintf(stderr, "api_fuzz: %s returned 0x%04X: %s\n", call, code, what);
    std::abort();
}

void Expect(bool condition, const char *call, uint16_t code, const char *what) {
    if (!condition) Fail(call, code, what);
}

// ------------------------------------------------------------ caller areas
// Two pairs of pages, the second page of each unreadable: two areas of one
// call end before unreadable pages of their own, so they never overlap.
uint8_t *g_pages[2] = {nullptr, nullptr};
// Zero until LLVMFuzzerInitialize has mapped the pages; MakeArea and LengthWord depend on both
// this and g_pages.
size_t g_pageSize = 0;

// kNull and kUnreadable areas have no readable bytes; kHeap and kEdge areas have exactly the size
// asked for.
enum class AreaKind { kNull, kHeap, kEdge, kUnreadable };

// One caller area: `stated` bytes are handed to the library as its length;
// `readable` bytes from the start can really be read (and written).
struct Area {
    AreaKind kind = AreaKind::kNull;
    uint8_t *address = nullptr;
    size_t readable = 0;
    // Set for kHeap alone, where it equals `address`; the destructor frees it. The other kinds
    // point into g_pages or nowhere, and freeing null does nothing.
    uint8_t *owned = nullptr;
    Area() = default;
    // A copy would free the same heap block a second time.
    Area(const Area &) = delete;
    Area &operator=(const Area &) = delete;
    ~Area() { std::free(owned); }
    // A length of 0 touches no byte, so any area that is not null passes, even one placed on the
    // unreadable page.
    bool CanRead(size_t length) const {
        return length == 0 ? kind != AreaKind::kNull : length <= readable;
    }
};

// Mostly an exact heap block of `size` bytes filled from the input; now and
// then null, the unreadable page, or the last `size` bytes before it.
void MakeArea(FuzzedDataProvider &in, size_t size, Area *area, int slot = 0, bool fill = true) {
    uint8_t *pages = g_pages[slot];
    // Of the 256 values, 0 to 7 give null, 8 to 15 the unreadable page and 16 to 39 the page edge;
    // the rest give a heap block.
    uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick < 8) {
        area->kind = AreaKind::kNull;
        return;
    }
    if (pick < 16) {
        area->kind = AreaKind::kUnreadable;
        // The start of the pair's second page, so the very first byte faults.
        area->address = pages + g_pageSize;
        return;
    }
    // A size larger than a page cannot end at the edge and falls through to the heap, as a
    // 65535-byte context does with 4096-byte pages.
    if (pick < 40 && size <= g_pageSize) {
        area->kind = AreaKind::kEdge;
        // With 4096-byte pages and size 10 the area covers offsets 4086 to 4095, and a read of an
        // eleventh byte faults. Size 0 gives the address of the unreadable page itself, but the
        // kind stays kEdge.
        area->address = pages + g_pageSize - size;
        area->readable = size;
    } else {
        area->kind = AreaKind::kHeap;
        // malloc(0) may return null, which the library would see as a null pointer while the model
        // expects a heap area; hence at least one byte.
        area->owned = static_cast<uint8_t *>(std::malloc(size == 0 ? 1 : size));
        area->address = area->owned;
        area->readable = size;
    }
    // The input may hold fewer than `size` bytes, and an edge area still has the bytes of earlier
    // calls. Zeroing first makes the content depend on the current input alone.
    std::memset(area->address, 0, size);
    if (!fill) return;
    std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(size);
    if (!bytes.empty()) std::memcpy(area->address, bytes.data(), bytes.size());
}

// A length to state for an area: mostly its real size, sometimes another.
// A heap block is never stated larger than it is: the readability test
// cannot see past a block inside mapped memory, only past a mapped page.
size_t StatedLength(FuzzedDataProvider &in, const Area &area, size_t size, size_t limit) {
    // 224 of 256 values keep the real size. Otherwise any length from 0 to `limit` may come out,
    // which for an edge area can reach into the unreadable page.
    if (in.ConsumeIntegral<uint8_t>() < 224) return size;
    if (area.kind == AreaKind::kHeap) limit = area.readable;
    return in.ConsumeIntegralInRange<size_t>(0, limit);
}

// A heap copy of a text, or null.
struct Text {
    char *address = nullptr;
    Text() = default;
    // The block ends right after the terminator, so the address sanitizer reports a library that
    // reads further.
    explicit Text(const std::string &text) {
        address = static_cast<char *>(std::malloc(text.size() + 1));
        std::memcpy(address, text.c_str(), text.size() + 1);
    }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ~Text() { std::free(address); }
};

// ------------------------------------------------------------------ model
struct Session {
    std::string application;
    std::string resource;
    // Has no default value; Open sets it before the session enters the model. It points into
    // kNames.
    const Name *name;
    // 0 means that the session holds none. Several sessions may carry the same number when one
    // DebutExclusivite call granted it to them.
    uint16_t exclusivity = 0;
    bool contextKnown = true;
    std::vector<uint8_t> context;  // empty: none
};

struct LadContext {
    bool known = true;
    std::vector<uint8_t> bytes;  // empty: none
};

// What the library's state should be after the calls so far. Each call function updates it once
// the returned code has been checked, and CloseEverything resets it for the next input.
struct Model {
    std::map<uint16_t, Session> sessions;
    // Entries appear on first use through operator[], and a new entry means that no context is
    // stored. No LAD has to be registered beforehand.
    std::map<uint8_t, LadContext> ladContexts;  // by LAD number
    // Marks a refused release may leave on the configuration tree without a
    // holder; the mark checks are off once that may have happened.
    bool staleMarksPossible = false;

    int SessionsOnChannel(int channel) const {
        int count = 0;
        for (const auto &s : sessions) count += s.second.name->channel == channel;
        return count;
    }
    // Compares LAD numbers rather than names: with APP1 open on L11, a request by APP1 for A11
    // counts as a second session on LAD 1.
    bool HasSessionOnLad(const std::string &application, uint8_t lad) const {
        for (const auto &s : sessions) {
            if (s.second.application == application && s.second.name->lad == lad) return true;
        }
        return false;
    }
    // Not to be asked about 0, which would match every session without an exclusivity; the callers
    // test for 0 themselves.
    bool SomeSessionHolds(uint16_t exclusivity) const {
        for (const auto &s : sessions) {
            if (s.second.exclusivity == exclusivity) return true;
        }
        return false;
    }
    // Returns the first number found, or 0. One result is enough because Begin checks that no
    // grant goes to an application already holding an exclusivity.
    uint16_t ApplicationExclusivity(const std::string &application) const {
        for (const auto &s : sessions) {
            if (s.second.application == application && s.second.exclusivity != 0)
                return s.second.exclusivity;
        }
        return 0;
    }
};

Model g_model;

// The disconnection of a type-3 channel clears bit 0x04 of byte 17 of a
// "KELBOR" context of the LAD it was disconnected through.
void ApplyTagRule(uint8_t lad) {
    LadContext &context = g_model.ladContexts[lad];
    // Byte 17 exists from 18 bytes on; a shorter context is left as it is.
    if (!context.known || context.bytes.size() < 18) return;
    // A byte of 0xFF becomes 0xFB; the other bits stay.
    if (std::memcmp(context.bytes.data(), "KELBOR", 6) == 0) context.bytes[17] &= uint8_t(~0x04u);
}

// Mostly the number of an open session, otherwise a raw number. The raw one may happen to be open
// as well, so callers look the result up in the model instead of assuming that it is wrong.
uint16_t SessionReference(FuzzedDataProvider &in) {
    uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick >= 16 && !g_model.sessions.empty()) {
        auto it = g_model.sessions.begin();
        // The same byte also selects the session: with three sessions open, 20 gives 20 % 3 = 2,
        // the third in number order.
        std::advance(it, pick % g_model.sessions.size());
        return it->first;
    }
    return in.ConsumeIntegral<uint16_t>();
}

uint16_t ExclusivityReference(FuzzedDataProvider &in) {
    std::vector<uint16_t> held;
    // A number shared by several sessions is entered once for each of them, which makes it
    // proportionally more likely to be picked.
    for (const auto &s : g_model.sessions) {
        if (s.second.exclusivity != 0) held.push_back(s.second.exclusivity);
    }
    uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick >= 32 && !held.empty()) return held[pick % held.size()];
    // May give 0 or a number that nobody holds; End expects RC_NO_SUCH_NUMBER for both.
    return in.ConsumeIntegral<uint16_t>();
}

std::string ApplicationName(FuzzedDataProvider &in) {
    uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick < 200) return kApplications[pick % (sizeof kApplications / sizeof *kApplications)];
    // Seventeen characters, one more than is allowed, so that the limit is met from both sides.
    if (pick < 210) return "SEVENTEEN_CHARS17";
    // Up to 20 characters, so this can be empty, valid or too long. Cutting at the NUL keeps the
    // model's text equal to what the library reads.
    return in.ConsumeRandomLengthString(20).c_str();  // a C text ends at its NUL
}

std::string ResourceName(FuzzedDataProvider &in) {
    uint8_t pick = in.ConsumeIntegral<uint8_t>();
    // 200 values over ten names give each name 20 of them.
    if (pick < 200) return kNames[pick % (sizeof kNames / sizeof *kNames)].text;
    if (pick < 230)
        return kOtherResources[pick % (sizeof kOtherResources / sizeof *kOtherResources)];
    // The limit for a resource is 8, so up to 12 characters reach lengths on both sides of it.
    return in.ConsumeRandomLengthString(12).c_str();
}

// --------------------------------------------------------------- the calls
// Only the exported call itself may run out of memory.
void EndOfCall() {
    // Turns off a failure that is still pending. Each call function does this right after its
    // exported call, before it checks the code and updates the model.
    platform::FailAllocationAfter(0);
}

struct Call {
    FuzzedDataProvider &in;
    // The failure was armed but need not have struck: the call may make fewer allocations than the
    // count. The checks therefore accept both the out-of-memory code and the normal result.
    bool starved;  // one allocation of the call fails
};

void Open(Call &call, const std::string &application, const std::string &resource, bool nulls) {
    FuzzedDataProvider &in = call.in;
    // OpenMany passes `nulls` as false: 0xFF has a low half other than 0, so no pointer is null
    // and no input is used up.
    uint8_t pointers = nulls ? in.ConsumeIntegral<uint8_t>() : 0xFF;
    Text app(application), res(resource);
    uint16_t number = 0xFFFF;
    // No LAD has this number, so the check after a successful call fails if the library left it
    // unwritten.
    uint8_t lad = 0xFF;
    const bool anyNull = (pointers & 0x0F) == 0;  // one in 16: each pointer may be null
    // The high bits choose among the four pointers once the low half is 0: 0x30 makes both names
    // null and keeps the two outputs.
    const char *appArg = anyNull && (pointers & 0x10) ? nullptr : app.address;
    const char *resArg = anyNull && (pointers & 0x20) ? nullptr : res.address;
    uint16_t *numberArg = anyNull && (pointers & 0x40) ? nullptr : &number;
    uint8_t *ladArg = anyNull && (pointers & 0x80) ? nullptr : &lad;
    const Name *name = FindKnownName(resource);
    // Counted before the call, because the failure path below needs to know whether this would
    // have been the channel's first session.
    const int countBefore = name != nullptr ? g_model.SessionsOnChannel(name->channel) : 0;

    uint16_t rc = OuvrirSession(appArg, resArg, numberArg, ladArg);
    EndOfCall();
    const char *what = "OuvrirSession";
    // The checks from here on stand in the order in which the library must refuse, so arguments
    // wrong in two ways still have one expected code. An empty application with a nine-character
    // resource gives RC_BAD_ARGUMENT, not RC_BAD_LENGTH.
    if (!appArg || !resArg || !numberArg || !ladArg || application.empty() || resource.empty()) {
        Expect(rc == RC_BAD_ARGUMENT, what, rc, "a null pointer or an empty name passes");
        return;
    }
    if (application.size() > 16 || resource.size() > 8) {
        Expect(rc == RC_BAD_LENGTH, what, rc, "a long name passes");
        return;
    }
    if (name == nullptr) {
        Expect(rc == RC_NO_SUCH_NAME, what, rc, "an unknown name");
        return;
    }
    if (g_model.HasSessionOnLad(application, name->lad)) {
        Expect(rc == RC_ALREADY_OPEN, what, rc, "a second session on one LAD");
        return;
    }
    if (name->channel == kUnavailableChannel) {
        Expect(rc == RC_CHANNEL_UNAVAILABLE, what, rc, "an unavailable channel");
        return;
    }
    // The place of this check matters: with 255 sessions open, C47 gives RC_NO_RESOURCE and not
    // the refused connection, while U58 still gives RC_CHANNEL_UNAVAILABLE.
    if (g_model.sessions.size() == kMaxSessions) {
        Expect(rc == RC_NO_RESOURCE, what, rc, "a 256th session");
        return;
    }
    if (name->channel == kUnconnectableChannel) {
        Expect(rc == RC_CONNECT_FAILED, what, rc, "a refused connection");
        return;
    }
    // The session does not enter the model. If the channel had no session before, undoing the
    // connection counts as a disconnection through this LAD, so the tag rule applies to its
    // context.
    if (call.starved && rc == RC_NO_RESOURCE) {
        // The connection made for the session was undone.
        if (countBefore == 0 && name->channel == kTaggedChannel) ApplyTagRule(name->lad);
        return;
    }
    Expect(rc == RC_OK, what, rc, "a valid session is refused");
    // The model still lacks the new session here, so finding the number already present means that
    // it was given out twice.
    Expect(g_model.sessions.count(number) == 0 && number != 0, what, rc, "a number in use");
    Expect(lad == name->lad, what, rc, "the wrong LAD number");
    Session session;
    session.application = application;
    session.resource = resource;
    session.name = name;
    g_model.sessions[number] = session;
}

void Close(Call &call) {
    FuzzedDataProvider &in = call.in;
    uint16_t number = SessionReference(in);
    bool nullHeld = in.ConsumeIntegral<uint8_t>() < 8;
    // A successful close must report 0 here and a refused one the exclusivity held, so a value
    // left unwritten is noticed.
    uint16_t held = 0xFFFF;
    uint16_t rc = FermerSession(number, nullHeld ? nullptr : &held);
    EndOfCall();
    const char *what = "FermerSession";
    if (nullHeld) {
        Expect(rc == RC_BAD_ARGUMENT, what, rc, "a null pointer passes");
        return;
    }
    auto it = g_model.sessions.find(number);
    if (it == g_model.sessions.end()) {
        Expect(rc == RC_NO_SUCH_NUMBER, what, rc, "no such session");
        return;
    }
    // The session stays open and stays in the model; its exclusivity has to be released first.
    if (it->second.exclusivity != 0) {
        Expect(rc == RC_EXCLUSIVITY_CONFLICT && held == it->second.exclusivity, what, rc,
               "a session holding an exclusivity");
        return;
    }
    const Name *name = it->second.name;
    // Erased before counting, so that a count of 0 means this was the channel's last session.
    // `name` remains valid because it points into kNames, not into the session.
    g_model.sessions.erase(it);
    const bool last = g_model.SessionsOnChannel(name->channel) == 0;
    // The library is disconnected when the last session goes. Its refusal is passed on as the
    // code, yet the session is closed all the same.
    uint16_t expected = last && name->channel == kRefusingChannel ? kRefusedDisconnect : RC_OK;
    Expect(rc == expected && held == 0, what, rc, "closing");
    if (last && name->channel == kTaggedChannel) ApplyTagRule(name->lad);
}

void Begin(Call &call) {
    FuzzedDataProvider &in = call.in;
    std::string list;
    // Three inputs in four build a list in the right form, such as "12:1,7:3", mostly from open
    // sessions; the others pass arbitrary text. A doubled comma now and then leaves an empty item.
    if (in.ConsumeIntegral<uint8_t>() < 192) {
        int items = in.ConsumeIntegralInRange<int>(1, 4);
        for (int i = 0; i < items; ++i) {
            if (i > 0) list += in.ConsumeIntegral<uint8_t>() < 16 ? ",," : ",";
            list += std::to_string(SessionReference(in)) + ":" +
                    std::to_string(in.ConsumeIntegralInRange<int>(0, 4));
        }
    } else {
        list = in.ConsumeRandomLengthString(64).c_str();
    }
    // Bits 0 and 1 say which holder buffers are given; the high half selects a null list (1) or a
    // null number (2). 0x13 gives both buffers and a null list.
    uint8_t pointers = in.ConsumeIntegral<uint8_t>();
    Text text(list);
    char *application =
        pointers & 1 ? static_cast<char *>(std::malloc(kApplicationNameSize)) : nullptr;
    char *resource = pointers & 2 ? static_cast<char *>(std::malloc(kLadNameSize)) : nullptr;
    const bool nullList = (pointers & 0xF0) == 0x10;
    const bool nullNumber = (pointers & 0xF0) == 0x20;
    uint16_t number = 0;
    uint16_t rc = DebutExclusivite(nullList ? nullptr : text.address, application, resource,
                                   nullNumber ? nullptr : &number);
    EndOfCall();
    const char *what = "DebutExclusivite";
    // When both buffers are null the size chosen does not matter, since the null test skips the
    // check.
    for (char *holder : {application, resource}) {
        size_t size = holder == application ? kApplicationNameSize : kLadNameSize;
        // strnlen stops at the buffer's size, so a text without terminator is reported here
        // instead of being read past its end.
        if (holder != nullptr && (rc == RC_OK || rc == RC_EXCLUSIVITY_MISMATCH))
            Expect(strnlen(holder, size) < size, what, rc, "a holder text without terminator");
    }
    std::free(application);
    std::free(resource);
    Expect(std::strcmp(text.address, list.c_str()) == 0, what, rc, "the list changed");
    if (nullList || nullNumber) {
        Expect(rc == RC_BAD_ARGUMENT, what, rc, "a null pointer passes");
        return;
    }
    if (call.starved && rc == RC_NO_RESOURCE) return;  // no memory to examine the list
    // The same examination that the core provides is run on the list, and the exported call has to
    // give the same code for a list it refuses.
    uint16_t checked = CheckExclusivityList(list.c_str());
    if (checked != RC_OK) {
        Expect(rc == checked, what, rc, "a refused list gives another code");
        return;
    }
    if (rc == RC_OK) {
        Expect(number != 0 && !g_model.SomeSessionHolds(number), what, rc, "a number in use");
        ExclusivityItem items[kMaxExclusivityItems];
        uint16_t count = ReadExclusivityItems(list.c_str(), items, kMaxExclusivityItems);
        // Every item is checked before any session is marked. Marking inside this loop would make
        // a valid list fail: with two sessions of APP1 in it, the second would find its
        // application already holding the new number.
        for (uint16_t i = 0; i < count; ++i) {
            auto it = g_model.sessions.find(items[i].sessionNumber);
            Expect(it != g_model.sessions.end() && it->second.exclusivity == 0 &&
                       g_model.ApplicationExclusivity(it->second.application) == 0,
                   what, rc, "granted to a missing or holding session");
            Expect(it->second.name->channel != kRefusingChannel, what, rc,
                   "granted although the library refused");
        }
        for (uint16_t i = 0; i < count; ++i)
            g_model.sessions[items[i].sessionNumber].exclusivity = number;
        return;
    }
    // The model does not predict which of these refusals applies, only that no other code appears.
    // No session gains an exclusivity on this path.
    Expect(rc == RC_BAD_ARGUMENT || rc == RC_NO_SUCH_NUMBER || rc == RC_EXCLUSIVITY_MISMATCH ||
               rc == RC_EXCLUSIVITY_CONFLICT || (call.starved && rc == RC_NO_RESOURCE),
           what, rc, "unexpected code");
    // The release that undoes the grant is itself refused on that channel, so marks may stay in
    // the tree. CheckTrees then leaves out its comparison of marks for the rest of this input.
    if (rc == RC_EXCLUSIVITY_CONFLICT && g_model.SessionsOnChannel(kRefusingChannel) > 0)
        g_model.staleMarksPossible = true;  // the library's refusal is undone by a release
}

void End(Call &call) {
    uint16_t number = ExclusivityReference(call.in);
    uint16_t rc = FinExclusivite(number);
    EndOfCall();
    const char *what = "FinExclusivite";
    // 0 has to be tested first: SomeSessionHolds(0) is true as soon as one session has no
    // exclusivity.
    if (number == 0 || !g_model.SomeSessionHolds(number)) {
        Expect(rc == RC_NO_SUCH_NUMBER, what, rc, "nothing to release");
        return;
    }
    // One release frees every session that shares the number. It does so even when the library
    // refuses; what is uncertain then is the marks, not the holders.
    for (auto &s : g_model.sessions) {
        if (s.second.exclusivity == number) s.second.exclusivity = 0;
    }
    if (rc == kRefusedRelease) {
        g_model.staleMarksPossible = true;
        return;
    }
    Expect(rc == RC_OK, what, rc, "a held exclusivity does not release");
}

// The answer the simulated library gives: configured, or the command itself.
std::vector<uint8_t> SimAnswer(const uint8_t *command, size_t length) {
    // Mirrors the Answer.00A4 entry of Ini(). Any other command comes back unchanged, so 01 02 03
    // is answered by 01 02 03.
    if (length == 2 && command[0] == 0x00 && command[1] == 0xA4) return {0x90, 0x00};
    return std::vector<uint8_t>(command, command + length);
}

// Where a length word of Echange lives: mostly on the stack; now and then
// null, on the unreadable page, across its first byte, or at the start of
// the readable page before it (the page the areas of that slot end on).
// `value` is the word's value and, when the word lives elsewhere, is copied
// there; `good` is cleared when the word cannot be read and written.
uint32_t *LengthWord(FuzzedDataProvider &in, int slot, uint32_t *value, bool *good) {
    // 0 to 7 give null, 8 to 11 the unreadable page, 12 to 15 a word across the boundary and 16 to
    // 63 the start of the readable page; the rest use the caller's variable.
    uint8_t pick = in.ConsumeIntegral<uint8_t>();
    uint8_t *pages = g_pages[slot];
    if (pick < 8) {
        *good = false;
        return nullptr;
    }
    if (pick < 12) {
        *good = false;
        return reinterpret_cast<uint32_t *>(pages + g_pageSize);
    }
    if (pick < 16) {
        *good = false;  // never read: the call must refuse it first
        // Two bytes of the word lie on the readable page and two on the unreadable one, which
        // catches a test that looks at the first byte alone.
        return reinterpret_cast<uint32_t *>(pages + g_pageSize - 2);
    }
    if (pick < 64) {
        // Does not collide with an edge area of the same slot: Exchange limits those to 300 bytes,
        // and they lie at the far end of the page.
        uint32_t *word = reinterpret_cast<uint32_t *>(pages);
        *word = *value;
        return word;
    }
    return value;
}

void Exchange(Call &call) {
    FuzzedDataProvider &in = call.in;
    uint16_t number = SessionReference(in);
    uint16_t parameter = in.ConsumeIntegral<uint16_t>();
    size_t commandSize = in.ConsumeIntegralInRange<size_t>(0, 300);
    Area command;
    MakeArea(in, commandSize, &command);
    // The limit of two pages lets the stated length of an edge area run well into the unreadable
    // page.
    uint32_t commandLength = uint32_t(StatedLength(in, command, commandSize, 2 * g_pageSize));
    size_t answerSize = in.ConsumeIntegralInRange<size_t>(0, 300);
    Area answer;
    // Uses the second pair of pages, so that writing the answer cannot alter the command.
    MakeArea(in, answerSize, &answer, 1);
    uint32_t answerLength = uint32_t(StatedLength(in, answer, answerSize, 2 * g_pageSize));
    // Kept apart because the call overwrites the length with the size of the answer.
    const uint32_t capacity = answerLength;
    bool lengthsGood = true;
    uint32_t *commandLengthWord = LengthWord(in, 0, &commandLength, &lengthsGood);
    uint32_t *answerLengthWord = LengthWord(in, 1, &answerLength, &lengthsGood);
    // The command is copied before the call, so the expected answer does not depend on what the
    // library does to the caller's memory.
    std::vector<uint8_t> sent;
    if (command.CanRead(commandLength) && command.address != nullptr)
        sent.assign(command.address, command.address + commandLength);

    uint16_t rc = Echange(number, parameter, command.address, commandLengthWord, answer.address,
                          answerLengthWord);
    EndOfCall();
    // The word may live on a page instead of in the variable, so the result is fetched from there.
    // A bad word must not be read, as it is null or reaches the unreadable page.
    if (lengthsGood) answerLength = *answerLengthWord;
    const char *what = "Echange";
    if (!lengthsGood || command.kind == AreaKind::kNull || answer.kind == AreaKind::kNull ||
        (commandLength != 0 && !command.CanRead(commandLength)) || !answer.CanRead(capacity)) {
        Expect(rc == RC_BAD_ARGUMENT, what, rc, "a null or unreadable area passes");
        return;
    }
    auto it = g_model.sessions.find(number);
    if (it == g_model.sessions.end()) {
        Expect(rc == RC_NO_SUCH_NUMBER, what, rc, "no such session");
        return;
    }
    // Exchange needs an exclusivity, and the arguments and the session number are judged before
    // it.
    if (it->second.exclusivity == 0) {
        Expect(rc == RC_EXCLUSIVITY_MISMATCH, what, rc, "an exchange without exclusivity");
        return;
    }
    // The model does not predict a conflict, so the code is accepted and the answer is not
    // examined.
    if (rc == RC_EXCLUSIVITY_CONFLICT || (call.starved && rc == RC_NO_RESOURCE)) return;
    bool dead = sent.size() == 2 && sent[0] == 0xDE && sent[1] == 0xAD;
    if (it->second.name->channel == kRefusingChannel) {
        Expect(rc == kRefusedExchange || (dead && rc == kDeadCommand), what, rc,
               "the library's code is not passed on");
        return;
    }
    std::vector<uint8_t> expected = SimAnswer(sent.data(), sent.size());
    // An answer longer than the buffer is cut without an error: a 300-byte command echoed into 10
    // bytes gives RC_OK, length 10 and the first 10 bytes.
    if (expected.size() > capacity) expected.resize(capacity);
    // DE AD changes the code alone; its echo is still expected in the answer area.
    Expect(rc == (dead ? kDeadCommand : RC_OK), what, rc, "the exchange's code");
    Expect(answerLength == expected.size() &&
               (expected.empty() ||
                std::memcmp(answer.address, expected.data(), expected.size()) == 0),
           what, rc, "the wrong answer");
}

// Kind 1 is the session's own context and kind 2 that of its LAD, with equal shares of 112 values;
// the remaining 32 take an arbitrary number.
uint16_t ContextKind(FuzzedDataProvider &in) {
    uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick < 112) return 1;
    if (pick < 224) return 2;
    return in.ConsumeIntegral<uint16_t>();
}

size_t ContextSize(FuzzedDataProvider &in) {
    uint8_t pick = in.ConsumeIntegral<uint8_t>();
    // The largest size that the 16-bit length can state.
    if (pick < 4) return 65535;
    if (pick < 8) return 0;
    // Most sizes stay within 40 bytes, which spares the input and still reaches the 18 bytes that
    // the tag rule needs.
    return in.ConsumeIntegralInRange<size_t>(1, pick < 32 ? 4096 : 40);
}

void WriteContext(Call &call) {
    FuzzedDataProvider &in = call.in;
    uint16_t kind = ContextKind(in);
    uint16_t number = SessionReference(in);
    size_t size = ContextSize(in);
    Area buffer;
    MakeArea(in, size, &buffer);
    // Now and then a context beginning with the tag that disconnection
    // looks at.
    if (buffer.readable >= 18 && in.ConsumeIntegral<uint8_t>() < 64)
        std::memcpy(buffer.address, "KELBOR", 6);
    // The limit of 65535 keeps the stated length within 16 bits, so the cast loses nothing.
    uint16_t length = uint16_t(StatedLength(in, buffer, size, 65535));
    bool nullLength = in.ConsumeIntegral<uint8_t>() < 8;
    uint16_t rc = EcritContexte(kind, number, buffer.address, nullLength ? nullptr : &length);
    EndOfCall();
    const char *what = "EcritContexte";
    if (buffer.kind == AreaKind::kNull || nullLength) {
        Expect(rc == RC_BAD_ARGUMENT, what, rc, "a null pointer passes");
        return;
    }
    // Unlike in ReadContext, a length of 0 is refused, even with a valid buffer.
    if (length == 0 || !buffer.CanRead(length)) {
        Expect(rc == RC_BAD_LENGTH, what, rc, "an empty or unreadable context passes");
        return;
    }
    auto it = g_model.sessions.find(number);
    if (it == g_model.sessions.end()) {
        Expect(rc == RC_NO_SUCH_NUMBER, what, rc, "no such session");
        return;
    }
    // This call reports lack of memory as RC_FAILED, not RC_NO_RESOURCE. The model keeps the
    // earlier context, which must still be in place.
    if (call.starved && rc == RC_FAILED) return;  // no memory for the block
    std::vector<uint8_t> bytes(buffer.address, buffer.address + length);
    if (kind == 1) {
        // A session context needs no exclusivity, and it replaces the one stored before.
        Expect(rc == RC_OK, what, rc, "a session context is refused");
        it->second.context = bytes;
        it->second.contextKnown = true;
    } else if (kind == 2) {
        if (it->second.exclusivity == 0) {
            Expect(rc == RC_EXCLUSIVITY_MISMATCH, what, rc, "a LAD context without exclusivity");
            return;
        }
        // Holding an exclusivity does not guarantee success: the call may still answer with a
        // mismatch, and then the stored context must be unchanged.
        Expect(rc == RC_OK || rc == RC_EXCLUSIVITY_MISMATCH, what, rc, "a LAD context");
        // Stored under the LAD number, so sessions on the same LAD see one context, and it
        // outlives the session that wrote it.
        if (rc == RC_OK) g_model.ladContexts[it->second.name->lad] = LadContext{true, bytes};
    } else {
        // The kind is judged after the session number: an unknown kind with an unknown session
        // gives RC_NO_SUCH_NUMBER.
        Expect(rc == RC_BAD_ARGUMENT, what, rc, "an unknown kind passes");
    }
}

void ReadContext(Call &call) {
    FuzzedDataProvider &in = call.in;
    uint16_t kind = ContextKind(in);
    uint16_t number = SessionReference(in);
    size_t size = ContextSize(in);
    Area buffer;
    MakeArea(in, size, &buffer);
    uint16_t length = uint16_t(StatedLength(in, buffer, size, 65535));
    // The call replaces the length with the stored size, so the size of the buffer is kept for the
    // checks below.
    const uint16_t capacity = length;
    bool nullLength = in.ConsumeIntegral<uint8_t>() < 8;
    uint16_t rc = LitContexte(kind, number, buffer.address, nullLength ? nullptr : &length);
    EndOfCall();
    const char *what = "LitContexte";
    if (buffer.kind == AreaKind::kNull || nullLength) {
        Expect(rc == RC_BAD_ARGUMENT, what, rc, "a null pointer passes");
        return;
    }
    // A capacity of 0 passes for any buffer that is not null, so the stored size can be asked for
    // without room for the data.
    if (!buffer.CanRead(capacity)) {
        Expect(rc == RC_BAD_LENGTH, what, rc, "an unreadable buffer passes");
        return;
    }
    auto it = g_model.sessions.find(number);
    if (it == g_model.sessions.end()) {
        Expect(rc == RC_NO_SUCH_NUMBER, what, rc, "no such session");
        return;
    }
    const std::vector<uint8_t> *stored = nullptr;
    bool known = true;
    if (kind == 1) {
        stored = &it->second.context;
        known = it->second.contextKnown;
    } else if (kind == 2) {
        // A mismatch is also accepted from a session that does hold an exclusivity; the stored
        // bytes are then not compared.
        if (it->second.exclusivity == 0 || rc == RC_EXCLUSIVITY_MISMATCH) {
            Expect(rc == RC_EXCLUSIVITY_MISMATCH, what, rc, "a LAD context without exclusivity");
            return;
        }
        const LadContext &lad = g_model.ladContexts[it->second.name->lad];
        stored = &lad.bytes;
        known = lad.known;
    } else {
        Expect(rc == RC_BAD_ARGUMENT, what, rc, "an unknown kind passes");
        return;
    }
    if (!known) return;
    if (stored->empty()) {
        Expect(rc == RC_NO_DATA && length == capacity, what, rc, "a context where none is stored");
        return;
    }
    // The full stored size is reported even when the buffer is too small: 40 bytes stored and a
    // capacity of 10 give length 40 and RC_BAD_LENGTH.
    Expect(length == stored->size(), what, rc, "the wrong size");
    if (capacity < stored->size()) {
        Expect(rc == RC_BAD_LENGTH, what, rc, "a short buffer passes");
        return;
    }
    Expect(rc == RC_OK && std::memcmp(buffer.address, stored->data(), stored->size()) == 0, what,
           rc, "the wrong context");
}

// Tree 1 holds applications and their sessions; any other value is taken as the configuration
// tree, so Dump rules out unknown trees before asking.
bool IsRecordSize(uint16_t tree, uint16_t size) {
    if (tree == 1) return size == sizeof(ApplicationRecord) || size == sizeof(SessionRecord);
    return size == sizeof(ChannelRecord) || size == sizeof(PadRecord) ||
           size == sizeof(LadRecord) || size == sizeof(NameRecord);
}

void Dump(Call &call) {
    FuzzedDataProvider &in = call.in;
    uint8_t pick = in.ConsumeIntegral<uint8_t>();
    uint16_t tree = pick < 112 ? 1 : pick < 224 ? 2 : in.ConsumeIntegral<uint16_t>();
    uint16_t number = SessionReference(in);
    // Positions count from 1. The usual range includes the invalid 0 and goes past the end of a
    // small tree.
    uint16_t position = in.ConsumeIntegral<uint8_t>() < 224
                            ? in.ConsumeIntegralInRange<uint16_t>(0, 40)
                            : in.ConsumeIntegral<uint16_t>();
    size_t size = in.ConsumeIntegralInRange<size_t>(0, 120);
    Area buffer;
    MakeArea(in, size, &buffer);
    uint16_t length = uint16_t(StatedLength(in, buffer, size, 65535));
    const uint16_t capacity = length;
    uint8_t pointers = in.ConsumeIntegral<uint8_t>();
    // 0 to 7 make the index null and 8 to 15 the length, so the two are not null together.
    const bool nullIndex = pointers < 8, nullLength = pointers >= 8 && pointers < 16;
    const uint16_t asked = position;
    uint16_t rc = usDump(tree, number, nullIndex ? nullptr : &position,
                         nullLength ? nullptr : &length, buffer.address);
    EndOfCall();
    const char *what = "usDump";
    // Accepted before the argument checks, so lack of memory may be reported whatever the other
    // arguments are.
    if (call.starved && rc == RC_NO_RESOURCE) return;
    if (nullIndex || buffer.kind == AreaKind::kNull || asked == 0 || nullLength) {
        Expect(rc == RC_BAD_ARGUMENT, what, rc, "a null pointer or position 0 passes");
        return;
    }
    if (!buffer.CanRead(capacity)) {
        Expect(rc == RC_BAD_LENGTH, what, rc, "an unreadable buffer passes");
        return;
    }
    if (g_model.sessions.count(number) == 0) {
        Expect(rc == RC_NO_SUCH_NUMBER, what, rc, "no such session");
        return;
    }
    if (tree != 1 && tree != 2) {
        Expect(rc == RC_BAD_ARGUMENT, what, rc, "an unknown tree passes");
        return;
    }
    if (rc == RC_NO_DATA) {
        // Past the end the position stays as it was and the length becomes 0.
        Expect(length == 0 && position == asked, what, rc, "past the end");
        return;
    }
    Expect(rc == RC_OK || rc == RC_BAD_LENGTH, what, rc, "unexpected code");
    // The length is the record's own size in both cases; RC_BAD_LENGTH has to mean exactly that it
    // exceeds the buffer.
    Expect(IsRecordSize(tree, length) && (rc == RC_OK) == (length <= capacity), what, rc,
           "the record length");
    // 0 marks the last record. Otherwise the position moves on by one: after 5 comes 6, or 0 if
    // record 5 was the last.
    Expect(position == 0 || position == uint16_t(asked + 1), what, rc, "the next position");
}

void Version(Call &call) {
    FuzzedDataProvider &in = call.in;
    Area version;
    MakeArea(in, 4, &version);
    uint16_t count = in.ConsumeIntegral<uint8_t>() < 224 ? in.ConsumeIntegralInRange<uint16_t>(0, 3)
                                                         : in.ConsumeIntegral<uint16_t>();
    const uint16_t asked = count;
    Area table;
    // Eight bytes for each entry. The table is zeroed but not filled from the input, as a count of
    // 65535 would ask for 524280 bytes.
    MakeArea(in, size_t(count) * 8, &table, 1, false);
    bool nullCount = in.ConsumeIntegral<uint8_t>() < 8;
    uint16_t rc = LireVersion(version.address, nullCount ? nullptr : &count, table.address);
    EndOfCall();
    const char *what = "LireVersion";
    if (version.kind == AreaKind::kNull || table.kind == AreaKind::kNull || nullCount ||
        !version.CanRead(4) || !table.CanRead(size_t(asked) * 8)) {
        Expect(rc == RC_BAD_ARGUMENT, what, rc, "a null or unreadable area passes");
        return;
    }
    // Checked before the table's size is considered: the version text is expected even when the
    // table is too short. It is four characters, with no terminator compared.
    Expect(std::memcmp(version.address, "0345", 4) == 0, what, rc, "the library version");
    // One protocol library is loaded: one entry.
    if (asked < 1) {
        Expect(rc == RC_BAD_LENGTH && count == asked, what, rc, "a short table passes");
        return;
    }
    // The count becomes the number of entries written: room for 3 still comes back as 1.
    Expect(rc == RC_OK && count == 1, what, rc, "the version table");
}

void OpenMany(Call &call) {
    FuzzedDataProvider &in = call.in;
    // Now and then every session number, else a few sessions.
    int sessions = in.ConsumeIntegral<uint8_t>() < 32 ? 255 : in.ConsumeIntegralInRange<int>(1, 40);
    // Limited to the names on channels that can be connected, indexes 0 to 7 of kNames.
    const Name &name = kNames[in.ConsumeIntegralInRange<size_t>(0, 7)];
    for (int i = 0; i < sessions; ++i) {
        // A different application for each session, since one application may have a single
        // session on a LAD. "MANY254" is well within the 16 characters allowed.
        char application[17];
        std::snprintf(application, sizeof application, "MANY%03d", i);
        // If sessions were open already, a run of 255 goes past the limit, and Open then expects
        // RC_NO_RESOURCE for the surplus. A pending allocation failure concerns the first of these
        // calls, as EndOfCall turns it off.
        Open(call, application, name.text, false);
    }
}

// ------------------------------------------------------ checks and cleanup
struct ConfigView {
    // The pointers lead into the live tree, so a view is used while the gate is held.
    std::map<uint8_t, const LadRecord *> lads;    // by LAD number
    std::vector<const ChannelRecord *> channels;  // by channel number - 1
    std::set<uint16_t> marks;
};

// Collects the distinct exclusivity numbers found on channels, PADs and LADs. The caller must hold
// the gate.
ConfigView ViewConfig() {
    ConfigView view;
    view.channels.assign(kChannels, nullptr);
    for (TreeNode *c = ConfigTree.root; c != nullptr; c = c->sibling) {
        const ChannelRecord *channel = static_cast<ChannelRecord *>(c->record);
        // Index is kept as text, "1" to "5", and becomes the position 0 to 4.
        view.channels[std::atoi(channel->Index) - 1] = channel;
        view.marks.insert(uint16_t(channel->exclusivity));
        for (TreeNode *p = c->firstChild; p != nullptr; p = p->sibling) {
            view.marks.insert(uint16_t(static_cast<PadRecord *>(p->record)->exclusivity));
            for (TreeNode *l = p->firstChild; l != nullptr; l = l->sibling) {
                const LadRecord *lad = static_cast<LadRecord *>(l->record);
                view.lads[lad->LAD] = lad;
                view.marks.insert(uint16_t(lad->exclusivity));
            }
        }
    }
    // 0 stands for a resource without a mark.
    view.marks.erase(0);
    return view;
}

std::vector<uint8_t> BlockBytes(uint64_t handle, uint16_t size) {
    const uint8_t *area = static_cast<const uint8_t *>(platform::LockMovable(handle));
    // The bytes are copied while the block is locked; the address is not used after the unlock.
    std::vector<uint8_t> bytes(area, area + size);
    platform::UnlockMovable(handle);
    return bytes;
}

// Both trees against the model.
void CheckTrees() {
    platform::GateAcquire();
    ConfigView config = ViewConfig();
    size_t sessions = 0;
    std::set<uint16_t> sessionMarks;
    for (TreeNode *a = SessionTree.root; a != nullptr; a = a->sibling) {
        const ApplicationRecord *application = static_cast<ApplicationRecord *>(a->record);
        // An application has to disappear from the tree together with its last session.
        Expect(a->firstChild != nullptr, "trees", 0, "an application without session");
        // True at once for an application without exclusivity; otherwise one of its sessions must
        // carry the same number.
        bool applicationMarkHeld = application->exclusivity == 0;
        for (TreeNode *s = a->firstChild; s != nullptr; s = s->sibling) {
            const SessionRecord *record = static_cast<SessionRecord *>(s->record);
            ++sessions;
            auto it = g_model.sessions.find(record->sessionNumber);
            Expect(it != g_model.sessions.end(), "trees", record->sessionNumber,
                   "a session the model lacks");
            const Session &model = it->second;
            Expect(model.application == application->name && model.resource == record->resourceName,
                   "trees", record->sessionNumber, "a session's names");
            // A session without exclusivity may sit beside one that has it, so the application's
            // number is compared only when the session's own is not 0.
            Expect(record->exclusivity == model.exclusivity &&
                       (model.exclusivity == 0 || application->exclusivity == model.exclusivity),
                   "trees", record->sessionNumber, "a session's exclusivity");
            if (model.contextKnown) {
                Expect(record->contextSize == model.context.size() &&
                           (record->context != 0) == !model.context.empty(),
                       "trees", record->sessionNumber, "a session's context");
                if (record->context != 0)
                    Expect(BlockBytes(record->context, record->contextSize) == model.context,
                           "trees", record->sessionNumber, "a session's context bytes");
            }
            if (record->exclusivity != 0) sessionMarks.insert(uint16_t(record->exclusivity));
            if (record->exclusivity == application->exclusivity) applicationMarkHeld = true;
        }
        Expect(applicationMarkHeld, "trees", application->exclusivity,
               "an application's exclusivity without its session");
    }
    // The loop above finds sessions that the model lacks; the count finds those missing from the
    // tree.
    Expect(sessions == g_model.sessions.size(), "trees", 0, "the number of sessions");
    for (size_t c = 0; c < kChannels; ++c) {
        Expect(config.channels[c] != nullptr &&
                   config.channels[c]->sessionCount == g_model.SessionsOnChannel(int(c + 1)),
               "trees", uint16_t(c + 1), "a channel's session count");
    }
    for (const auto &entry : config.lads) {
        const LadRecord *lad = entry.second;
        Expect(lad->exchangeState <= 1, "trees", lad->LAD, "a LAD's exchange state");
        const LadContext &model = g_model.ladContexts[lad->LAD];
        if (!model.known) continue;
        Expect(
            lad->contextSize == model.bytes.size() && (lad->context != 0) == !model.bytes.empty(),
            "trees", lad->LAD, "a LAD's context");
        if (lad->context != 0)
            Expect(BlockBytes(lad->context, lad->contextSize) == model.bytes, "trees", lad->LAD,
                   "a LAD's context bytes");
    }
    // Sessions holding 3 and 5 require the marks to be exactly 3 and 5. A mark left after a
    // release, or a holder with no marked resource, makes the sets differ.
    if (!g_model.staleMarksPossible) {
        // Every resource mark has its holders and every holder its resource.
        Expect(config.marks == sessionMarks, "trees", 0, "resource marks and holders differ");
    }
    platform::GateRelease();
}

// Raw records of one tree in walk order, read directly.
void RawRecords(const TreeNode *node, std::vector<std::vector<uint8_t>> *records) {
    for (; node != nullptr; node = node->sibling) {
        const uint8_t *bytes = static_cast<const uint8_t *>(node->record);
        // A node comes first, then its children, then its next sibling. usDump must number the
        // records in this same order for the comparison to hold.
        records->emplace_back(bytes, bytes + RecordSizeOfType(node->type));
        RawRecords(node->firstChild, records);
    }
}

// A whole usDump walk of both trees gives the records as they are.
void CheckDumpWalk() {
    // usDump needs the number of an open session; without one there is nothing to call it with.
    if (g_model.sessions.empty()) return;
    const uint16_t session = g_model.sessions.begin()->first;
    // Each call counts from the start of the tree: a walk of a large session
    // tree costs more than the rest of the input.
    const uint16_t first = g_model.sessions.size() > 40 ? 2 : 1;
    for (uint16_t tree = first; tree <= 2; ++tree) {
        platform::GateAcquire();
        std::vector<std::vector<uint8_t>> direct;
        RawRecords(tree == 1 ? SessionTree.root : ConfigTree.root, &direct);
        platform::GateRelease();
        std::vector<std::vector<uint8_t>> dumped;
        uint16_t position = 1;
        // The walk ends when usDump gives position 0. The bound on the number of records stops a
        // walk that does not end after one record too many, and the comparison then fails.
        do {
            // Must be at least as large as the largest record, as the walk accepts no code but
            // RC_OK.
            uint8_t buffer[128];
            uint16_t length = sizeof buffer;
            uint16_t rc = usDump(tree, session, &position, &length, buffer);
            Expect(rc == RC_OK, "usDump", rc, "a walk of the whole tree");
            dumped.emplace_back(buffer, buffer + length);
        } while (position != 0 && dumped.size() <= direct.size());
        Expect(dumped == direct, "usDump", tree, "the walk differs from the tree");
    }
}

// Closes every session through the exported calls, then clears what the
// configuration tree keeps from one input to the next.
void CloseEverything() {
    // A copy of the numbers, taken before anything is released, so the loops below do not depend
    // on the model.
    std::vector<std::pair<uint16_t, uint16_t>> open;
    for (const auto &s : g_model.sessions) open.emplace_back(s.first, s.second.exclusivity);
    // Exclusivities go first, because FermerSession refuses a session that holds one. Where two
    // sessions share a number, the first release frees both and the second call gets
    // RC_NO_SUCH_NUMBER.
    for (const auto &s : open) {
        if (s.second != 0) {
            uint16_t rc = FinExclusivite(s.second);
            Expect(rc == RC_OK || rc == kRefusedRelease || rc == RC_NO_SUCH_NUMBER,
                   "FinExclusivite", rc, "release at the end");
        }
    }
    for (const auto &s : open) {
        uint16_t held = 0xFFFF;
        uint16_t rc = FermerSession(s.first, &held);
        Expect((rc == RC_OK || rc == kRefusedDisconnect) && held == 0, "FermerSession", rc,
               "close at the end");
    }
    // Also forgets the LAD contexts and the possible stale marks, so the tree has to be cleared to
    // match before the next input.
    g_model = Model{};
    platform::GateAcquire();
    Expect(SessionTree.root == nullptr, "cleanup", 0, "sessions left");
    for (TreeNode *c = ConfigTree.root; c != nullptr; c = c->sibling) {
        ChannelRecord *channel = static_cast<ChannelRecord *>(c->record);
        Expect(channel->sessionCount == 0, "cleanup", 0, "a channel still counts sessions");
        channel->exclusivity = 0;
        for (TreeNode *p = c->firstChild; p != nullptr; p = p->sibling) {
            static_cast<PadRecord *>(p->record)->exclusivity = 0;
            for (TreeNode *l = p->firstChild; l != nullptr; l = l->sibling) {
                LadRecord *lad = static_cast<LadRecord *>(l->record);
                lad->exclusivity = 0;
                // The block is released before its handle is set to 0; keeping the handle would
                // leave the next input with a context that no longer exists.
                if (lad->context != 0) platform::ReleaseMovable(lad->context);
                lad->context = 0;
                lad->contextSize = 0;
                lad->exchangeState = 0;
            }
        }
    }
    platform::GateRelease();
}

fs::path g_root;

void RemoveInstallation() {
    std::error_code ignored;
    // The path is empty until initialisation has chosen it. Errors are ignored, since the process
    // is ending.
    if (!g_root.empty()) fs::remove_all(g_root, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char directory[1024];
    platform::ExecutableDirectory(directory, sizeof directory);
    // The process number keeps fuzzing processes that run side by side out of each other's files.
    g_root = fs::temp_directory_path() / ("ormix-api-fuzz-" + std::to_string(getpid()));
    fs::path profile = g_root / "profile" / "corvalinden" / "ormix";
    fs::path programs = g_root / "programs" / "corvalinden" / "ormix";
    std::error_code error;
    fs::create_directories(profile, error);
    fs::create_directories(programs, error);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // InitOrmix runs.
    std::ofstream(profile / "ormix.ini") << Ini();
    // The library is expected beside the fuzzer's executable, and its file name must match NomLib
    // in Ini().
    fs::copy_file(fs::path(directory) / "ormixsim_fuzz.so", programs / "ormixsim_fuzz.so",
                  fs::copy_options::overwrite_existing, error);
    if (error) {
        std::fprintf(stderr, "api_fuzz: cannot install the simulated library: %s\n",
                     error.message().c_str());
        std::abort();
    }
    // Registered after g_root was constructed, so the handler runs before g_root is destroyed.
    std::atexit(RemoveInstallation);
    // The variables point to the temporary installation and have to be set before OnProcessAttach
    // and InitOrmix.
    platform::SetEnvironmentValue("ALLUSERSPROFILE", (g_root / "profile").c_str());
    platform::SetEnvironmentValue("PROGRAMW6432", (g_root / "programs").c_str());
    platform::SetEnvironmentValue("HOMEDRIVE", g_root.c_str());
    platform::UnsetEnvironmentValue("ORMIX_SIM_LOG");
    OnProcessAttach();
    uint16_t propagErr = 0xFFFF;
    uint16_t rc = InitOrmix(0, 0, &propagErr);
    if (rc != RC_OK) Fail("InitOrmix", rc, "the installation does not initialise");

    g_pageSize = ormix::sandbox::PageSize();
    // Taken by reference, so that the mapped address is stored in g_pages itself.
    for (uint8_t *&pages : g_pages) {
        pages = static_cast<uint8_t *>(ormix::sandbox::MapPages(2));
        if (pages == nullptr || !ormix::sandbox::MakePageUnreadable(pages + g_pageSize))
            std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    bool openedMany = false;  // filling every number is slow: once per input
    // Input may run out in the middle of a call. FuzzedDataProvider then returns the lowest value
    // of each range, so the remaining choices become 0, which often means a null pointer.
    for (size_t calls = 0; calls < kMaxCalls && in.remaining_bytes() > 0; ++calls) {
        // The top bit asks for a failing allocation and the other seven select the call: 0x85 is a
        // starved Exchange, as 5 % 11 = 5.
        uint8_t op = in.ConsumeIntegral<uint8_t>();
        Call call{in, (op & 0x80) != 0};
        if (call.starved) platform::FailAllocationAfter(in.ConsumeIntegralInRange<uint32_t>(1, 4));
        switch ((op & 0x7F) % 11) {
            // Opening has two of the eleven cases, as most other calls need an open session to get
            // past their first checks.
            case 0:
            case 1: {
                // Read in a statement of its own: the order in which function arguments are
                // evaluated is not fixed, and the same input must always decode to the same names.
                std::string application = ApplicationName(in);
                Open(call, application, ResourceName(in), true);
                break;
            }
            case 2: Close(call); break;
            case 3: Begin(call); break;
            case 4: End(call); break;
            case 5: Exchange(call); break;
            case 6: WriteContext(call); break;
            case 7: ReadContext(call); break;
            case 8: Dump(call); break;
            case 9: Version(call); break;
            default:
                if (!openedMany) OpenMany(call);
                openedMany = true;
                break;
        }
        // Needed when no exported call took place, as with a second OpenMany; a failure still
        // pending would otherwise strike in a later call or in the checks.
        platform::FailAllocationAfter(0);
    }
    // The order is fixed: both checks need the model and the open sessions, which CloseEverything
    // removes.
    CheckTrees();
    CheckDumpWalk();
    CloseEverything();
    return 0;
}
