// Fuzz target for the resource list of an exclusivity request. The input,
// up to its first NUL, is the list.
// - CheckExclusivityList is compared with a plain model of the list rules
//   written here; the items it reads (ReadExclusivityItems,
//   GetExclusivityItem) with the model's items; the list text must stay as
//   it was; with no memory the check answers 0x0002.
// - The whole DebutExclusivite path then runs on small hand-built trees with
//   a fake protocol library: the code it gives must follow from the check;
//   on success every listed session carries the new number and
//   FinExclusivite releases it; after each input both trees are marked
//   exactly as before it (one exclusivity held from the start).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "api/exclusivity_list.h"
#include "core/library_state.h"
#include "ormix.h"
#include "platform/platform.h"
#include "protocol/loading.h"
#include "test_platform.h"
#include "tree/building.h"
#include "tree/lookups.h"
#include "tree/records.h"
#include "tree/tree.h"

using namespace ormix;

namespace {

constexpr uint16_t kProtocol = 5;
constexpr uint8_t kRefusingPad = 9;       // the fake library refuses exclusivity there with 4
constexpr uint16_t kHeldFromStart = 200;  // session 6, its application and LAD L25

[[noreturn]] void Fail(const char *what, const std::string &list) {
    std::fprintf(stderr, "exclusivity_fuzz: %s (list of %zu bytes)\n", what, list.size());
    std::abort();
}

// ------------------------------------------------------------ the model
struct ModelItem {
    uint16_t number;
    bool numberStartsWithZero;
    bool hasColon;
    uint16_t level;
};

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal with leading blanks and a sign, up to the first non-digit,
// kept to 16 bits.
uint16_t Convert(const std::string &text) {
    size_t i = 0;
    while (i < text.size() && Blank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = (value * 10u + uint32_t(text[i] - '0')) & 0xFFFFu;
    return uint16_t(negative ? (0x10000u - value) & 0xFFFFu : value);
}

std::vector<ModelItem> ModelItems(const std::string &list) {
    std::vector<ModelItem> items;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string piece = list.substr(start, comma - start);
        start = comma + 1;
        if (piece.empty()) continue;
        size_t colon = piece.find(':');
        ModelItem item;
        item.number = Convert(piece.substr(0, colon));
        item.numberStartsWithZero = piece[0] == '0';
        item.hasColon = colon != std::string::npos;
        item.level = item.hasColon ? Convert(piece.substr(colon + 1)) : 0;
        items.push_back(item);
    }
    return items;
}

uint16_t ModelCheck(const std::vector<ModelItem> &items) {
    std::set<uint16_t> seen;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i >= kMaxExclusivityItems) return RC_BAD_ARGUMENT;
        const ModelItem &item = items[i];
        if (item.number == 0)
            return item.numberStartsWithZero ? RC_NO_SUCH_NUMBER : RC_BAD_ARGUMENT;
        if (!seen.insert(item.number).second) return RC_BAD_ARGUMENT;
        if (!item.hasColon || item.level < 1 || item.level > 3) return RC_BAD_ARGUMENT;
    }
    return RC_OK;
}

// ------------------------------------------------- trees and fake library
uint16_t FakeSet(uint8_t, uint8_t, uint8_t pad) {
    return pad == kRefusingPad ? 4 : 0;
}
uint16_t FakeRelease(uint8_t, uint8_t, uint8_t) {
    return 0;
}

// Channel "1": PAD 1 (LAD 1 "L11", LAD 2 "L12"), PAD 0 (LAD 3 "L03"),
// PAD 9 (LAD 4 "L94"); channel "2": PAD 2 (LAD 5 "L25").
// Sessions: A 1 on L11, 2 on L03; B 3 on L12, 4 on L25; C 5 on L94;
// D 6 on L25 holding 200 on its LAD; E 7 on L11.
void BuildTrees() {
    ResetLibraryState();
    ReinitPending = false;  // stands for a finished initialisation
    ResetProtocolTables();
    ProtocolTable[kProtocol].library = &ProtocolTable[kProtocol];
    ProtocolTable[kProtocol].initialised = 1;
    ProtocolTable[kProtocol].ProSetExclusivity = FakeSet;
    ProtocolTable[kProtocol].ProReleaseExclusivity = FakeRelease;
    const char *indexes[] = {"2", "1"};
    for (const char *index : indexes) {
        ChannelRecord channel = {};
        channel.Tcanal = 1;
        std::strcpy(channel.Index, index);
        channel.Protocole = kProtocol;
        if (AddChannel(&channel) != Build::kDone) std::abort();
    }
    struct Lad {
        const char *index;
        uint8_t pad, lad;
        const char *name;
    };
    const Lad lads[] = {{"1", 1, 1, "L11"},
                        {"1", 1, 2, "L12"},
                        {"1", 0, 3, "L03"},
                        {"1", kRefusingPad, 4, "L94"},
                        {"2", 2, 5, "L25"}};
    for (const Lad &lad : lads) {
        if (AddName(1, lad.index, lad.pad, lad.lad, lad.name, 0) != Build::kDone) std::abort();
    }
    struct Session {
        const char *application, *resource;
        uint16_t number;
    };
    const Session sessions[] = {{"A", "L11", 1}, {"A", "L03", 2}, {"B", "L12", 3}, {"B", "L25", 4},
                                {"C", "L94", 5}, {"D", "L25", 6}, {"E", "L11", 7}};
    for (const Session &session : sessions) {
        if (AddSession(session.application, session.resource, session.number) != Build::kDone)
            std::abort();
    }
    if (FindSessionByNumber(6) != Lookup::kFound ||
        SetSessionExclusivity(kHeldFromStart) != Access::kDone ||
        SetApplicationExclusivity(kHeldFromStart) != Access::kDone ||
        FindName("L25") != Lookup::kFound || SetLadExclusivity(kHeldFromStart) != Access::kDone)
        std::abort();
}

// Every exclusivity mark of both trees in walk order.
void CollectMarks(const TreeNode *node, std::vector<uint16_t> *marks) {
    for (; node != nullptr; node = node->sibling) {
        switch (node->type) {
            case NODE_APPLICATION:
                marks->push_back(
                    uint16_t(static_cast<ApplicationRecord *>(node->record)->exclusivity));
                break;
            case NODE_SESSION:
                marks->push_back(uint16_t(static_cast<SessionRecord *>(node->record)->exclusivity));
                break;
            case NODE_CHANNEL:
                marks->push_back(uint16_t(static_cast<ChannelRecord *>(node->record)->exclusivity));
                break;
            case NODE_PAD:
                marks->push_back(uint16_t(static_cast<PadRecord *>(node->record)->exclusivity));
                break;
            case NODE_LAD:
                marks->push_back(uint16_t(static_cast<LadRecord *>(node->record)->exclusivity));
                break;
            default: break;
        }
        CollectMarks(node->firstChild, marks);
    }
}

std::vector<uint16_t> Marks() {
    std::vector<uint16_t> marks;
    CollectMarks(SessionTree.root, &marks);
    CollectMarks(ConfigTree.root, &marks);
    return marks;
}

uint16_t SessionExclusivity(uint16_t number) {
    uint16_t value = 0;
    if (FindSessionByNumber(number) != Lookup::kFound ||
        GetSessionExclusivity(&value) != Access::kDone)
        return 0;
    return value;
}

void CheckItems(const char *text, const std::string &list, const std::vector<ModelItem> &model) {
    const uint16_t capacity = kMaxExclusivityItems;
    std::vector<ExclusivityItem> items(capacity);
    uint16_t count = ReadExclusivityItems(text, items.data(), capacity);
    if (count != (model.size() < capacity ? model.size() : capacity)) Fail("item count", list);
    for (uint16_t i = 0; i < count; ++i) {
        if (items[i].sessionNumber != model[i].number || items[i].level != model[i].level)
            Fail("item read differs from the model", list);
    }
    // The n-th item on its own: first, last, one past the last.
    const uint32_t probes[] = {1, count, uint32_t(model.size()), uint32_t(model.size()) + 1};
    for (uint32_t n : probes) {
        ExclusivityItem item = {0xFFFF, 0xFFFF};
        uint16_t found = GetExclusivityItem(text, n, &item);
        bool exists = n >= 1 && n <= model.size();
        if ((found == 0) != exists) Fail("GetExclusivityItem finds the wrong items", list);
        if (exists &&
            (item.sessionNumber != model[n - 1].number || item.level != model[n - 1].level))
            Fail("GetExclusivityItem differs from the model", list);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    BuildTrees();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The list as a caller hands it: its exact bytes and a terminator, in a
    // block of that size so that any read past it is seen.
    const std::string list(reinterpret_cast<const char *>(data),
                           strnlen(reinterpret_cast<const char *>(data), size));
    char *text = static_cast<char *>(std::malloc(list.size() + 1));
    std::memcpy(text, list.c_str(), list.size() + 1);

    static const std::vector<uint16_t> before = Marks();
    const std::vector<ModelItem> model = ModelItems(list);
    const uint16_t expected = ModelCheck(model);
    const uint16_t checked = CheckExclusivityList(text);
    if (checked != expected) {
        std::fprintf(stderr, "check 0x%04X, model 0x%04X\n", checked, expected);
        Fail("check differs from the model", list);
    }
    CheckItems(text, list, model);
    platform::FailAllocationAfter(1);
    if (CheckExclusivityList(text) != RC_NO_RESOURCE) Fail("no 0x0002 without memory", list);
    platform::FailAllocationAfter(0);

    char *application = static_cast<char *>(std::malloc(kApplicationNameSize));
    char *resource = static_cast<char *>(std::malloc(kLadNameSize));
    std::memset(application, 'x', kApplicationNameSize);
    std::memset(resource, 'x', kLadNameSize);
    uint16_t number = 0;
    uint16_t result = DebutExclusivite(text, application, resource, &number);
    if (expected != RC_OK && result != expected) Fail("a refused list gives another code", list);
    if (expected == RC_OK && model.empty() && result != RC_BAD_ARGUMENT)
        Fail("an empty list passes", list);
    // A holder text that was written is terminated inside its buffer (the
    // fixture's names do not start with 'x').
    if ((application[0] != 'x' &&
         strnlen(application, kApplicationNameSize) == kApplicationNameSize) ||
        (resource[0] != 'x' && strnlen(resource, kLadNameSize) == kLadNameSize))
        Fail("holder text without terminator", list);
    if (result == RC_OK) {
        if (number == 0 || number == kHeldFromStart) Fail("bad exclusivity number", list);
        for (const ModelItem &item : model) {
            if (SessionExclusivity(item.number) != number)
                Fail("a listed session is not marked", list);
        }
        if (FinExclusivite(number) != RC_OK) Fail("the new exclusivity does not release", list);
    } else if (result != RC_NO_SUCH_NUMBER && result != RC_BAD_ARGUMENT &&
               result != RC_EXCLUSIVITY_CONFLICT && result != RC_EXCLUSIVITY_MISMATCH) {
        std::fprintf(stderr, "DebutExclusivite 0x%04X\n", result);
        Fail("unexpected code", list);
    }
    if (Marks() != before) Fail("marks left behind", list);
    if (std::memcmp(text, list.c_str(), list.size() + 1) != 0) Fail("the list text changed", list);

    std::free(application);
    std::free(resource);
    std::free(text);
    return 0;
}
