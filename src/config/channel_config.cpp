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

bool TextValid(IniKey key, const char *text) {
    return InRange(key, static_cast<int64_t>(std::strlen(text)));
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
    IniReadKeyText(work.section, IniKey::kNomLAD, work.value);
    if (!TextValid(IniKey::kNomLAD, work.value)) return RC_BAD_NAME;
    uint16_t r = BuildCode(AddName(tcanal, index, pad, lad, work.value, 0));
    if (r != RC_OK) return r;

    int32_t aliases = IniReadKey(work.section, IniKey::kNbAlias);
    if (!InRange(IniKey::kNbAlias, aliases)) return RC_BAD_COUNT;
    for (int32_t alias = 1; alias <= aliases; ++alias) {
        std::snprintf(work.key, kWorkTextSize, "%s%d", RuleOf(IniKey::kNomAlias).name,
                      static_cast<int>(alias));
        IniReadKeyText(work.section, IniKey::kNomAlias, work.value, work.key);
        if (!TextValid(IniKey::kNomAlias, work.value)) return RC_BAD_NAME;
        r = BuildCode(AddName(tcanal, index, pad, lad, work.value, static_cast<uint16_t>(alias)));
        if (r != RC_OK) return r;
    }
    return RC_OK;
}

uint16_t LoadLad(const WorkBuffers &work, uint8_t tcanal, const char *index, uint8_t pad,
                 int channel, int padPosition, int ladPosition) {
    std::snprintf(work.section, kWorkTextSize, "Canal%d.PAD%d.LAD%d", channel, padPosition,
                  ladPosition);
    int32_t lad = IniReadKey(work.section, IniKey::kLAD);
    if (!InRange(IniKey::kLAD, lad)) return RC_BAD_LAD;
    uint16_t r = BuildCode(AddLad(tcanal, index, pad, static_cast<uint8_t>(lad)));
    if (r != RC_OK) return r;
    return LoadNames(work, tcanal, index, pad, static_cast<uint8_t>(lad));
}

uint16_t LoadPad(const WorkBuffers &work, uint8_t tcanal, const char *index, int channel,
                 int padPosition) {
    std::snprintf(work.section, kWorkTextSize, "Canal%d.PAD%d", channel, padPosition);
    int32_t pad = IniReadKey(work.section, IniKey::kPAD);
    if (!InRange(IniKey::kPAD, pad)) return RC_BAD_PAD;
    uint16_t r = BuildCode(AddPad(tcanal, index, static_cast<uint8_t>(pad)));
    if (r != RC_OK) return r;

    int32_t lads = IniReadKey(work.section, IniKey::kNbLAD);
    if (!InRange(IniKey::kNbLAD, lads)) return RC_BAD_COUNT;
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
    record->Tcanal = static_cast<uint8_t>(IniReadKey(work.section, IniKey::kTcanal));
    IniReadKeyText(work.section, IniKey::kIndex, record->Index);
    record->Tconnexion = static_cast<uint16_t>(IniReadKey(work.section, IniKey::kTconnexion));
    record->Protocole = static_cast<uint16_t>(IniReadKey(work.section, IniKey::kProtocole));

    if (record->Protocole == RuleOf(IniKey::kProtocole).defaultNumber) return RC_NO_PROTOCOL;
    if (!InRange(IniKey::kProtocole, record->Protocole)) return RC_BAD_PROTOCOL;
    if (!InRange(IniKey::kTcanal, record->Tcanal) || !TextValid(IniKey::kIndex, record->Index))
        return RC_BAD_CHANNEL;
    if (AddChannel(record) != Build::kDone) return RC_BAD_COUNT;

    // The record stays in the work buffer: its Tcanal and Index find the
    // channel again for every PAD, LAD and name added below.
    uint8_t tcanal = record->Tcanal;
    const char *index = record->Index;
    int32_t pads = IniReadKey(work.section, IniKey::kNbPAD);
    if (!InRange(IniKey::kNbPAD, pads)) return RC_BAD_COUNT;
    uint16_t r = RC_OK;
    for (int32_t j = 1; j <= pads && r == RC_OK; ++j) {
        r = LoadPad(work, tcanal, index, channel, static_cast<int>(j));
    }
    if (r == kBuildNoMemory) r = RC_BAD_COUNT;
    if (r == kBuildNoParent) r = RC_BAD_CHANNEL;
    return r;
}

// The work buffers of one loading, all or none.
bool AllocateAll(WorkBuffers *work) {
    work->channel = static_cast<ChannelRecord *>(platform::Allocate(sizeof(ChannelRecord)));
    work->section = static_cast<char *>(platform::Allocate(kWorkTextSize));
    work->key = static_cast<char *>(platform::Allocate(kWorkTextSize));
    work->value = static_cast<char *>(platform::Allocate(kWorkTextSize));
    if (work->channel != nullptr && work->section != nullptr && work->key != nullptr &&
        work->value != nullptr) {
        return true;
    }
    ReleaseAll(work);
    return false;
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
    IniReadKeyText(IniKey::kDirExe, value);
    std::memcpy(DirExe, value, kPathCapacity);
    return RC_OK;
}

uint16_t LoadOneChannel(int channel) {
    WorkBuffers work;
    if (!AllocateAll(&work)) return RC_NO_RESOURCE;
    uint16_t r = LoadChannel(work, channel);
    ReleaseAll(&work);
    return r;
}

uint16_t LoadChannelConfig() {
    if (ConfigTree.root != nullptr) return RC_FAILED;

    WorkBuffers work;
    if (!AllocateAll(&work)) return RC_NO_RESOURCE;

    uint16_t r = RC_OK;
    // Kept even when it is refused: InitOrmix hands it back either way.
    PropagErrABMAT = static_cast<uint16_t>(IniReadKey(IniKey::kPropagErrABMAT));
    if (!InRange(IniKey::kPropagErrABMAT, PropagErrABMAT)) r = RC_BAD_CONFIG;

    int32_t channels = 0;
    if (r == RC_OK) {
        channels = IniReadKey(IniKey::kNbCanaux);
        if (channels == RuleOf(IniKey::kNbCanaux).defaultNumber) {
            r = RC_BAD_CONFIG;
        } else if (!InRange(IniKey::kNbCanaux, channels)) {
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
