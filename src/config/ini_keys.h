// Every key of the INI file the library reads, in one table: the section it
// lives in, its name, how its value is kept, what a missing key reads as,
// the buffer a text is read into and the values the library accepts. The
// library's readers take their defaults, buffer sizes and ranges from here,
// and so do the tool's check and the tests of the documentation: a key
// added here is known to all of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/library_state.h"
#include "tree/records.h"

namespace ormix {

// The kinds of section, by the name's form ("Canal%d.PAD%d": the channel
// section by position, then the PAD section by position).
enum class IniSectionForm : uint8_t { kConfig, kDir, kTrace, kProtocol, kChannel, kPad, kLad };

// How a value is kept: an integer whole, or cut to its low 16 or 8 bits, or
// a text cut to its buffer.
enum class IniValueKind : uint8_t { kInteger, kLow16, kLow8, kText };

// The keys, in the table's order.
enum class IniKey : uint8_t {
    kPropagErrABMAT,
    kNbCanaux,
    kDirExe,
    kFreqEnreg,
    kCallLog,
    kCallLogData,
    kCallLogMax,
    kSystemLog,
    kNomLib,
    kTcanal,
    kIndex,
    kTconnexion,
    kProtocole,
    kNbPAD,
    kCaracteristiques,
    kPAD,
    kNbLAD,
    kLAD,
    kNomLAD,
    kNbAlias,
    kNomAlias,
};

struct IniKeyRule {
    IniKey key;
    IniSectionForm section;
    const char *name;  // for a numbered key, the name before its number
    IniValueKind kind;
    // A numbered key is read as name1 up to name<count>, the count being the
    // value of the key countedBy in the same section (NomAlias1 ...
    // NomAlias<NbAlias>).
    bool numbered;
    IniKey countedBy;
    int32_t defaultNumber;    // integers: the value of a missing key
    const char *defaultText;  // texts: the value of a missing key
    uint32_t bufferSize;      // texts: the buffer the value is read into, its NUL included
    // The values the library accepts: an integer after it is kept to its
    // kind, or the length of a text. A default outside them makes a missing
    // key an error.
    int32_t lowest;
    int32_t highest;
};

constexpr IniKeyRule IntegerKey(IniKey key, IniSectionForm section, const char *name,
                                IniValueKind kind, int32_t defaultNumber, int32_t lowest,
                                int32_t highest) {
    return IniKeyRule{key, section, name, kind, false, key, defaultNumber, "", 0, lowest, highest};
}
constexpr IniKeyRule TextKey(IniKey key, IniSectionForm section, const char *name,
                             const char *defaultText, uint32_t bufferSize, int32_t lowest,
                             int32_t highest) {
    return IniKeyRule{key,        section, name,   IniValueKind::kText, false, key, 0, defaultText,
                      bufferSize, lowest,  highest};
}
constexpr IniKeyRule NumberedKey(IniKeyRule rule, IniKey countedBy) {
    rule.numbered = true;
    rule.countedBy = countedBy;
    return rule;
}

constexpr int32_t kLargestCount = 255;
constexpr int32_t kLargestLadName = 8;

inline constexpr IniKeyRule kIniKeys[] = {
    // PropagErrABMAT is checked once kept to 16 bits.
    IntegerKey(IniKey::kPropagErrABMAT, IniSectionForm::kConfig, "PropagErrABMAT",
               IniValueKind::kLow16, 1, 0, 1),
    // 1000 reads as a missing NbCanaux.
    IntegerKey(IniKey::kNbCanaux, IniSectionForm::kConfig, "NbCanaux", IniValueKind::kInteger, 1000,
               1, kLargestCount),
    TextKey(IniKey::kDirExe, IniSectionForm::kDir, "DirExe", "", kPathCapacity, 0,
            kPathCapacity - 1),
    IntegerKey(IniKey::kFreqEnreg, IniSectionForm::kTrace, "FreqEnreg", IniValueKind::kLow16, 0, 0,
               65535),
    TextKey(IniKey::kCallLog, IniSectionForm::kTrace, "CallLog", "", kPathCapacity, 0,
            kPathCapacity - 1),
    IntegerKey(IniKey::kCallLogData, IniSectionForm::kTrace, "CallLogData", IniValueKind::kInteger,
               0, 0, 1),
    // Kilobytes: 0 or less reads as the default, more than 4 GB as 4 GB.
    IntegerKey(IniKey::kCallLogMax, IniSectionForm::kTrace, "CallLogMax", IniValueKind::kInteger,
               10240, 1, 4 * 1024 * 1024),
    // 1: a failed initialisation is also said in the system's log.
    IntegerKey(IniKey::kSystemLog, IniSectionForm::kTrace, "SystemLog", IniValueKind::kInteger, 0,
               0, 1),
    TextKey(IniKey::kNomLib, IniSectionForm::kProtocol, "NomLib", "?", 256, 0, 255),
    IntegerKey(IniKey::kTcanal, IniSectionForm::kChannel, "Tcanal", IniValueKind::kLow8, 0, 1, 255),
    TextKey(IniKey::kIndex, IniSectionForm::kChannel, "Index", "", kIndexSize, 1, kIndexSize - 1),
    IntegerKey(IniKey::kTconnexion, IniSectionForm::kChannel, "Tconnexion", IniValueKind::kLow16, 1,
               0, 65535),
    // 65535 reads as a missing Protocole.
    IntegerKey(IniKey::kProtocole, IniSectionForm::kChannel, "Protocole", IniValueKind::kLow16,
               65535, 0, 99),
    IntegerKey(IniKey::kNbPAD, IniSectionForm::kChannel, "NbPAD", IniValueKind::kInteger, 256, 1,
               kLargestCount),
    // A value starting with '?' is empty; the first 30 bytes are stored.
    TextKey(IniKey::kCaracteristiques, IniSectionForm::kChannel, "Caracteristiques", "?", 255, 0,
            254),
    IntegerKey(IniKey::kPAD, IniSectionForm::kPad, "PAD", IniValueKind::kInteger, 256, 0, 255),
    IntegerKey(IniKey::kNbLAD, IniSectionForm::kPad, "NbLAD", IniValueKind::kInteger, 256, 1,
               kLargestCount),
    IntegerKey(IniKey::kLAD, IniSectionForm::kLad, "LAD", IniValueKind::kInteger, 256, 0, 255),
    // Names are read into more than they may hold, so that a longer one is
    // seen and refused rather than cut.
    TextKey(IniKey::kNomLAD, IniSectionForm::kLad, "NomLAD", "", 10, 1, kLargestLadName),
    IntegerKey(IniKey::kNbAlias, IniSectionForm::kLad, "NbAlias", IniValueKind::kInteger, 0, 0,
               kLargestCount),
    NumberedKey(
        TextKey(IniKey::kNomAlias, IniSectionForm::kLad, "NomAlias", "", 20, 1, kLargestLadName),
        IniKey::kNbAlias),
};

constexpr size_t kIniKeyCount = sizeof kIniKeys / sizeof kIniKeys[0];

constexpr bool IniKeysInOrder() {
    for (size_t i = 0; i < kIniKeyCount; ++i) {
        if (static_cast<size_t>(kIniKeys[i].key) != i) return false;
    }
    return true;
}
static_assert(IniKeysInOrder(), "the rows of kIniKeys follow the order of IniKey");

constexpr const IniKeyRule &RuleOf(IniKey key) {
    return kIniKeys[static_cast<size_t>(key)];
}

// An integer as its kind keeps it.
constexpr int32_t KeptValue(IniKey key, int32_t read) {
    switch (RuleOf(key).kind) {
        case IniValueKind::kLow16: return static_cast<uint16_t>(read);
        case IniValueKind::kLow8: return static_cast<uint8_t>(read);
        case IniValueKind::kInteger:
        case IniValueKind::kText: break;
    }
    return read;
}

// Whether a kept integer, or a text's length, is one the library accepts.
constexpr bool InRange(IniKey key, int64_t value) {
    return value >= RuleOf(key).lowest && value <= RuleOf(key).highest;
}

// The form of a section's name, as the documentation writes it
// ("Canal%d.PAD%d").
constexpr const char *SectionFormText(IniSectionForm form) {
    switch (form) {
        case IniSectionForm::kConfig: return "CONFIG";
        case IniSectionForm::kDir: return "DIR";
        case IniSectionForm::kTrace: return "TRACE";
        case IniSectionForm::kProtocol: return "Protocole%u";
        case IniSectionForm::kChannel: return "Canal%d";
        case IniSectionForm::kPad: return "Canal%d.PAD%d";
        case IniSectionForm::kLad: return "Canal%d.PAD%d.LAD%d";
    }
    return "";
}

}  // namespace ormix
