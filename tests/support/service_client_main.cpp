// A client process for the service's tests: loads the built library and
// runs the calls read from its standard input, one per line, answering each
// with a line on its standard output:
//   open APP LAD        -> "CODE SESSION"
//   begin LIST          -> "CODE EXCLUSIVITY"
//   end EXCLUSIVITY     -> "CODE"
//   close SESSION       -> "CODE"
//   exchange SESSION    -> "CODE" (a 16-byte command A0 00 ...)
//   unload              -> "0"
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "ormix_library.h"

int main() {
    ormix_test::OrmixLibrary library;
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
            uint8_t command[16] = {0xA0};
            uint8_t answer[64];
            uint32_t commandLength = sizeof command, answerLength = sizeof answer;
            std::printf("%u\n", library.Echange(uint16_t(number), 0, command, &commandLength,
                                                answer, &answerLength));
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
