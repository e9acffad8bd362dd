// What the library reads without a word but an integrator did not mean: the
// configuration file read beside the library's own loading, with the
// library's own reading primitives for every value, so that each warning
// says what the library really made of the file. Nothing here changes what
// the library loads or returns.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ormix_tool {

// "warning: SECTION / KEY: what is wrong; what to do"
struct Warning {
    std::string section;  // as the library names it (Canal2.PAD1), or as written
    std::string key;      // empty for a whole section
    size_t line;          // where the file says it; 0 when nowhere
    std::string what;
    std::string todo;
};
std::string WarningLine(const Warning &warning);

// A LAD of the loaded configuration tree, in file order, with its names.
struct LintLad {
    std::string section;  // Canal1.PAD1.LAD2
    std::string NomLAD;
    std::vector<std::string> aliases;  // NomAlias1, NomAlias2, ...
};

// A channel of the loaded configuration tree, in file order.
struct LintChannel {
    std::string section;  // Canal2
    unsigned Tcanal;
    std::string Index;
};

struct LintReport {
    std::vector<Warning> warnings;  // in file order
    // Sections the library does not read and that resemble none it reads:
    // a protocol library may read them (the simulated one reads [SIM]).
    std::vector<std::string> otherSections;
};

// The file at iniPath; `channels` and `lads` are the tree the library built
// from it (possibly partial).
LintReport LintInstallation(const std::string &iniPath, const std::vector<LintChannel> &channels,
                            const std::vector<LintLad> &lads);

// Whether `section` has the form of a section the library reads (CONFIG,
// Canal2.PAD1, Protocole7, ...), whatever the counts.
bool IsLibrarySectionName(const std::string &section);

// The known name nearest to `name`, or empty when none is near enough to be
// a likely misspelling.
std::string NearestName(const std::string &name, const std::vector<std::string> &known);

}  // namespace ormix_tool
