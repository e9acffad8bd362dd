// A three-channel site and the mistakes integrators make on it: each case
// edits the site's ormix.ini and says the line ormix check prints for it,
// the check's exit status with and without --strict, and the code the
// library's initialisation returns for the file. The unit suite runs the
// check in-process against the library's own steps, the end-to-end suite
// the built tool and the built library.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ini_edit.h"

namespace ormix_test {

// Three channels of protocol 7 on the simulated library, every name its own.
Ini SiteIni();

struct SiteCase {
    const char *name;
    std::vector<Edit> edits;
    std::string extra;  // text appended to the file as it stands
    std::string line;   // printed on standard error, exactly
    int exit;           // without --strict
    int strictExit;
    uint16_t libraryCode;  // what the library's initialisation returns for the file
};

const std::vector<SiteCase> &SiteCases();

// Test names and failure messages name a case by its name.
inline void PrintTo(const SiteCase &c, std::ostream *out) {
    *out << c.name;
}

}  // namespace ormix_test
