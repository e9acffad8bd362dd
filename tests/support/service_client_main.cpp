// A client process for the service's tests: loads the built library and
// runs the calls read from its standard input, one per line, answering each
// with a line on its standard output:
//   open APP LAD        -> "CODE SESSION"
//   begin LIST          -> "CODE EXCLUSIVITY"
//   end EXCLUSIVITY     -> "CODE"
//   close SESSION       -> "CODE"
//   exchange SESSION    -> "CODE" (a 16-byte command A0 00 ...)
//   exchanges SESSION N -> "CODE": N such exchanges, the first code that is
//                          not RC_OK (0 when none), for the benchmarks
//   unload              -> "0"
//   hold APP LAD N      -> "CODE": opens a session, takes its LAD and makes N
//                          exchanges; the first code that is not RC_OK
//   cycle APP LAD N     -> "CODE": N rounds of open, take the LAD, exchange,
//                          give it back, close; a conflict is a round without
//                          the LAD, any other code ends the rounds
//   sessions SESSION    -> "CODE APP:SESSION ...": the service's session tree
//                          (the application of each session before it)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "ormix_library.h"

namespace {

ormix_test::OrmixLibrary library;

uint16_t Exchange(uint16_t session) {
    uint8_t command[16] = {0xA0};
    uint8_t answer[64];
    uint32_t commandLength = sizeof command, answerLength = sizeof answer;
    return library.Echange(session, 0, command, &commandLength, answer, &answerLength);
}

// Opens a session on `lad` and takes the LAD with it: the code, RC_OK when
// both succeeded, the session in *session (0 when none is open).
uint16_t OpenAndTake(const std::string &application, const std::string &lad, uint16_t *session,
                     uint16_t *exclusivity) {
    uint8_t ladNumber = 0;
    *session = 0;
    *exclusivity = 0;
    uint16_t code = library.OuvrirSession(application.c_str(), lad.c_str(), session, &ladNumber);
    if (code != RC_OK) return code;
    const std::string list = std::to_string(*session) + ":" + std::to_string(ORMIX_LEVEL_LAD);
    return library.DebutExclusivite(list.c_str(), nullptr, nullptr, exclusivity);
}

uint16_t Hold(const std::string &application, const std::string &lad, unsigned exchanges) {
    uint16_t session = 0, exclusivity = 0;
    uint16_t code = OpenAndTake(application, lad, &session, &exclusivity);
    for (unsigned i = 0; code == RC_OK && i < exchanges; ++i) code = Exchange(session);
    return code;
}

uint16_t Cycle(const std::string &application, const std::string &lad, unsigned rounds) {
    for (unsigned round = 0; round < rounds; ++round) {
        uint16_t session = 0, exclusivity = 0, held = 0;
        uint16_t code = OpenAndTake(application, lad, &session, &exclusivity);
        if (code == RC_OK) code = Exchange(session);
        if (code == RC_OK) code = library.FinExclusivite(exclusivity);
        if (code == RC_EXCLUSIVITY_CONFLICT) code = RC_OK;
        if (session != 0 && code == RC_OK) code = library.FermerSession(session, &held);
        if (code != RC_OK) return code;
    }
    return RC_OK;
}

// "APP:SESSION ..." of the session tree, as `asker` sees it.
std::string Sessions(uint16_t asker, uint16_t *code) {
    std::string text, application;
    uint16_t node = 1;
    while (node != 0) {
        uint8_t record[ORMIX_MAX_RECORD_SIZE];
        uint16_t length = sizeof record;
        *code = library.usDump(ORMIX_DUMP_SESSIONS, asker, &node, &length, record);
        if (*code == RC_NO_DATA) *code = RC_OK;
        if (*code != RC_OK || length == 0) break;
        if (length == ORMIX_APPLICATION_RECORD_SIZE) {
            application = reinterpret_cast<const char *>(record);
        } else if (length == ORMIX_SESSION_RECORD_SIZE) {
            text += " " + application + ":" + std::to_string(record[0] | record[1] << 8);
        }
    }
    return text;
}

}  // namespace

int main() {
    if (!library.Load()) {
        std::printf("load failed: %s\n", library.Error().c_str());
        return 1;
    }
    std::printf("loaded\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "open") {
            std::string application, lad;
            words >> application >> lad;
            uint16_t session = 0;
            uint8_t ladNumber = 0;
            uint16_t code =
                library.OuvrirSession(application.c_str(), lad.c_str(), &session, &ladNumber);
            std::printf("%u %u\n", code, session);
        } else if (verb == "begin") {
            std::string list;
            words >> list;
            uint16_t exclusivity = 0;
            uint16_t code = library.DebutExclusivite(list.c_str(), nullptr, nullptr, &exclusivity);
            std::printf("%u %u\n", code, exclusivity);
        } else if (verb == "end") {
            unsigned number = 0;
            words >> number;
            std::printf("%u\n", library.FinExclusivite(uint16_t(number)));
        } else if (verb == "close") {
            unsigned number = 0;
            words >> number;
            uint16_t held = 0;
            std::printf("%u\n", library.FermerSession(uint16_t(number), &held));
        } else if (verb == "exchange") {
            unsigned number = 0;
            words >> number;
            std::printf("%u\n", Exchange(uint16_t(number)));
        } else if (verb == "exchanges") {
            unsigned number = 0, count = 0;
            words >> number >> count;
            uint16_t first = RC_OK;
            for (unsigned i = 0; i < count; ++i) {
                const uint16_t code = Exchange(uint16_t(number));
                if (code != RC_OK && first == RC_OK) first = code;
            }
            std::printf("%u\n", first);
        } else if (verb == "hold" || verb == "cycle") {
            std::string application, lad;
            unsigned count = 0;
            words >> application >> lad >> count;
            std::printf("%u\n", verb == "hold" ? Hold(application, lad, count)
                                               : Cycle(application, lad, count));
        } else if (verb == "sessions") {
            unsigned number = 0;
            words >> number;
            uint16_t code = RC_OK;
            const std::string text = Sessions(uint16_t(number), &code);
            std::printf("%u%s\n", code, text.c_str());
        } else if (verb == "unload") {
            library.Unload();
            std::printf("0\n");
        } else {
            std::printf("unknown %s\n", verb.c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
