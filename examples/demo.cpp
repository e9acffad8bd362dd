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
#include <string>

#include "ormix.h"

namespace {

// The code's name from the header's list; a code that is not on it came
// from the protocol library.
const char *CodeName(uint16_t code) {
    const char *name = OrmixCodeName(code);
    return name != nullptr ? name : "code of the protocol library";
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
// The record's length tells which one came back; the header's readers give
// its fields.

void PrintRecord(const uint8_t *r, uint16_t length) {
    switch (length) {
        case ORMIX_APPLICATION_RECORD_SIZE:
            std::printf("  application \"%s\"  exclusivity %u\n", OrmixApplicationName(r),
                        OrmixApplicationExclusivity(r));
            break;
        case ORMIX_SESSION_RECORD_SIZE:
            std::printf("      session %u on \"%s\"  exclusivity %u  context %u bytes%s\n",
                        OrmixSessionNumber(r), OrmixSessionResource(r), OrmixSessionExclusivity(r),
                        OrmixSessionContextSize(r), OrmixSessionHasContext(r) ? " (stored)" : "");
            break;
        case ORMIX_CHANNEL_RECORD_SIZE:
            std::printf(
                "  channel Tcanal %u  Index \"%s\"  Protocole %u  Tconnexion %u  "
                "exclusivity %u  %s  sessionCount %u  Caracteristiques \"%s\"\n",
                OrmixChannelTcanal(r), OrmixChannelIndex(r), OrmixChannelProtocole(r),
                OrmixChannelTconnexion(r), OrmixChannelExclusivity(r),
                OrmixChannelUnavailable(r) ? "UNAVAILABLE" : "usable", OrmixChannelSessionCount(r),
                Printable(OrmixChannelCharacteristics(r), OrmixChannelCharacteristicsLength(r))
                    .c_str());
            break;
        case ORMIX_PAD_RECORD_SIZE:
            std::printf("      PAD %u  exclusivity %u\n", OrmixPadNumber(r),
                        OrmixPadExclusivity(r));
            break;
        case ORMIX_LAD_RECORD_SIZE: {
            // ORMIX_EXCHANGE_OK also before the first exchange.
            static const char *const kStates[] = {"exchange: none or ok", "exchange: failed",
                                                  "exchange: running"};
            unsigned state = OrmixLadExchangeState(r);
            std::printf("          LAD %u  exclusivity %u  context %u bytes%s  %s\n",
                        OrmixLadNumber(r), OrmixLadExclusivity(r), OrmixLadContextSize(r),
                        OrmixLadHasContext(r) ? " (stored)" : "",
                        state < 3 ? kStates[state] : "exchange: unknown state");
            break;
        }
        case ORMIX_NAME_RECORD_SIZE: {
            unsigned alias = OrmixNameAliasIndex(r);
            // Named by the key that gave it: NomLAD, or NomAlias and its number.
            if (alias == 0) {
                std::printf("              NomLAD \"%s\"\n", OrmixNameText(r));
            } else {
                std::printf("              NomAlias%u \"%s\"\n", alias, OrmixNameText(r));
            }
            break;
        }
        default: std::printf("  record of %u bytes: %s\n", length, Hex(r, length).c_str());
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
