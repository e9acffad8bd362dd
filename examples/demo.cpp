// A walk along the typical road of two applications sharing one reader:
//
//   1. both open a session on the same LAD (one by its name, one by an alias);
//   2. the first takes the LAD exclusively and exchanges a command with the
//      reader, then leaves a context on the LAD and gives the LAD back;
//   3. the second takes the LAD's PAD exclusively and finds that context;
//   4. the whole state of the manager is read back with usDump and printed
//      as two trees.
//
// It uses nothing but the public header and the installation the manager
// finds through its environment (scripts/demo.sh writes one with the
// simulated protocol library). Exit status 0 when every step gave the
// expected code.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ormix.h"

namespace {

const char *CodeName(uint16_t code) {
    switch (code) {
        case RC_OK: return "RC_OK";
        case RC_FAILED: return "RC_FAILED";
        case RC_NO_RESOURCE: return "RC_NO_RESOURCE";
        case RC_EXCLUSIVITY_CONFLICT: return "RC_EXCLUSIVITY_CONFLICT";
        case RC_EXCLUSIVITY_MISMATCH: return "RC_EXCLUSIVITY_MISMATCH";
        case RC_BAD_LENGTH: return "RC_BAD_LENGTH";
        case RC_NO_DATA: return "RC_NO_DATA";
        case RC_CHANNEL_UNAVAILABLE: return "RC_CHANNEL_UNAVAILABLE";
        case RC_ALREADY_OPEN: return "RC_ALREADY_OPEN";
        case RC_NO_SUCH_NUMBER: return "RC_NO_SUCH_NUMBER";
        case RC_NO_SUCH_NAME: return "RC_NO_SUCH_NAME";
        case RC_BAD_ARGUMENT: return "RC_BAD_ARGUMENT";
        case RC_NO_CONFIG_FILE: return "RC_NO_CONFIG_FILE";
        case RC_BAD_COUNT: return "RC_BAD_COUNT";
        case RC_NO_PROTOCOL: return "RC_NO_PROTOCOL";
        case RC_BAD_PROTOCOL: return "RC_BAD_PROTOCOL";
        case RC_NO_LIBRARY: return "RC_NO_LIBRARY";
        case RC_BAD_CHANNEL: return "RC_BAD_CHANNEL";
        case RC_NO_CHARACTERISTICS: return "RC_NO_CHARACTERISTICS";
        case RC_NOT_INITIALISED: return "RC_NOT_INITIALISED";
        case RC_CONNECT_FAILED: return "RC_CONNECT_FAILED";
        case RC_BAD_CONFIG: return "RC_BAD_CONFIG";
        case RC_BAD_VERSION: return "RC_BAD_VERSION";
        case RC_BAD_PAD: return "RC_BAD_PAD";
        case RC_BAD_LAD: return "RC_BAD_LAD";
        case RC_BAD_NAME: return "RC_BAD_NAME";
        case RC_MISSING_ENTRY_POINT: return "RC_MISSING_ENTRY_POINT";
        default: return "code of the protocol library";
    }
}

int g_unexpected = 0;

// Prints one step with its code; counts a code other than the one expected.
bool Step(const char *what, uint16_t code, uint16_t expected = RC_OK) {
    bool asExpected = code == expected;
    std::printf("%-58s -> 0x%04X %s%s\n", what, code, CodeName(code),
                asExpected ? "" : "   <-- unexpected");
    if (!asExpected) ++g_unexpected;
    return asExpected;
}

std::string Hex(const uint8_t *bytes, size_t length) {
    std::string text;
    char pair[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += pair;
    }
    return text;
}

std::string Printable(const uint8_t *bytes, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += std::isprint(bytes[i]) != 0 ? static_cast<char>(bytes[i]) : '.';
    return text;
}

// ------------------------------------------------------ records of usDump
// The records are packed little-endian byte layouts; their length tells
// which one came back.

unsigned U16(const uint8_t *record, size_t offset) {
    return static_cast<unsigned>(record[offset] | (record[offset + 1] << 8));
}

unsigned long long U64(const uint8_t *record, size_t offset) {
    unsigned long long value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | record[offset + i];
    return value;
}

// A NUL-terminated text inside a fixed area.
std::string Text(const uint8_t *record, size_t offset, size_t size) {
    const char *start = reinterpret_cast<const char *>(record + offset);
    return std::string(start, strnlen(start, size));
}

void PrintRecord(const uint8_t *record, uint16_t length) {
    switch (length) {
        case ORMIX_APPLICATION_RECORD_SIZE:
            std::printf("  application \"%s\"  exclusivity %u\n", Text(record, 0, 17).c_str(),
                        U16(record, 17));
            break;
        case ORMIX_SESSION_RECORD_SIZE:
            std::printf("      session %u on \"%s\"  exclusivity %u  context %u bytes%s\n",
                        U16(record, 0), Text(record, 2, 9).c_str(), U16(record, 23),
                        U16(record, 19), U64(record, 11) != 0 ? " (stored)" : "");
            break;
        case ORMIX_CHANNEL_RECORD_SIZE:
            std::printf(
                "  channel Tcanal %u  Index \"%s\"  Protocole %u  Tconnexion %u  "
                "exclusivity %u  %s  sessionCount %u  Caracteristiques \"%s\"\n",
                record[0], Text(record, 1, 40).c_str(), U16(record, 43), U16(record, 41),
                U16(record, 45), U16(record, 47) != 0 ? "UNAVAILABLE" : "usable", U16(record, 49),
                Printable(record + 53, U16(record, 51) <= 30 ? U16(record, 51) : 30).c_str());
            break;
        case ORMIX_PAD_RECORD_SIZE:
            std::printf("      PAD %u  exclusivity %u\n", record[0], U16(record, 1));
            break;
        case ORMIX_LAD_RECORD_SIZE: {
            // 0 also before the first exchange.
            static const char *const kStates[] = {"exchange: none or ok", "exchange: failed",
                                                  "exchange: running"};
            unsigned state = U16(record, 13);
            std::printf("          LAD %u  exclusivity %u  context %u bytes%s  %s\n", record[0],
                        U16(record, 1), U16(record, 11), U64(record, 3) != 0 ? " (stored)" : "",
                        state < 3 ? kStates[state] : "exchange: unknown state");
            break;
        }
        case ORMIX_NAME_RECORD_SIZE: {
            unsigned alias = U16(record, 0);
            // Named by the key that gave it: NomLAD, or NomAlias and its number.
            if (alias == 0) {
                std::printf("              NomLAD \"%s\"\n", Text(record, 2, 9).c_str());
            } else {
                std::printf("              NomAlias%u \"%s\"\n", alias, Text(record, 2, 9).c_str());
            }
            break;
        }
        default: std::printf("  record of %u bytes: %s\n", length, Hex(record, length).c_str());
    }
}

// The whole tree, one usDump call per node, as any open session may ask.
void PrintTree(uint16_t tree, uint16_t session) {
    std::printf("\n%s tree:\n", tree == 1 ? "Session" : "Configuration");
    uint16_t position = 1;
    while (position != 0) {
        uint8_t record[128];
        uint16_t length = sizeof record;
        uint16_t code = usDump(tree, session, &position, &length, record);
        if (code == RC_NO_DATA) break;
        if (code != RC_OK) {
            Step("usDump", code);
            break;
        }
        PrintRecord(record, length);
    }
}

}  // namespace

int main() {
    uint8_t version[4];
    uint8_t table[16 * ORMIX_VERSION_ENTRY_SIZE];
    uint16_t count = 16;
    if (!Step("LireVersion (initialises the manager)", LireVersion(version, &count, table))) {
        std::printf("\nThe manager could not start on this installation; see the code above.\n");
        return 1;
    }
    std::printf("manager version %c%c.%c%c\n", version[0], version[1], version[2], version[3]);
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t *entry = table + i * ORMIX_VERSION_ENTRY_SIZE;
        std::printf(
            "protocol %u: library version %c%c.%c%c\n",
            static_cast<unsigned>(entry[0] | entry[1] << 8 | entry[2] << 16 | entry[3] << 24),
            entry[4], entry[5], entry[6], entry[7]);
    }
    std::printf("\n");

    // 1. Two applications on one LAD: TICKETING by the LAD's name, ACCESS by
    //    an alias of the same LAD.
    uint16_t ticketing = 0, access = 0;
    uint8_t lad = 0;
    Step("OuvrirSession TICKETING on GATE1", OuvrirSession("TICKETING", "GATE1", &ticketing, &lad));
    std::printf("    session %u, LAD %u\n", ticketing, lad);
    Step("OuvrirSession ACCESS on ENTRY (alias of GATE1)",
         OuvrirSession("ACCESS", "ENTRY", &access, &lad));
    std::printf("    session %u, LAD %u\n", access, lad);

    // 2. TICKETING takes the LAD and talks to its reader.
    char list[32], holderApplication[17], holderResource[9];
    uint16_t first = 0;
    std::snprintf(list, sizeof list, "%u:3", ticketing);
    Step("DebutExclusivite TICKETING on its LAD",
         DebutExclusivite(list, holderApplication, holderResource, &first));
    std::printf("    exclusivity %u\n", first);

    const uint8_t command[] = {0xA0, 0xB0, 0x00, 0x01};
    uint32_t commandLength = sizeof command;
    uint8_t answer[64];
    uint32_t answerLength = sizeof answer;
    Step("Echange TICKETING: command A0 B0 00 01",
         Echange(ticketing, 0, command, &commandLength, answer, &answerLength));
    std::printf("    answer (%u bytes): %s  \"%s\"\n", answerLength,
                Hex(answer, answerLength).c_str(), Printable(answer, answerLength).c_str());

    answerLength = sizeof answer;
    Step("Echange ACCESS meanwhile (holds no exclusivity)",
         Echange(access, 0, command, &commandLength, answer, &answerLength),
         RC_EXCLUSIVITY_MISMATCH);

    const char shift[] = "shift 7: 42 tickets sold";
    uint16_t contextLength = sizeof shift;
    Step("EcritContexte TICKETING leaves a context on the LAD",
         EcritContexte(2, ticketing, shift, &contextLength));
    std::printf("\n--- while TICKETING holds the LAD ---");
    PrintTree(1, ticketing);
    PrintTree(2, ticketing);
    std::printf("\n");

    Step("FinExclusivite TICKETING", FinExclusivite(first));
    uint16_t held = 0;
    Step("FermerSession TICKETING", FermerSession(ticketing, &held));

    // 3. ACCESS takes the whole PAD and finds the context left on its LAD.
    uint16_t second = 0;
    std::snprintf(list, sizeof list, "%u:2", access);
    Step("DebutExclusivite ACCESS on its PAD",
         DebutExclusivite(list, holderApplication, holderResource, &second));
    std::printf("    exclusivity %u\n", second);
    char found[64] = {};
    contextLength = sizeof found;
    if (Step("LitContexte ACCESS reads the LAD context",
             LitContexte(2, access, found, &contextLength)))
        std::printf("    %u bytes: \"%s\"\n", contextLength, found);

    const char note[] = "badge reader";
    contextLength = sizeof note;
    Step("EcritContexte ACCESS keeps a context of its session",
         EcritContexte(1, access, note, &contextLength));

    std::printf("\n--- after TICKETING left ---");
    PrintTree(1, access);
    PrintTree(2, access);
    std::printf("\n");

    Step("FinExclusivite ACCESS", FinExclusivite(second));
    Step("FermerSession ACCESS", FermerSession(access, &held));

    std::printf("\n%s\n", g_unexpected == 0 ? "Every step gave the expected code."
                                            : "Some steps did not give the expected code.");
    return g_unexpected == 0 ? 0 : 1;
}
