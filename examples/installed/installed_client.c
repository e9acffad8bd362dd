/* A client of an installed reader access manager.
 *
 *   installed_client LAD
 *
 * Initialises the manager, prints its version and the versions of its
 * protocol libraries, opens a session on the LAD named LAD, takes the LAD's
 * exclusive use, exchanges one command with its reader, gives the LAD back
 * and closes the session. Every call is printed with its code; the exit
 * status is 0 when all of them succeeded. */
#include <stdio.h>
#include <string.h>

#include "ormix.h"

static int failures = 0;

static void Report(const char *call, uint16_t code) {
    printf("%-16s 0x%04X\n", call, (unsigned)code);
    if (code != RC_OK) ++failures;
}

int main(int argc, char **argv) {
    uint16_t propagErr = 0, count = 16, session = 0, exclusivity = 0, held = 0, i;
    uint8_t version[4], table[16 * ORMIX_VERSION_ENTRY_SIZE], ladNumber = 0;
    uint8_t command[2] = {0x00, 0xA4}, answer[64];
    uint32_t commandLength = sizeof command, answerLength = sizeof answer;
    char list[32], holderApplication[17] = "", holderResource[9] = "";

    if (argc != 2) {
        fprintf(stderr, "usage: installed_client LAD\n");
        return 2;
    }
    Report("InitOrmix", InitOrmix(0, 0, &propagErr));
    Report("LireVersion", LireVersion(version, &count, table));
    printf("library version %.2s.%.2s\n", (const char *)version, (const char *)version + 2);
    for (i = 0; i < count && i < 16; ++i) {
        const uint8_t *entry = table + i * ORMIX_VERSION_ENTRY_SIZE;
        printf("protocol %u version %.2s.%.2s\n", (unsigned)(entry[0] | entry[1] << 8),
               (const char *)entry + 4, (const char *)entry + 6);
    }
    Report("OuvrirSession", OuvrirSession("INSTALLED", argv[1], &session, &ladNumber));
    snprintf(list, sizeof list, "%u:3", (unsigned)session);
    Report("DebutExclusivite",
           DebutExclusivite(list, holderApplication, holderResource, &exclusivity));
    Report("Echange", Echange(session, 0, command, &commandLength, answer, &answerLength));
    printf("answer of %u bytes\n", (unsigned)answerLength);
    Report("FinExclusivite", FinExclusivite(exclusivity));
    Report("FermerSession", FermerSession(session, &held));
    return failures == 0 ? 0 : 1;
}
