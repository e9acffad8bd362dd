/*
 * Supplies a consistent configuration and a table of cases that each spoil it in a small way. A
 * case starts from the entries of SiteIni(), sets or removes keys or whole sections, may add raw
 * lines at the end, and gives one line of text expected for the spoilt site together with the
 * expected results. The table never calls SiteIni(): the two agree only because the expected texts
 * quote the baseline's names, counts and line numbers, so a change to one has to be carried into
 * the other.
 */
#include "broken_sites.h"

#include "ormix.h"
#include "platform/platform.h"
#include "sim_log.h"

namespace ormix_test {

namespace platform = ormix::platform;

// Three channels of protocol 7 on the simulated library, every name its own.
Ini SiteIni() {
    return {
        {"CONFIG", {{"PropagErrABMAT", "0"}, {"NbCanaux", "3"}}},
        {"Protocole7", {{"NomLib", SimLibraryFileName()}}},
        {"Canal1", {{"Tcanal", "2"}, {"Index", "3"}, {"Protocole", "7"}, {"NbPAD", "1"}}},
        {"Canal1.PAD1", {{"PAD", "1"}, {"NbLAD", "2"}}},
        {"Canal1.PAD1.LAD1",
         {{"LAD", "1"},
          {"NomLAD", "GATE1"},
          {"NbAlias", "2"},
          {"NomAlias1", "ENTRY"},
          {"NomAlias2", "FRONT"}}},
        {"Canal1.PAD1.LAD2", {{"LAD", "2"}, {"NomLAD", "GATE2"}}},
        {"Canal2", {{"Tcanal", "3"}, {"Index", "4"}, {"Protocole", "7"}, {"NbPAD", "1"}}},
        {"Canal2.PAD1", {{"PAD", "0"}, {"NbLAD", "1"}}},
        {"Canal2.PAD1.LAD1", {{"LAD", "5"}, {"NomLAD", "DOOR"}}},
        {"Canal3", {{"Tcanal", "3"}, {"Index", "5"}, {"Protocole", "7"}, {"NbPAD", "1"}}},
        {"Canal3.PAD1", {{"PAD", "1"}, {"NbLAD", "1"}}},
        {"Canal3.PAD1.LAD1", {{"LAD", "1"}, {"NomLAD", "KIOSK"}}},
    };
}

// An edit names a section, a key and a value, and sets that key whether or not the baseline has
// it. A null value takes the key out: AliasesSilentlyGone removes NbAlias this way and expects the
// text "has no NbAlias". A null key as well takes out the whole section, as in SectionDeleted. The
// string after the edits is raw text, which can also hold what an edit cannot express, such as a
// repeated key or a line without '='. One site can yield several lines, so the same edits stand in
// two cases where two of its lines matter.
const std::vector<SiteCase> &SiteCases() {
    // Built at the first call: the test suites ask for them while they
    // register their cases.

    static const std::string kSimLibrary = SimLibraryFileName();
    // One character over the 39 that IndexCut expects to be kept, so the cut takes the last letter
    // alone and substr(0, 39) ends in "stair". A text of 39 characters or fewer would leave
    // nothing to cut. The expected line builds the full and the shortened text from this string
    // but has the length 40 written out, so a string of another length needs that number changed
    // too.
    static const std::string kLongIndex =
        "4-reader-at-the-north-gate-by-the-stairs";  // 40 characters
    // A slash, 270 letters and a slash make the 272 characters written out in the expected line of
    // TraceDirectoryCut. The first 259 are the slash and 258 letters, so the cut also loses the
    // closing slash. Like the strings beside it, this one is static because an edit takes it
    // through c_str(): the pointer is good only while the string lives unchanged, and the table
    // outlives the call that builds it.
    static const std::string kLongDirectory = "/" + std::string(270, 'd') + "/";
    // The cut at 30 drops only the closing "ms", as 32 - 30 = 2, and leaves a text ending in
    // "timeout=250" that still looks complete. The baseline gives no channel a Caracteristiques
    // key, so CharacteristicsBeyondThirty adds one to Canal1 instead of replacing a value. Both
    // lengths are written out in that case and have to follow a change made here.
    static const std::string kLongCharacteristics = "9600,8,N,1,RTS/CTS,timeout=250ms";  // 32

    // The values after the expected text are separate expectations, and the closing code need not
    // be the one the text names. ProtocolSectionMissing quotes RC_NO_LIBRARY but closes with
    // RC_OK; with Index set to COM as well, the close is RC_NO_LIBRARY. TwoIndependentErrors
    // quotes the bad count of Canal3 but closes with RC_BAD_NAME, for the nine-character GATEWAY22
    // in Canal1. Some edits keep the site usable on purpose: Tcanal 259 keeps 259 - 256 = 3, the
    // baseline's value, and ProtocolNotANumber adds [Protocole0] because "twelve" is read as 0 and
    // Canal2 would otherwise have no library.
    static const std::vector<SiteCase> kCases = {
        {"AliasCountMisspelt",
         {{"Canal1.PAD1.LAD1", "NbAlias", nullptr}, {"Canal1.PAD1.LAD1", "NbAlais", "2"}},
         "",
         "warning: Canal1.PAD1.LAD1 / NbAlais: the library reads no key NbAlais in this section; "
         "did "
         "you mean NbAlias?",
         0,
         1,
         RC_OK},
        {"AliasesSilentlyGone",
         {{"Canal1.PAD1.LAD1", "NbAlias", nullptr}, {"Canal1.PAD1.LAD1", "NbAlais", "2"}},
         "",
         "warning: Canal1.PAD1.LAD1 / NomAlias2: [Canal1.PAD1.LAD1] has no NbAlias (0), so the "
         "library never reads NomAlias2; set NbAlias=2 or remove the key",
         0,
         1,
         RC_OK},
        {"AliasBeyondItsCount",
         {{"Canal1.PAD1.LAD1", "NbAlias", "1"}},
         "",
         "warning: Canal1.PAD1.LAD1 / NomAlias2: NbAlias=1 in [Canal1.PAD1.LAD1], so the library "
         "never reads NomAlias2; set NbAlias=2 or remove the key",
         0,
         1,
         RC_OK},
        {"ChannelBeyondItsCount",
         {{"CONFIG", "NbCanaux", "2"}},
         "",
         "warning: Canal3: NbCanaux=2 in [CONFIG], so the library never reads [Canal3] nor the 2 "
         "sections under it; raise NbCanaux in [CONFIG] to 3, or remove the section",
         0,
         1,
         RC_OK},
        {"PadBeyondItsCount",
         {{"Canal1.PAD2", "PAD", "2"}, {"Canal1.PAD2", "NbLAD", "1"}},
         "",
         "warning: Canal1.PAD2: NbPAD=1 in [Canal1], so the library never reads [Canal1.PAD2]; "
         "raise "
         "NbPAD in [Canal1] to 2, or remove the section",
         0,
         1,
         RC_OK},
        {"LadBeyondItsCount",
         {{"Canal1.PAD1", "NbLAD", "1"}},
         "",
         "warning: Canal1.PAD1.LAD2: NbLAD=1 in [Canal1.PAD1], so the library never reads "
         "[Canal1.PAD1.LAD2]; raise NbLAD in [Canal1.PAD1] to 2, or remove the section",
         0,
         1,
         RC_OK},
        {"LadNameTwice",
         {{"Canal3.PAD1.LAD1", "NomLAD", "GATE2"}},
         "",
         "warning: Canal1.PAD1.LAD2 / NomLAD: GATE2 is also NomLAD of Canal3.PAD1.LAD1: a session "
         "on "
         "GATE2 reaches Canal3.PAD1.LAD1, never Canal1.PAD1.LAD2; give each LAD names of its own",
         0,
         1,
         RC_OK},
        {"AliasTwice",
         {{"Canal2.PAD1.LAD1", "NbAlias", "1"}, {"Canal2.PAD1.LAD1", "NomAlias1", "FRONT"}},
         "",
         "warning: Canal1.PAD1.LAD1 / NomAlias2: FRONT is also NomAlias1 of Canal2.PAD1.LAD1: a "
         "session on FRONT reaches Canal2.PAD1.LAD1, never Canal1.PAD1.LAD1; give each LAD names "
         "of "
         "its own",
         0,
         1,
         RC_OK},
        {"ProtocolNotANumber",
         {{"Canal2", "Protocole", "twelve"}, {"Protocole0", "NomLib", kSimLibrary.c_str()}},
         "",
         "warning: Canal2 / Protocole: \"twelve\" is not a number: the library reads it as 0; "
         "write a "
         "number from 0 to 99",
         0,
         1,
         RC_OK},
        {"CallLogBoundNotANumber",
         {{"TRACE", "CallLogMax", "big"}},
         "",
         "warning: TRACE / CallLogMax: \"big\" is not a number: the library reads it as 0; write a "
         "number from 1 to 4194304",
         0,
         1,
         RC_OK},
        {"CountWithTrailingText",
         {{"Canal1", "NbPAD", "1x"}},
         "",
         "warning: Canal1 / NbPAD: \"1x\" has text after the number: the library reads 1 and "
         "ignores "
         "\"x\"; remove the text after the number",
         0,
         1,
         RC_OK},
        {"ChannelTypeCutToEightBits",
         {{"Canal2", "Tcanal", "259"}},
         "",
         "warning: Canal2 / Tcanal: Tcanal=259 is kept as 3: the library keeps only its low 8 "
         "bits; "
         "write a number from 1 to 255",
         0,
         1,
         RC_OK},
        {"CommentAfterANumber",
         {{"CONFIG", "NbCanaux", "3 ; three channels"}},
         "",
         "warning: CONFIG / NbCanaux: the value is \"3 ; three channels\", read as 3: a ';' after "
         "a "
         "value does not start a comment; put the comment on a line of its own",
         0,
         1,
         RC_OK},
        {"CommentAfterAName",
         {{"Canal2.PAD1.LAD1", "NomLAD", "DOOR ; north"}},
         "",
         "warning: Canal2.PAD1.LAD1 / NomLAD: the value is \"DOOR ; north\": a ';' after a value "
         "does "
         "not start a comment, it is part of the value; put the comment on a line of its own",
         1,
         1,
         RC_BAD_NAME},
        {"IndexCut",
         {{"Canal2", "Index", kLongIndex.c_str()}},
         "",
         "warning: Canal2 / Index: \"" + kLongIndex +
             "\" is 40 characters long; the library keeps only its first 39 characters, \"" +
             kLongIndex.substr(0, 39) + "\"; shorten it to at most 39 characters",
         0,
         1,
         RC_OK},
        {"CharacteristicsBeyondThirty",
         {{"Canal1", "Caracteristiques", kLongCharacteristics.c_str()}},
         "",
         "warning: Canal1 / Caracteristiques: \"" + kLongCharacteristics +
             "\" is 32 characters long; only the first 30 reach ProConnect, \"" +
             kLongCharacteristics.substr(0, 30) + "\"; shorten it to at most 30 characters",
         0,
         1,
         RC_OK},
        {"TraceDirectoryCut",
         {{"DIR", "DirExe", kLongDirectory.c_str()}},
         "",
         "warning: DIR / DirExe: \"" + kLongDirectory +
             "\" is 272 characters long; the library keeps only its first 259 characters, \"" +
             kLongDirectory.substr(0, 259) + "\"; shorten it to at most 259 characters",
         0,
         1,
         RC_OK},
        {"QuotedNameCutToEight",
         {{"Canal2.PAD1.LAD1", "NomLAD", "\"DOORBELLS\""}},
         "",
         "warning: Canal2.PAD1.LAD1 / NomLAD: the quoted name \"DOORBELLS\" is cut to "
         "\"DOORBELL\", "
         "which the library accepts: sessions must open it as DOORBELL; use a name of at most 8 "
         "characters",
         0,
         1,
         RC_OK},
        {"ProtocolWithoutItsSection",
         {{"Canal3", "Protocole", "13"}},
         "",
         "warning: Canal3 / Protocole: Protocole=13 but there is no [Protocole13] section: the "
         "library "
         "has no NomLib for protocol 13; add [Protocole13] with NomLib=<library file>",
         1,
         1,
         RC_OK},
        {"SectionMisspelt",
         {{"Canal2", "NbPAD", "2"}, {"Canal2.PAD2", "PAD", "1"}, {"Canal2.PAD2", "NbLAD", "1"}},
         "[Canal2.PAD2.LAD01]\nLAD=1\nNomLAD=BELL\n",
         "warning: Canal2.PAD2.LAD01: the library reads no section [Canal2.PAD2.LAD01]; did you "
         "mean "
         "[Canal2.PAD2.LAD1]?",
         1,
         1,
         RC_BAD_LAD},
        {"UnknownKey",
         {{"Canal1", "Colour", "blue"}},
         "",
         "warning: Canal1 / Colour: the library reads no key Colour in this section; remove it",
         0,
         1,
         RC_OK},
        {"SectionTwice",
         {},
         "[canal2]\nIndex=9\n",
         "warning: canal2: a second [canal2] on line 45 is never read: only the first, on line 23, "
         "is; merge the two sections",
         0,
         1,
         RC_OK},
        {"KeyTwice",
         {},
         "NomLAD=BOOTH\n",
         "warning: Canal3.PAD1.LAD1 / NomLAD: a second NomLAD on line 45 is never read: the first, "
         "on "
         "line 44, counts (NomLAD=KIOSK); remove one of them",
         0,
         1,
         RC_OK},
        {"TraceDirectoryWithoutSeparator",
         {{"DIR", "DirExe", "/var/log/ormix"}},
         "",
         std::string("warning: DIR / DirExe: \"/var/log/ormix\" does not end with ") +
             platform::PathSeparator() +
             ": it is used as written, so the trace file is /var/log/ormixormix.trc; end it with " +
             platform::PathSeparator() + " to name a directory",
         0,
         1,
         RC_OK},
        {"ChannelCopiedWithItsIndex",
         {{"Canal3", "Index", "4"}},
         "",
         "warning: Canal3 / Index: Tcanal 3 and Index \"4\" are those of Canal2: the library "
         "takes Canal2's Caracteristiques for both and addresses both as one channel; give each "
         "channel its own Tcanal and Index",
         0,
         1,
         RC_OK},
        {"KeyWithoutItsEquals",
         {},
         "NbAlias 1\nNomAlias1=BOOTH\n",
         "warning: Canal3.PAD1.LAD1 / NbAlias: the line \"NbAlias 1\" has no '=': the library "
         "reads no value of NbAlias from it; write NbAlias=1",
         0,
         1,
         RC_OK},
        {"KeyInTheWrongSection",
         {{"Canal1", "NomLib", "ormixsim.so"}},
         "",
         "warning: Canal1 / NomLib: the library reads no key NomLib in this section; it belongs in "
         "a [Protocole%u] section",
         0,
         1,
         RC_OK},
        // Errors named by their true cause.
        {"SectionDeleted",
         {{"Canal2.PAD1.LAD1", nullptr, nullptr}},
         "",
         "Canal2.PAD1.LAD1: 0x8010 RC_BAD_LAD: there is no section [Canal2.PAD1.LAD1]",
         1,
         1,
         RC_BAD_LAD},
        {"SectionDeletedDetail",
         {{"Canal2.PAD1.LAD1", nullptr, nullptr}},
         "",
         "  NbLAD=1 in [Canal2.PAD1] makes the library read [Canal2.PAD1.LAD1]",
         1,
         1,
         RC_BAD_LAD},
        {"AliasTooLong",
         {{"Canal1.PAD1.LAD1", "NomAlias2", "FRONTDOOR"}},
         "",
         "Canal1.PAD1.LAD1 / NomAlias2: 0x8011 RC_BAD_NAME: an alias is missing, empty or longer "
         "than 8 characters",
         1,
         1,
         RC_BAD_NAME},
        {"AliasTooLongDetail",
         {{"Canal1.PAD1.LAD1", "NomAlias2", "FRONTDOOR"}},
         "",
         "  NomAlias2=FRONTDOOR (9 characters)",
         1,
         1,
         RC_BAD_NAME},
        {"ProtocolSectionMissing",
         {{"Canal3", "Protocole", "13"}},
         "",
         "Protocole13: 0x8006 RC_NO_LIBRARY: there is no section [Protocole13], so protocol 13 has "
         "no "
         "library",
         1,
         1,
         RC_OK},
        {"ProtocolSectionMissingOnTheSelectedPort",
         {{"Canal3", "Protocole", "13"}, {"Canal3", "Index", "COM"}},
         "",
         "  add [Protocole13] with NomLib=<library file>; its channel's port is the selected port "
         "0",
         1,
         1,
         RC_NO_LIBRARY},
        {"NomLibMissing",
         {{"Protocole7", "NomLib", nullptr}, {"Protocole7", "Note", "main readers"}},
         "",
         "Protocole7 / NomLib: 0x8006 RC_NO_LIBRARY: [Protocole7] has no NomLib, so protocol 7 has "
         "no "
         "library",
         1,
         1,
         RC_OK},
        // What a failure means: the library's own ProInit code beside the
        // manager's, the sessions a fault reaches, and an error of a later
        // channel that loading never reached.
        {"ProInitOwnCode",
         {{"SIM7", "InitRc", "0x7E10"}},
         "",
         "Protocole7 / NomLib: 0x8009 RC_NOT_INITIALISED: the protocol library is loaded but its "
         "initialisation never succeeded; ProInit returned 0x7E10 (the library's own code)",
         1,
         1,
         RC_OK},
        {"UnusableChannelReach",
         {{"Canal2", "Index", "70"}},
         "",
         "  effect: sessions on DOOR (Canal2) get 0x0200 RC_CHANNEL_UNAVAILABLE; the other "
         "channels work",
         1,
         1,
         RC_OK},
        {"TraceDirectoryMissing",
         {{"DIR", "DirExe", "/nonexistent-ormix-dir/"}},
         "",
         "warning: DIR / DirExe: there is no directory /nonexistent-ormix-dir: no trace will be "
         "written (/nonexistent-ormix-dir/ormix.trc); create it, or set DirExe to a directory the "
         "applications may write",
         0,
         1,
         RC_OK},
        {"TwoIndependentErrors",
         {{"Canal1.PAD1.LAD2", "NomLAD", "GATEWAY22"}, {"Canal3.PAD1", "NbLAD", "0"}},
         "",
         "Canal3.PAD1 / NbLAD: 0x8003 RC_BAD_COUNT: NbCanaux, NbPAD, NbLAD or NbAlias is out of "
         "range or missing, or no memory to build the configuration",
         1,
         1,
         RC_BAD_NAME},
    };

    // Hands out the table itself and not a copy, so references to its entries stay good from one
    // call to the next, until static objects are destroyed at exit. C++ builds these statics once,
    // in the order they are defined, even if several threads make the first call together, and
    // destroys them in reverse order. The strings are therefore ready before the entries that take
    // their text, and go only after the table has gone. A new string that an entry uses through
    // c_str() has to be static and defined above kCases for the same reason.
    return kCases;
}

}  // namespace ormix_test
