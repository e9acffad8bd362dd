// The library's version as the public header defines it, in the two
// spellings the library hands out.
#pragma once

#include "ormix.h"

namespace ormix {

constexpr bool VersionTextMatches(const char *text, int major, int minor) {
    return major >= 0 && major < 100 && minor >= 0 && minor < 100 && text[0] - '0' == major / 10 &&
           text[1] - '0' == major % 10 && text[2] - '0' == minor / 10 &&
           text[3] - '0' == minor % 10 && text[4] == '\0';
}
static_assert(VersionTextMatches(ORMIX_VERSION, ORMIX_VERSION_MAJOR, ORMIX_VERSION_MINOR),
              "ORMIX_VERSION disagrees with ORMIX_VERSION_MAJOR and ORMIX_VERSION_MINOR");

// "0345": what LireVersion writes (without a terminator).
constexpr char kVersionText[] = ORMIX_VERSION;
// "03.45": how logs and the tool show it.
constexpr char kDottedVersion[] = {kVersionText[0], kVersionText[1], '.',
                                   kVersionText[2], kVersionText[3], '\0'};

}  // namespace ormix
