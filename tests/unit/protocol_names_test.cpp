// The NomLib value's rule, the 64-bit library name rule and the check of the
// collected versions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ormix.h"
#include "platform/platform.h"
#include "protocol/loading.h"

namespace ormix {
namespace {

// The rule edits the name in place and keeps its length: the last W32.dll in any letter case gets
// the digits 64, the rest stays as it is, and text may follow the match.
TEST(NameRule, RewritesTheRightmostW32Dll) {
    struct Case {
        const char *value;
        const char *expected;
    };
    const Case cases[] = {
        {"protW32.dll", "protW64.dll"},
        {"PROTw32.DLL", "PROTw64.DLL"},
        {"a_W32.dll_W32.dll", "a_W32.dll_W64.dll"},
        {"protW32.dll.old", "protW64.dll.old"},
        {"W32.dll", "W64.dll"},
        {"xw32.DlL", "xw64.DlL"},
        // Not an occurrence: the dot and the digits must be exactly these.
        {"protW32_dll", "protW32_dll"},
        {"protW23.dll", "protW23.dll"},
        {"protX32.dll", "protX32.dll"},
        {"protW32.dl", "protW32.dl"},
        {"prot.dll", "prot.dll"},
        {"W32.dl", "W32.dl"},
        {"?", "?"},
        {"", ""},
    };
    for (const Case &c : cases) {
        // A writable copy, since the rule changes its argument and the table holds string
        // literals.
        char value[64];
        std::strcpy(value, c.value);
        Apply64BitNameRule(value);
        EXPECT_STREQ(value, c.expected) << c.value;
    }
}

// A value names a file in the library directory or below it; what may lead
// elsewhere on either target is refused, with its cause.
TEST(NomLibRule, RefusesOnlyWhatMayLeaveTheLibraryDirectory) {
    struct Case {
        const char *value;
        NomLibFault fault;
    };
    const Case cases[] = {
        {"p.so", NomLibFault::kNone},
        {"protoW32.dll", NomLibFault::kNone},
        {"sub/p.so", NomLibFault::kNone},
        {"sub\\p.dll", NomLibFault::kNone},
        {"a/b\\c/p.so", NomLibFault::kNone},
        {"./p.so", NomLibFault::kNone},
        {".hidden.so", NomLibFault::kNone},
        {"..p.so", NomLibFault::kNone},
        {"sub../p.so", NomLibFault::kNone},
        {"console.dll", NomLibFault::kNone},
        {"nully.so", NomLibFault::kNone},
        {"COM.so", NomLibFault::kNone},
        {"COM10.so", NomLibFault::kNone},
        {"LPTX.so", NomLibFault::kNone},
        {"con/", NomLibFault::kDevice},  // the device comes first
        {"?", NomLibFault::kNone},       // the default: no such file
        {"/usr/lib/p.so", NomLibFault::kAbsolute},
        {"\\p.dll", NomLibFault::kAbsolute},
        {"\\\\server\\share\\p.dll", NomLibFault::kAbsolute},
        {"\\\\.\\pipe\\p", NomLibFault::kAbsolute},
        {"C:\\p.dll", NomLibFault::kColon},
        {"C:p.dll", NomLibFault::kColon},
        {"p.dll:stream", NomLibFault::kColon},
        {"COM1:", NomLibFault::kColon},
        {"", NomLibFault::kEmptyComponent},
        {"sub//p.so", NomLibFault::kEmptyComponent},
        {"sub\\/p.so", NomLibFault::kEmptyComponent},
        {"sub/", NomLibFault::kEmptyComponent},
        {"..", NomLibFault::kParent},
        {"../p.so", NomLibFault::kParent},
        {"..\\p.so", NomLibFault::kParent},
        {"sub/../p.so", NomLibFault::kParent},
        {"sub/..", NomLibFault::kParent},
        {".../p.so", NomLibFault::kParent},
        {".. /p.so", NomLibFault::kParent},
        {"NUL", NomLibFault::kDevice},
        {"nul.so", NomLibFault::kDevice},
        {"Aux.dll", NomLibFault::kDevice},
        {"prn .dll", NomLibFault::kDevice},
        {"sub/CON", NomLibFault::kDevice},
        {"com1.dll", NomLibFault::kDevice},
        {"LPT9", NomLibFault::kDevice},
        {"COM0.so", NomLibFault::kDevice},
        {"conin$", NomLibFault::kDevice},
        {"CONOUT$.dll", NomLibFault::kDevice},
        {"nul/p.so", NomLibFault::kDevice},
    };
    for (const Case &c : cases) EXPECT_EQ(CheckNomLib(c.value), c.fault) << "\"" << c.value << "\"";
}

TEST(NomLibRule, BothSeparatorsBecomeThePlatformsOwn) {
    const char separator = platform::PathSeparator();
    char value[] = "a/b\\c.so";
    UsePlatformSeparators(value);
    EXPECT_EQ(std::string(value), std::string("a") + separator + "b" + separator + "c.so");
}

struct Entry {
    uint32_t protocol;
    const char *version;
};

// Fills the version table by hand, without loading a library, and runs the check on it.
uint16_t CheckTable(const std::vector<Entry> &entries) {
    ResetProtocolTables();
    for (const Entry &e : entries) {
        uint8_t *slot = VersionTable.entries[VersionTable.count++];
        // The number takes four bytes, lowest first, and the version text the next four, without a
        // terminator.
        for (int i = 0; i < 4; ++i) slot[i] = static_cast<uint8_t>(e.protocol >> (8 * i));
        std::memcpy(slot + 4, e.version, 4);
    }
    return CheckProtocolVersions();
}

TEST(VersionCheck, OnlyProtocolsFrom100OnMustHaveMajorVersion3) {
    struct Case {
        std::vector<Entry> entries;
        uint16_t expected;
    };
    // The first two digits are the major version, so "0399" passes and "1300" fails. Protocol 99
    // is exempt. 0x10005 must be compared in full: its low 16 bits alone are 5, which would be
    // exempt.
    const Case cases[] = {
        {{}, RC_OK},
        {{{0, "9999"}, {99, "0100"}}, RC_OK},
        {{{100, "0300"}, {254, "0399"}}, RC_OK},
        {{{100, "0400"}}, RC_BAD_VERSION},
        {{{100, "1300"}}, RC_BAD_VERSION},
        {{{7, "0100"}, {200, "0200"}}, RC_BAD_VERSION},
        // 10 * ('/' - 48) + ('=' - 48) wraps to 3 in 16 bits.
        {{{100, "/=00"}}, RC_OK},
        {{{0x10005, "0100"}}, RC_BAD_VERSION},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(CheckTable(cases[i].entries), cases[i].expected) << "case " << i;
    }
}

}  // namespace
}  // namespace ormix
