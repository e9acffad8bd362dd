// The trace directory and the configuration tree, both read from the INI
// file. Loading stops at the first error and keeps what was built until
// then: earlier channels, and the current one as far as it got.
#include "config/channel_config.h"

#include <cstdio>
#include <cstring>

#include "config/ini_read.h"
#include "core/library_state.h"
#include "core/work_buffers.h"
#include "ormix.h"
#include "platform/platform.h"
#include "tree/building.h"
#include "tree/records.h"
#include "tree/tree.h"

namespace ormix {

namespace {

constexpr uint32_t kWorkTextSize = 255;
constexpr uint32_t kLadNameBufferSize = 10;  // reads at most 9 characters
constexpr uint32_t kAliasBufferSize = 20;    // reads at most 19 characters
constexpr size_t kLongestName = 8;
constexpr int32_t kLargestNumber = 255;
constexpr uint16_t kLargestProtocol = 99;

// Defaults chosen outside the valid ranges, so that a missing key reads as
// an invalid value.
constexpr int32_t kNoChannelCount = 1000;
constexpr int32_t kNoCount = 256;
constexpr uint16_t kNoProtocol = 65535;

// Results of the tree-building operations.
constexpr uint16_t kBuildNoMemory = 1;
constexpr uint16_t kBuildNoParent = 2;

struct WorkBuffers {
    ChannelRecord *channel;
    char *section;
    char *key;
    char *value;
};

void ReleaseAll(WorkBuffers *work) {
    void *blocks[] = {work->channel, work->section, work->key, work->value};
    for (void *block : blocks) {
        if (block != nullptr) platform::Release(block);
    }
    *work = WorkBuffers{};
}

bool NameLengthValid(const char *name) {
    size_t length = std::strlen(name);
    return length >= 1 && length <= kLongestName;
}

bool OutsideNumbers(int32_t value, int32_t lowest) {
    return value < lowest || value > kLargestNumber;
}

// The code the load answers with for a PAD, LAD or name the tree did not
// take: exhausted memory fails the load; a missing parent channel (the load
// adds each channel before what goes under it) says resources are lacking.
uint16_t BuildCode(Build result) {
    switch (result) {
        case Build::kDone: return RC_OK;
        case Build::kNoMemory: return RC_FAILED;
        case Build::kNoParent: return RC_NO_RESOURCE;
    }
    return RC_FAILED;
}

// The LAD's name and aliases; the section name is already in work->section.
uint16_t LoadNames(const WorkBuffers &work, uint8_t tcanal, const char *index, uint8_t pad,
                   uint8_t lad) {
    IniReadText(work.section, "NomLAD", "", work.value, kLadNameBufferSize);
    if (!NameLengthValid(work.value)) return RC_BAD_NAME;
    uint16_t r = BuildCode(AddName(tcanal, index, pad, lad, work.value, 0));
    if (r != RC_OK) return r;

    int32_t aliases = IniReadInteger(work.section, "NbAlias", 0);
    if (OutsideNumbers(aliases, 0)) return RC_BAD_COUNT;
    for (int32_t alias = 1; alias <= aliases; ++alias) {
        std::snprintf(work.key, kWorkTextSize, "NomAlias%d", static_cast<int>(alias));
        IniReadText(work.section, work.key, "", work.value, kAliasBufferSize);
        if (!NameLengthValid(work.value)) return RC_BAD_NAME;
        r = BuildCode(AddName(tcanal, index, pad, lad, work.value, static_cast<uint16_t>(alias)));
        if (r != RC_OK) return r;
    }
    return RC_OK;
}

uint16_t LoadLad(const WorkBuffers &work, uint8_t tcanal, const char *index, uint8_t pad,
                 int channel, int padPosition, int ladPosition) {
    std::snprintf(work.section, kWorkTextSize, "Canal%d.PAD%d.LAD%d", channel, padPosition,
                  ladPosition);
    int32_t lad = IniReadInteger(work.section, "LAD", kNoCount);
    if (OutsideNumbers(lad, 0)) return RC_BAD_LAD;
    uint16_t r = BuildCode(AddLad(tcanal, index, pad, static_cast<uint8_t>(lad)));
    if (r != RC_OK) return r;
    return LoadNames(work, tcanal, index, pad, static_cast<uint8_t>(lad));
}

uint16_t LoadPad(const WorkBuffers &work, uint8_t tcanal, const char *index, int channel,
                 int padPosition) {
    std::snprintf(work.section, kWorkTextSize, "Canal%d.PAD%d", channel, padPosition);
    int32_t pad = IniReadInteger(work.section, "PAD", kNoCount);
    if (OutsideNumbers(pad, 0)) return RC_BAD_PAD;
    uint16_t r = BuildCode(AddPad(tcanal, index, static_cast<uint8_t>(pad)));
    if (r != RC_OK) return r;

    int32_t lads = IniReadInteger(work.section, "NbLAD", kNoCount);
    if (OutsideNumbers(lads, 1)) return RC_BAD_COUNT;
    for (int32_t k = 1; k <= lads && r == RC_OK; ++k) {
        r = LoadLad(work, tcanal, index, static_cast<uint8_t>(pad), channel, padPosition,
                    static_cast<int>(k));
    }
    return r;
}

uint16_t LoadChannel(const WorkBuffers &work, int channel) {
    ChannelRecord *record = work.channel;
    std::memset(record, 0, sizeof *record);
    std::snprintf(work.section, kWorkTextSize, "Canal%d", channel);
    record->Tcanal = static_cast<uint8_t>(IniReadInteger(work.section, "Tcanal", 0));
    IniReadText(work.section, "Index", "", record->Index, kIndexSize);
    record->Tconnexion = static_cast<uint16_t>(IniReadInteger(work.section, "Tconnexion", 1));
    record->Protocole =
        static_cast<uint16_t>(IniReadInteger(work.section, "Protocole", kNoProtocol));

    if (record->Protocole == kNoProtocol) return RC_NO_PROTOCOL;
    if (record->Protocole > kLargestProtocol) return RC_BAD_PROTOCOL;
    if (record->Tcanal == 0 || record->Index[0] == '\0') return RC_BAD_CHANNEL;
    if (AddChannel(record) != Build::kDone) return RC_BAD_COUNT;

    // The record stays in the work buffer: its Tcanal and Index find the
    // channel again for every PAD, LAD and name added below.
    uint8_t tcanal = record->Tcanal;
    const char *index = record->Index;
    int32_t pads = IniReadInteger(work.section, "NbPAD", kNoCount);
    if (OutsideNumbers(pads, 1)) return RC_BAD_COUNT;
    uint16_t r = RC_OK;
    for (int32_t j = 1; j <= pads && r == RC_OK; ++j) {
        r = LoadPad(work, tcanal, index, channel, static_cast<int>(j));
    }
    if (r == kBuildNoMemory) r = RC_BAD_COUNT;
    if (r == kBuildNoParent) r = RC_BAD_CHANNEL;
    return r;
}

}  // namespace

uint16_t ReadDirExe() {
    WorkBufferPair work(kPathCapacity, kPathCapacity);
    if (!work.Ready()) return RC_NO_RESOURCE;
    char *path = work.first;
    char *value = work.second;
    std::memcpy(path, IniFilePath, kPathCapacity);
    path[kPathCapacity - 1] = '\0';
    if (!platform::IniFileCanBeOpened(path)) return RC_NO_CONFIG_FILE;
    IniReadText("DIR", "DirExe", "", value, kPathCapacity);
    std::memcpy(DirExe, value, kPathCapacity);
    return RC_OK;
}

uint16_t LoadChannelConfig() {
    if (ConfigTree.root != nullptr) return RC_FAILED;

    WorkBuffers work;
    work.channel = static_cast<ChannelRecord *>(platform::Allocate(sizeof(ChannelRecord)));
    work.section = static_cast<char *>(platform::Allocate(kWorkTextSize));
    work.key = static_cast<char *>(platform::Allocate(kWorkTextSize));
    work.value = static_cast<char *>(platform::Allocate(kWorkTextSize));
    if (work.channel == nullptr || work.section == nullptr || work.key == nullptr ||
        work.value == nullptr) {
        ReleaseAll(&work);
        return RC_NO_RESOURCE;
    }

    uint16_t r = RC_OK;
    // Kept even when it is refused: InitOrmix hands it back either way.
    PropagErrABMAT = static_cast<uint16_t>(IniReadInteger("CONFIG", "PropagErrABMAT", 1));
    if (PropagErrABMAT != 0 && PropagErrABMAT != 1) r = RC_BAD_CONFIG;

    int32_t channels = 0;
    if (r == RC_OK) {
        channels = IniReadInteger("CONFIG", "NbCanaux", kNoChannelCount);
        if (channels == kNoChannelCount) {
            r = RC_BAD_CONFIG;
        } else if (OutsideNumbers(channels, 1)) {
            r = RC_BAD_COUNT;
        }
    }
    for (int32_t i = 1; i <= channels && r == RC_OK; ++i)
        r = LoadChannel(work, static_cast<int>(i));

    ReleaseAll(&work);
    // The tree is complete (or as far as it goes): every walk from now on
    // reads it in the order of its own memory.
    LayOutConfigTreeInWalkOrder();
    return r;
}

}  // namespace ormix
