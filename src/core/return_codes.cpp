#include "core/return_codes.h"

namespace ormix {

namespace {

// Made from the public header's one list of codes, so that the names and
// meanings here, in the tool and in the README cannot drift apart.
#define ORMIX_CODE_ROW(name, value, meaning) {name, #name, meaning},
const ReturnCodeInfo kCodes[] = {ORMIX_RETURN_CODES(ORMIX_CODE_ROW)};
#undef ORMIX_CODE_ROW

// Each constant has the value the list gives it.
#define ORMIX_CODE_CHECK(name, value, meaning) \
    static_assert(name == (value), #name " differs from its value in the list");
ORMIX_RETURN_CODES(ORMIX_CODE_CHECK)
#undef ORMIX_CODE_CHECK

const ReturnCodeInfo *Find(uint16_t code) {
    for (const ReturnCodeInfo &info : kCodes) {
        if (info.code == code) return &info;
    }
    return nullptr;
}

}  // namespace

const ReturnCodeInfo *ReturnCodeTable(uint32_t *count) {
    if (count != nullptr) *count = sizeof(kCodes) / sizeof(kCodes[0]);
    return kCodes;
}

const char *ReturnCodeName(uint16_t code) {
    const ReturnCodeInfo *info = Find(code);
    return info != nullptr ? info->name : nullptr;
}

const char *ReturnCodeMeaning(uint16_t code) {
    const ReturnCodeInfo *info = Find(code);
    return info != nullptr ? info->meaning : nullptr;
}

}  // namespace ormix
