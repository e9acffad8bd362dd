/* A minimal client of the reader access manager.
 *
 * It opens a session on a reader address (a LAD name of ormix.ini), takes
 * the exclusive use of that LAD, gives it back and closes the session,
 * printing the code of every call by name. It needs an installation: the
 * ormix.ini next to example_ormix.ini shows one served by the simulated
 * protocol library.
 *
 *   example_client [application [LAD name]]
 *
 * The exit status is 0 when every call succeeded, 1 otherwise. */
#include <stdio.h>
#include <string.h>

#include "ormix.h"

static const char *CodeName(uint16_t code) {
    static const struct {
        uint16_t code;
        const char *name;
    } names[] = {
        {RC_OK, "RC_OK"},
        {RC_FAILED, "RC_FAILED"},
        {RC_NO_RESOURCE, "RC_NO_RESOURCE"},
        {RC_EXCLUSIVITY_CONFLICT, "RC_EXCLUSIVITY_CONFLICT"},
        {RC_EXCLUSIVITY_MISMATCH, "RC_EXCLUSIVITY_MISMATCH"},
        {RC_BAD_LENGTH, "RC_BAD_LENGTH"},
        {RC_NO_DATA, "RC_NO_DATA"},
        {RC_CHANNEL_UNAVAILABLE, "RC_CHANNEL_UNAVAILABLE"},
        {RC_ALREADY_OPEN, "RC_ALREADY_OPEN"},
        {RC_NO_SUCH_NUMBER, "RC_NO_SUCH_NUMBER"},
        {RC_NO_SUCH_NAME, "RC_NO_SUCH_NAME"},
        {RC_BAD_ARGUMENT, "RC_BAD_ARGUMENT"},
        {RC_NO_CONFIG_FILE, "RC_NO_CONFIG_FILE"},
        {RC_BAD_COUNT, "RC_BAD_COUNT"},
        {RC_NO_PROTOCOL, "RC_NO_PROTOCOL"},
        {RC_BAD_PROTOCOL, "RC_BAD_PROTOCOL"},
        {RC_NO_LIBRARY, "RC_NO_LIBRARY"},
        {RC_BAD_CHANNEL, "RC_BAD_CHANNEL"},
        {RC_NO_CHARACTERISTICS, "RC_NO_CHARACTERISTICS"},
        {RC_NOT_INITIALISED, "RC_NOT_INITIALISED"},
        {RC_CONNECT_FAILED, "RC_CONNECT_FAILED"},
        {RC_BAD_CONFIG, "RC_BAD_CONFIG"},
        {RC_BAD_VERSION, "RC_BAD_VERSION"},
        {RC_BAD_PAD, "RC_BAD_PAD"},
        {RC_BAD_LAD, "RC_BAD_LAD"},
        {RC_BAD_NAME, "RC_BAD_NAME"},
        {RC_MISSING_ENTRY_POINT, "RC_MISSING_ENTRY_POINT"},
    };
    size_t i;
    for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
        if (names[i].code == code) return names[i].name;
    }
    /* Protocol libraries may pass codes of their own through. */
    return "a protocol library's code";
}

static int Report(const char *call, uint16_t code) {
    printf("%-18s 0x%04X %s\n", call, (unsigned)code, CodeName(code));
    return code == RC_OK;
}

int main(int argc, char **argv) {
    const char *application = argc > 1 ? argv[1] : "EXAMPLE";
    const char *ladName = argc > 2 ? argv[2] : "LECTEUR1";
    uint16_t session = 0, exclusivity = 0, held = 0;
    uint8_t lad = 0;
    char list[16];
    char holderApplication[17] = "", holderResource[9] = "";
    int ok;

    /* The first call initialises the manager from ormix.ini. */
    ok = Report("OuvrirSession", OuvrirSession(application, ladName, &session, &lad));
    if (!ok) return 1;
    printf("  session %u on LAD %u (%s)\n", (unsigned)session, (unsigned)lad, ladName);

    /* One item: this session, at level 3 (its own LAD). */
    snprintf(list, sizeof list, "%u:3", (unsigned)session);
    ok = Report("DebutExclusivite",
                DebutExclusivite(list, holderApplication, holderResource, &exclusivity));
    if (ok) {
        printf("  exclusivity %u\n", (unsigned)exclusivity);
        ok = Report("FinExclusivite", FinExclusivite(exclusivity));
    } else if (holderApplication[0] != '\0') {
        printf("  held by %s on %s\n", holderApplication, holderResource);
    }

    /* A session that still holds an exclusivity cannot be closed. */
    ok = Report("FermerSession", FermerSession(session, &held)) && ok;
    return ok ? 0 : 1;
}
