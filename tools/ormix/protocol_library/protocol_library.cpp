/*
 * Holds the entry point names in one table and turns the outcome of a library load into a short
 * English phrase, chosen by the attempt's refusal; a refusal by the system loader also carries the
 * loader's own words.
 */
#include "protocol_library/protocol_library.h"

namespace ormix_tool {

const char *const kEntryPointNames[kEntryPointCount] = {
    "ProInit",      "ProTermin",         "ProGetStatus",          "ProIdentify",
    "ProExchange",  "ProSetExclusivity", "ProReleaseExclusivity", "ProConnect",
    "ProDisconnect"};

std::string LoadRefusalText(const ormix::LoadAttempt &attempt) {
    using ormix::LoadRefusal;
    switch (attempt.refusal) {
        case LoadRefusal::kNone: return "loaded";
        case LoadRefusal::kNotAFileName:
            return "the manager takes no NomLib value that may leave the library directory";
        case LoadRefusal::kNoPath: return "the path is longer than 259 characters";
        case LoadRefusal::kNoFile: return "no regular file can be opened for reading there";
        case LoadRefusal::kSixteenBit:
            return "the path holds w16 or W16: the manager never loads such a path";
        case LoadRefusal::kLoader: {
            // dlerror starts with the path, which the line has given already.
            std::string reason = attempt.reason;
            // With the path /lib/a.so and the reason "/lib/a.so: no such file", only "no such
            // file" is left. A reason that does not begin with the path is kept whole.
            std::string prefix = std::string(attempt.path) + ": ";
            if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
            return "the system loader refused it: " + (reason.empty() ? "no reason given" : reason);
        }
    }
    // Each case above returns, so this is reached only by a value that no case lists.
    return "";
}

}  // namespace ormix_tool
