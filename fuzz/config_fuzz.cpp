// Fuzz target for the configuration loading: the input is ormix.ini. Each
// input is loaded as an initialisation loads it (ReadDirExe, then
// LoadChannelConfig, inside one INI batch), and the tree is checked:
// - its shape: channels hold PADs, PADs hold LADs, LADs hold names;
// - every record as loading writes it: a channel with a type, a terminated
//   non-empty Index zero-filled to 40 bytes, a protocol of 0 to 99; names of
//   1 to 8 characters; every other field and every unnamed area zero;
// - on success, every channel, PAD and LAD has at least one child.
// Small inputs are loaded a second time without the batch (each read parses
// the file again): code, DirExe, PropagErrABMAT and tree must be the same.
// Then the load is repeated with one allocation failing, chosen from the
// input: the code is the clean one, 0x0002 or 0x8003, the tree keeps its
// shape and nothing leaks. The tree is freed after each load.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/channel_config.h"
#include "config/ini_read.h"
#include "core/library_state.h"
#include "ormix.h"
#include "platform/platform.h"
#include "test_platform.h"
#include "tree/records.h"
#include "tree/tree.h"

using namespace ormix;

namespace {

constexpr size_t kStreamingLimit = 8192;

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "config_fuzz: %s\n", what);
    std::abort();
}

bool AllZero(const void *bytes, size_t size) {
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    for (size_t i = 0; i < size; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// Length of a text in a fixed field; Fail when it has no terminator.
size_t FieldText(const char *field, size_t size, const char *what) {
    size_t length = strnlen(field, size);
    if (length == size) Fail(what);
    return length;
}

void CheckName(const NameRecord &name) {
    size_t length = FieldText(name.name, sizeof name.name, "name without terminator");
    if (length < 1 || length > 8) Fail("name of a bad length");
    if (name.aliasIndex > 255) Fail("alias index above 255");
}

void CheckLad(const LadRecord &lad) {
    if (lad.exclusivity != 0 || lad.context != 0 || lad.contextSize != 0 ||
        lad.exchangeState != 0 || !AllZero(lad.reserved, sizeof lad.reserved))
        Fail("LAD record not clean");
}

void CheckPad(const PadRecord &pad) {
    if (pad.exclusivity != 0 || !AllZero(pad.reserved, sizeof pad.reserved))
        Fail("PAD record not clean");
}

void CheckChannel(const ChannelRecord &channel) {
    if (channel.Tcanal == 0) Fail("channel of type 0");
    size_t length = FieldText(channel.Index, sizeof channel.Index, "Index without terminator");
    if (length == 0) Fail("empty Index");
    if (!AllZero(channel.Index + length, sizeof channel.Index - length))
        Fail("Index not zero-filled");
    if (channel.Protocole > 99) Fail("protocol above 99");
    if (channel.exclusivity != 0 || channel.unavailable != 0 || channel.sessionCount != 0 ||
        channel.characteristicsLength != 0 ||
        !AllZero(channel.characteristics, sizeof channel.characteristics) ||
        !AllZero(channel.reserved, sizeof channel.reserved))
        Fail("channel record not clean");
}

uint16_t RecordSize(uint16_t type) {
    switch (type) {
        case NODE_CHANNEL: return sizeof(ChannelRecord);
        case NODE_PAD: return sizeof(PadRecord);
        case NODE_LAD: return sizeof(LadRecord);
        case NODE_NAME: return sizeof(NameRecord);
        default: return 0;
    }
}

// Checks a chain of `type` and everything below it, appending each record
// in walk order to `image`. A successful load leaves no PAD without LAD,
// no LAD without name.
void Walk(const TreeNode *node, uint16_t type, bool complete, std::string *image) {
    for (; node != nullptr; node = node->sibling) {
        if (node->type != type || node->record == nullptr) Fail("node of the wrong type");
        image->push_back(static_cast<char>(type));
        image->append(static_cast<const char *>(node->record), RecordSize(type));
        switch (type) {
            case NODE_CHANNEL:
                CheckChannel(*static_cast<const ChannelRecord *>(node->record));
                break;
            case NODE_PAD: CheckPad(*static_cast<const PadRecord *>(node->record)); break;
            case NODE_LAD: CheckLad(*static_cast<const LadRecord *>(node->record)); break;
            default: CheckName(*static_cast<const NameRecord *>(node->record)); break;
        }
        if (type == NODE_NAME) {
            if (node->firstChild != nullptr) Fail("a name with children");
            continue;
        }
        if (complete && node->firstChild == nullptr) Fail("a node without children after success");
        Walk(node->firstChild, static_cast<uint16_t>(type + 1), complete, image);
    }
}

struct Outcome {
    uint16_t code;
    std::string dirExe;
    uint16_t propagErr;
    std::string tree;
};

Outcome Load(const char *path, bool batch) {
    ResetLibraryState();
    std::snprintf(IniFilePath, sizeof IniFilePath, "%s", path);
    if (batch) platform::IniBeginBatch(IniFilePath);
    uint16_t code = ReadDirExe();
    if (code == RC_OK) code = LoadChannelConfig();
    if (batch) platform::IniEndBatch();
    if (strnlen(LastIniSection(), kIniNameCapacity) == kIniNameCapacity ||
        strnlen(LastIniKey(), kIniNameCapacity) == kIniNameCapacity)
        Fail("last section or key without terminator");
    Outcome outcome{code, std::string(DirExe, FieldText(DirExe, sizeof DirExe, "DirExe")),
                    PropagErrABMAT, std::string()};
    Walk(ConfigTree.root, NODE_CHANNEL, code == RC_OK, &outcome.tree);
    if (code == RC_OK && (ConfigTree.root == nullptr || PropagErrABMAT > 1))
        Fail("success without a channel or with a rejected flag");
    FreeConfigTree();
    if (ConfigTree.root != nullptr) Fail("tree not empty after freeing");
    return outcome;
}

uint32_t Hash(const uint8_t *data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = [] {
        char text[64];
        std::snprintf(text, sizeof text, "/tmp/ormix-config-fuzz-%ld.ini",
                      static_cast<long>(getpid()));
        return std::string(text);
    }();
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);

    platform::FailAllocationAfter(0);
    const Outcome clean = Load(path.c_str(), true);
    const uint32_t allocations = platform::AllocationsAttempted();

    if (size <= kStreamingLimit) {
        const Outcome streamed = Load(path.c_str(), false);
        if (streamed.code != clean.code || streamed.dirExe != clean.dirExe ||
            streamed.propagErr != clean.propagErr || streamed.tree != clean.tree) {
            std::fprintf(stderr, "batch 0x%04X, streamed 0x%04X\n", clean.code, streamed.code);
            Fail("streamed load differs from the batch load");
        }
    }

    if (allocations > 0) {
        platform::FailAllocationAfter(1 + Hash(data, size) % allocations);
        const Outcome starved = Load(path.c_str(), true);
        platform::FailAllocationAfter(0);
        if (starved.code != clean.code && starved.code != RC_NO_RESOURCE &&
            starved.code != RC_BAD_COUNT) {
            std::fprintf(stderr, "clean 0x%04X, with a failed allocation 0x%04X\n", clean.code,
                         starved.code);
            Fail("unexpected code when memory runs out");
        }
    }
    return 0;
}
