/*
 * Turns the bytes of a trace file into nested entries and renders them as an indented tree or as
 * one line of JSON. DecodeTrace walks the file from marker to marker, checks that an entry may
 * stand at that place, and hands its record to the decoder for that kind. Nesting is not stored in
 * the file: an entry belongs to the last parent read before it, so order carries the structure.
 * The first fault ends the walk and stays in the result beside the entries already decoded. The
 * renderers work from that result alone and do not look at the bytes again.
 */
#include "trace_decoder.h"

#include <cstdio>

namespace ormix_tool {

namespace {

// Record layouts: offsets inside the record, after the marker byte.
namespace app {
// The areas of a layout must cover the record without a gap, and its end plus the marker must
// equal the entry size in the header. Here the reserved area ends at 19 + 41 = 60, and with the
// marker that makes 61.
constexpr size_t kName = 0, kNameSize = 17, kExclusivity = 17, kReserved = 19, kReservedSize = 41;
}
namespace session {
// Fields follow each other without alignment padding, so the 8-byte context sits at the odd offset
// 11. That is why values are assembled byte by byte and not read through a struct.
constexpr size_t kNumber = 0, kResource = 2, kResourceSize = 9, kContext = 11, kContextSize = 19,
                 kReserved1 = 21, kReserved1Size = 2, kExclusivity = 23, kReserved2 = 25,
                 kReserved2Size = 43;
}
namespace channel {
// The characteristics area has a fixed size of 30 bytes, of which characteristicsLength says how
// many count. The reserved area ends at 83 + 7 = 90, one less than the entry size of 91.
constexpr size_t kTcanal = 0, kIndex = 1, kIndexSize = 40, kTconnexion = 41, kProtocole = 43,
                 kExclusivity = 45, kUnavailable = 47, kSessionCount = 49,
                 kCharacteristicsLength = 51, kCharacteristics = 53, kCharacteristicsSize = 30,
                 kReserved = 83, kReservedSize = 7;
}
namespace pad {
constexpr size_t kNumber = 0, kExclusivity = 1, kReserved = 3, kReservedSize = 41;
}
namespace lad {
constexpr size_t kNumber = 0, kExclusivity = 1, kContext = 3, kContextSize = 11,
                 kExchangeState = 13, kReserved = 15, kReservedSize = 39;
}
namespace name {
// This record has no reserved area: 2 + 9 = 11 bytes, and 12 with the marker.
constexpr size_t kAliasIndex = 0, kName = 2, kNameSize = 9;
}

// The three tables run in parallel: position t holds the marker, the name and the size of one
// kind, and DecodeTrace switches on t + 1. A new or moved kind has to change in all three, in the
// loop bound and in the switch.
const char kMarkers[] = "$#-%@&";
const char *const kKinds[] = {"application", "session", "channel", "PAD", "LAD", "name"};
const size_t kEntrySizes[] = {kApplicationEntrySize, kSessionEntrySize, kChannelEntrySize,
                              kPadEntrySize,         kLadEntrySize,     kNameEntrySize};

std::string Number(size_t value) {
    return std::to_string(value);
}

// One entry being decoded: its record bytes and where it starts in the file.
struct Record {
    // Points into the caller's buffer and is not owned. The accessors check no bounds: DecodeTrace
    // builds a Record only once the whole entry is known to lie inside the file.
    const uint8_t *bytes;  // the record, after the marker
    size_t entryOffset;    // of the marker
    const char *kind;

    // Turns an offset in the record into one in the file, with 1 for the marker. For a session
    // entry at byte 61, resourceName at 2 gives 61 + 1 + 2 = 64.
    size_t At(size_t field) const { return entryOffset + 1 + field; }
    uint8_t U8(size_t field) const { return bytes[field]; }
    // Low byte first, whatever the byte order of the machine: the bytes 34 12 give 0x1234.
    uint16_t U16(size_t field) const {
        return static_cast<uint16_t>(bytes[field] | (static_cast<unsigned>(bytes[field + 1]) << 8));
    }
    uint64_t U64(size_t field) const {
        uint64_t value = 0;
        // Goes from the highest byte down to the lowest, so the first byte of the field ends up in
        // the low bits. The test i-- > 0 stops an unsigned counter after index 0 without wrapping.
        for (size_t i = 8; i-- > 0;) value = (value << 8) | bytes[field + i];
        return value;
    }
};

// A NUL-terminated text in a fixed area whose bytes after the NUL are zero.
// Sets a fault and returns false when the area breaks these rules or holds
// the empty text.
bool ReadText(const Record &record, size_t field, size_t areaSize, const char *fieldName,
              std::string *out, std::optional<TraceFault> *fault) {
    const uint8_t *area = record.bytes + field;
    // The scan is bounded by the area, so a text without a NUL does not run into the next field.
    // The NUL takes one byte: an area of 9 holds at most 8 characters.
    size_t length = 0;
    while (length < areaSize && area[length] != 0) ++length;
    std::string where = std::string(record.kind) + " entry at byte " + Number(record.entryOffset);
    // The fault points at the last byte of the area, the last place where the NUL could have
    // stood.
    if (length == areaSize) {
        *fault = TraceFault{record.At(field + areaSize - 1),
                            std::string(fieldName) + " has no terminator in its " +
                                Number(areaSize) + " bytes (" + where + ")"};
        return false;
    }
    if (length == 0) {
        *fault = TraceFault{record.At(field), std::string(fieldName) + " is empty (" + where + ")"};
        return false;
    }
    for (size_t i = length + 1; i < areaSize; ++i) {
        if (area[i] != 0) {
            *fault =
                TraceFault{record.At(field + i), std::string("byte after the end of ") + fieldName +
                                                     " is not zero (" + where + ")"};
            return false;
        }
    }
    // Written once the whole area has passed, so *out is left untouched on failure.
    out->assign(reinterpret_cast<const char *>(area), length);
    return true;
}

// Areas that the library never writes hold zeros; anything else there means
// the entry is not what its marker says (or the file was damaged).
bool CheckZeros(const Record &record, size_t field, size_t size, std::optional<TraceFault> *fault) {
    // Stops at the first byte that is not zero. The message counts that byte from the start of the
    // record, while the fault's offset counts from the start of the file.
    for (size_t i = 0; i < size; ++i) {
        if (record.bytes[field + i] != 0) {
            *fault = TraceFault{record.At(field + i),
                                std::string("reserved byte ") + Number(field + i) + " of the " +
                                    record.kind + " record is not zero (entry at byte " +
                                    Number(record.entryOffset) + ")"};
            return false;
        }
    }
    return true;
}

// Like the other record decoders, it fills *e as it goes and returns false with *fault set when a
// check fails. The entry may then be half filled, and DecodeTrace drops it.
bool DecodeApplication(const Record &r, ApplicationEntry *e, std::optional<TraceFault> *fault) {
    e->offset = r.entryOffset;
    e->exclusivity = r.U16(app::kExclusivity);
    // The checks run in file order and && stops at the first failure, so a later area cannot
    // overwrite the fault already set.
    return ReadText(r, app::kName, app::kNameSize, "name", &e->name, fault) &&
           CheckZeros(r, app::kReserved, app::kReservedSize, fault);
}

// The numeric fields are taken as they are, since any value is accepted. What can fail is the text
// and the two reserved areas, which lie on either side of exclusivity.
bool DecodeSession(const Record &r, SessionEntry *e, std::optional<TraceFault> *fault) {
    e->offset = r.entryOffset;
    e->sessionNumber = r.U16(session::kNumber);
    e->context = r.U64(session::kContext);
    e->contextSize = r.U16(session::kContextSize);
    e->exclusivity = r.U16(session::kExclusivity);
    return ReadText(r, session::kResource, session::kResourceSize, "resourceName", &e->resourceName,
                    fault) &&
           CheckZeros(r, session::kReserved1, session::kReserved1Size, fault) &&
           CheckZeros(r, session::kReserved2, session::kReserved2Size, fault);
}

bool DecodeChannel(const Record &r, ChannelEntry *e, std::optional<TraceFault> *fault) {
    e->offset = r.entryOffset;
    e->Tcanal = r.U8(channel::kTcanal);
    e->Tconnexion = r.U16(channel::kTconnexion);
    e->Protocole = r.U16(channel::kProtocole);
    e->exclusivity = r.U16(channel::kExclusivity);
    e->unavailable = r.U16(channel::kUnavailable);
    e->sessionCount = r.U16(channel::kSessionCount);
    e->characteristicsLength = r.U16(channel::kCharacteristicsLength);
    // The whole area is copied, including bytes past characteristicsLength. Those are not required
    // to be zero, and the JSON form shows them in characteristicsBytes.
    for (size_t i = 0; i < channel::kCharacteristicsSize; ++i) {
        e->characteristics[i] = r.U8(channel::kCharacteristics + i);
    }
    if (!ReadText(r, channel::kIndex, channel::kIndexSize, "Index", &e->Index, fault)) return false;
    // Characteristics() later builds a string of this length from the 30-byte array, so a larger
    // value must be refused here or it would read past the end. Exactly 30 is allowed. The message
    // spells the limit out and must follow the constant if that changes.
    if (e->characteristicsLength > channel::kCharacteristicsSize) {
        *fault =
            TraceFault{r.At(channel::kCharacteristicsLength),
                       "characteristicsLength " + Number(e->characteristicsLength) +
                           " is above 30 (channel entry at byte " + Number(r.entryOffset) + ")"};
        return false;
    }
    return CheckZeros(r, channel::kReserved, channel::kReservedSize, fault);
}

bool DecodePad(const Record &r, PadEntry *e, std::optional<TraceFault> *fault) {
    e->offset = r.entryOffset;
    e->PAD = r.U8(pad::kNumber);
    e->exclusivity = r.U16(pad::kExclusivity);
    return CheckZeros(r, pad::kReserved, pad::kReservedSize, fault);
}

// The context is kept as a plain number and printed as such; nothing here follows it as a pointer.
bool DecodeLad(const Record &r, LadEntry *e, std::optional<TraceFault> *fault) {
    e->offset = r.entryOffset;
    e->LAD = r.U8(lad::kNumber);
    e->exclusivity = r.U16(lad::kExclusivity);
    e->context = r.U64(lad::kContext);
    e->contextSize = r.U16(lad::kContextSize);
    e->exchangeState = r.U16(lad::kExchangeState);
    return CheckZeros(r, lad::kReserved, lad::kReservedSize, fault);
}

bool DecodeName(const Record &r, NameEntry *e, std::optional<TraceFault> *fault) {
    e->offset = r.entryOffset;
    e->aliasIndex = r.U16(name::kAliasIndex);
    return ReadText(r, name::kName, name::kNameSize, "name", &e->name, fault);
}

// The digits argument is a minimum width filled with zeros, not a limit: 0x1F gives 0x1F with 1
// and 0x000000000000001F with 16. The longest result is 18 characters, which fits the buffer with
// its NUL.
std::string Hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Zero takes the plural form: "0 sessions", "1 session".
std::string Plural(size_t count, const char *one, const char *many) {
    return Number(count) + " " + (count == 1 ? one : many);
}

// Relies on the length check in DecodeChannel. The length is given explicitly, so a zero byte
// inside the field is kept and does not end the text.
std::string Characteristics(const ChannelEntry &c) {
    return std::string(reinterpret_cast<const char *>(c.characteristics.data()),
                       c.characteristicsLength);
}

// Writes two digits for each byte with no separator, so the 30 bytes of characteristics give 60
// digits. The third character of the buffer is for the NUL that snprintf adds.
std::string HexBytes(const uint8_t *bytes, size_t size) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        out += two;
    }
    return out;
}

struct Counts {
    size_t sessions = 0, pads = 0, lads = 0, names = 0;
};

// Applications and channels are not counted here, as their vectors give the number directly. After
// a fault the counts cover the entries decoded before it.
Counts CountEntries(const DecodedTrace &trace) {
    Counts counts;
    for (const ApplicationEntry &a : trace.applications) counts.sessions += a.sessions.size();
    for (const ChannelEntry &c : trace.channels) {
        counts.pads += c.pads.size();
        for (const PadEntry &p : c.pads) {
            counts.lads += p.lads.size();
            for (const LadEntry &l : p.lads) counts.names += l.names.size();
        }
    }
    return counts;
}

// A quoted text: printable ASCII as it is, '"' and '\\' escaped, every
// other byte through `escapeFormat`.
std::string Escaped(const std::string &text, const char *escapeFormat) {
    std::string out = "\"";
    // The unsigned type is needed: a signed char would make bytes from 0x80 up negative, and they
    // would be formatted with extra leading F digits.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, escapeFormat, c);
            out += escaped;
        }
    }
    return out + "\"";
}

}  // namespace

// Text for a terminal: other bytes as \xNN.
std::string Quoted(const std::string &text) {
    // Control bytes are escaped too, so a damaged name cannot break the line layout or send
    // control sequences to the terminal. A byte 1B comes out as \x1B.
    return Escaped(text, "\\x%02X");
}

// A JSON string; bytes above 0x7F are taken as Latin-1 code points so that
// the document stays valid whatever the record held.
std::string JsonString(const std::string &text) {
    return Escaped(text, "\\u%04X");
}

// Entries follow each other without a header or a count, so the size of one gives the start of the
// next. One entry of each kind in tree order starts at 0, 61, 130, 221, 266 and 321, and the file
// ends at 333. An empty input gives no entries and no fault.
DecodedTrace DecodeTrace(const uint8_t *data, size_t size) {
    DecodedTrace trace;
    trace.size = size;
    bool configuration = false;  // the session tree comes first
    size_t offset = 0;
    while (offset < size) {
        int type = 0;
        // The bound of 6 leaves out the NUL that ends kMarkers, so a zero byte counts as unknown
        // and does not match a seventh kind.
        for (int t = 0; t < 6; ++t) {
            if (data[offset] == static_cast<uint8_t>(kMarkers[t])) type = t + 1;
        }
        if (type == 0) {
            trace.fault = TraceFault{offset, "unknown marker byte " + Hex(data[offset], 2) +
                                                 " (expected one of $ # - % @ &)"};
            break;
        }
        const char *kind = kKinds[type - 1];
        size_t entrySize = kEntrySizes[type - 1];
        // Subtracting keeps the test free of overflow, as offset is below size here. With 100
        // bytes, an application fills 0 to 60 and a session marker at 61 has 39 bytes left of the
        // 69 it needs, so the fault is reported at 61.
        if (size - offset < entrySize) {
            trace.fault = TraceFault{
                offset, std::string(kind) + " entry cut short: it needs " + Number(entrySize) +
                            " bytes, the file ends after " + Number(size - offset)};
            break;
        }
        Record record{data + offset + 1, offset, kind};
        // A reference, so what a record decoder reports lands directly in the result.
        std::optional<TraceFault> &fault = trace.fault;
        std::string misplaced;
        // Stays false both for a misplaced entry and for a record that fails its checks. A break
        // inside the switch leaves just the switch, so this flag is what ends the loop below.
        bool decoded = false;
        switch (type) {
            case 1: {
                if (configuration) {
                    misplaced = "application entry after the configuration tree began";
                    break;
                }
                ApplicationEntry e{};
                decoded = DecodeApplication(record, &e, &fault);
                // The entry is added before its children are read. Later sessions reach it through
                // applications.back(), which is why the order of entries must not be changed.
                if (decoded) trace.applications.push_back(e);
                break;
            }
            case 2: {
                // The configuration test covers more than order: a session after the first channel
                // would otherwise be added silently to the last application.
                if (configuration || trace.applications.empty()) {
                    misplaced = configuration ? "session entry after the configuration tree began"
                                              : "session entry without an application before it";
                    break;
                }
                SessionEntry e{};
                decoded = DecodeSession(record, &e, &fault);
                if (decoded) trace.applications.back().sessions.push_back(e);
                break;
            }
            case 3: {
                // Set for good by the first channel. From here on an application or a session is a
                // fault.
                configuration = true;
                ChannelEntry e{};
                decoded = DecodeChannel(record, &e, &fault);
                if (decoded) trace.channels.push_back(e);
                break;
            }
            case 4: {
                // This test also covers a PAD that comes straight after the session tree or at the
                // start of the file, since a channel is what opens the configuration tree.
                if (trace.channels.empty()) {
                    misplaced = "PAD entry without a channel before it";
                    break;
                }
                PadEntry e{};
                decoded = DecodePad(record, &e, &fault);
                if (decoded) trace.channels.back().pads.push_back(e);
                break;
            }
            case 5: {
                // The test looks at the last channel alone. A LAD that follows a new channel
                // without a PAD is a fault, even if earlier channels have PADs, and calling back()
                // on the empty vector would be undefined.
                if (trace.channels.empty() || trace.channels.back().pads.empty()) {
                    misplaced = "LAD entry without a PAD before it";
                    break;
                }
                LadEntry e{};
                decoded = DecodeLad(record, &e, &fault);
                if (decoded) trace.channels.back().pads.back().lads.push_back(e);
                break;
            }
            default: {
                // The same holds one level deeper, and the order of the tests matters: each one
                // makes the back() in the next valid.
                if (trace.channels.empty() || trace.channels.back().pads.empty() ||
                    trace.channels.back().pads.back().lads.empty()) {
                    misplaced = "name entry without a LAD before it";
                    break;
                }
                NameEntry e{};
                decoded = DecodeName(record, &e, &fault);
                if (decoded) trace.channels.back().pads.back().lads.back().names.push_back(e);
                break;
            }
        }
        // A misplaced entry is reported at its marker, whereas a bad record is reported at the
        // byte inside it that failed.
        if (!misplaced.empty()) trace.fault = TraceFault{offset, misplaced};
        if (!decoded) break;
        // Reached after a complete, accepted entry. The smallest size is 12, so the loop moves
        // forward on each pass and ends.
        offset += entrySize;
    }
    return trace;
}

// Offsets count from 0, like the @N marks of the tree, so a fault can be matched with the entry it
// follows.
std::string FaultLine(const TraceFault &fault, const std::string &fileName) {
    return fileName + ": byte " + Number(fault.offset) + ": " + fault.message;
}

// Does not mention trace.fault: the caller has to report it apart, as the tree of a damaged file
// otherwise looks like that of a shorter one. The file name is printed as given, while texts from
// the records go through Quoted.
std::string TraceAsText(const DecodedTrace &trace, const std::string &fileName) {
    Counts counts = CountEntries(trace);
    std::string out = fileName + ": " + Plural(trace.size, "byte", "bytes") + ", " +
                      Plural(trace.applications.size(), "application", "applications") + ", " +
                      Plural(counts.sessions, "session", "sessions") + ", " +
                      Plural(trace.channels.size(), "channel", "channels") + ", " +
                      Plural(counts.pads, "PAD", "PADs") + ", " +
                      Plural(counts.lads, "LAD", "LADs") + ", " +
                      Plural(counts.names, "name", "names") + "\n";
    auto at = [](size_t offset) { return "@" + Number(offset) + " "; };

    // The heading is printed for an empty tree as well, so both trees are visible in the output.
    out += trace.applications.empty() ? "session tree: empty\n" : "session tree\n";
    for (const ApplicationEntry &a : trace.applications) {
        out += "  " + at(a.offset) + "application name=" + Quoted(a.name) +
               " exclusivity=" + Number(a.exclusivity) + "\n";
        for (const SessionEntry &s : a.sessions) {
            // The context is printed without padding here, so zero shows as 0x0; the JSON form
            // pads it to 16 digits.
            out += "    " + at(s.offset) + "session sessionNumber=" + Number(s.sessionNumber) +
                   " resourceName=" + Quoted(s.resourceName) + " context=" + Hex(s.context, 1) +
                   " contextSize=" + Number(s.contextSize) +
                   " exclusivity=" + Number(s.exclusivity) + "\n";
        }
    }
    out += trace.channels.empty() ? "configuration tree: empty\n" : "configuration tree\n";
    for (const ChannelEntry &c : trace.channels) {
        out += "  " + at(c.offset) + "channel Tcanal=" + Number(c.Tcanal) +
               " Index=" + Quoted(c.Index) + " Tconnexion=" + Number(c.Tconnexion) +
               " Protocole=" + Number(c.Protocole) + " exclusivity=" + Number(c.exclusivity) +
               " unavailable=" + Number(c.unavailable) + " sessionCount=" + Number(c.sessionCount) +
               " characteristicsLength=" + Number(c.characteristicsLength) +
               " characteristics=" + Quoted(Characteristics(c)) + "\n";
        for (const PadEntry &p : c.pads) {
            out += "    " + at(p.offset) + "PAD PAD=" + Number(p.PAD) +
                   " exclusivity=" + Number(p.exclusivity) + "\n";
            for (const LadEntry &l : p.lads) {
                out += "      " + at(l.offset) + "LAD LAD=" + Number(l.LAD) +
                       " exclusivity=" + Number(l.exclusivity) + " context=" + Hex(l.context, 1) +
                       " contextSize=" + Number(l.contextSize) +
                       " exchangeState=" + Number(l.exchangeState) + "\n";
                for (const NameEntry &n : l.names) {
                    out += "        " + at(n.offset) + "name aliasIndex=" + Number(n.aliasIndex) +
                           " name=" + Quoted(n.name) + "\n";
                }
            }
        }
    }
    return out;
}

// Works from the inside out: the children of an entry are rendered to strings and joined before
// the entry that holds them. The vectors are declared inside the loops so that they start empty
// for each parent.
std::string TraceAsJson(const DecodedTrace &trace, const std::string &fileName) {
    // The value must already be JSON: numbers and arrays go in as they are, texts through
    // JsonString. The key is not escaped, so it has to be a plain name.
    auto field = [](const char *key, const std::string &value) {
        return std::string("\"") + key + "\":" + value;
    };
    auto join = [](const std::vector<std::string> &items) {
        std::string out;
        // The comma goes before each item but the first, so an empty list gives an empty text and
        // the brackets around it make [].
        for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ",") + items[i];
        return out;
    };
    std::vector<std::string> applications;
    for (const ApplicationEntry &a : trace.applications) {
        std::vector<std::string> sessions;
        for (const SessionEntry &s : a.sessions) {
            // The context is written as a string, not a number: many JSON readers hold numbers as
            // doubles, which lose precision above 2^53.
            sessions.push_back("{" +
                               join({field("offset", Number(s.offset)),
                                     field("sessionNumber", Number(s.sessionNumber)),
                                     field("resourceName", JsonString(s.resourceName)),
                                     field("context", JsonString(Hex(s.context, 16))),
                                     field("contextSize", Number(s.contextSize)),
                                     field("exclusivity", Number(s.exclusivity))}) +
                               "}");
        }
        applications.push_back(
            "{" +
            join({field("offset", Number(a.offset)), field("name", JsonString(a.name)),
                  field("exclusivity", Number(a.exclusivity)),
                  field("sessions", "[" + join(sessions) + "]")}) +
            "}");
    }
    std::vector<std::string> channels;
    for (const ChannelEntry &c : trace.channels) {
        std::vector<std::string> pads;
        for (const PadEntry &p : c.pads) {
            std::vector<std::string> lads;
            for (const LadEntry &l : p.lads) {
                std::vector<std::string> names;
                for (const NameEntry &n : l.names) {
                    names.push_back("{" +
                                    join({field("offset", Number(n.offset)),
                                          field("aliasIndex", Number(n.aliasIndex)),
                                          field("name", JsonString(n.name))}) +
                                    "}");
                }
                lads.push_back("{" +
                               join({field("offset", Number(l.offset)), field("LAD", Number(l.LAD)),
                                     field("exclusivity", Number(l.exclusivity)),
                                     field("context", JsonString(Hex(l.context, 16))),
                                     field("contextSize", Number(l.contextSize)),
                                     field("exchangeState", Number(l.exchangeState)),
                                     field("names", "[" + join(names) + "]")}) +
                               "}");
            }
            pads.push_back("{" +
                           join({field("offset", Number(p.offset)), field("PAD", Number(p.PAD)),
                                 field("exclusivity", Number(p.exclusivity)),
                                 field("lads", "[" + join(lads) + "]")}) +
                           "}");
        }
        // The characteristics appear twice: as text cut to characteristicsLength, and as hex
        // digits of the whole 30-byte area, where the bytes past that length can still be seen.
        channels.push_back(
            "{" +
            join({field("offset", Number(c.offset)), field("Tcanal", Number(c.Tcanal)),
                  field("Index", JsonString(c.Index)), field("Tconnexion", Number(c.Tconnexion)),
                  field("Protocole", Number(c.Protocole)),
                  field("exclusivity", Number(c.exclusivity)),
                  field("unavailable", Number(c.unavailable)),
                  field("sessionCount", Number(c.sessionCount)),
                  field("characteristicsLength", Number(c.characteristicsLength)),
                  field("characteristics", JsonString(Characteristics(c))),
                  field("characteristicsBytes",
                        JsonString(HexBytes(c.characteristics.data(), c.characteristics.size()))),
                  field("pads", "[" + join(pads) + "]")}) +
            "}");
    }
    // The error key is present for a well-formed file too, with the bare word null, so a reader
    // can test its value without first checking that it exists.
    std::string fault = "null";
    if (trace.fault) {
        fault = "{" +
                join({field("offset", Number(trace.fault->offset)),
                      field("message", JsonString(trace.fault->message))}) +
                "}";
    }
    // The newline at the end is the sole line break in the output, so documents printed one after
    // another can be read line by line.
    return "{" +
           join({field("file", JsonString(fileName)), field("size", Number(trace.size)),
                 field("applications", "[" + join(applications) + "]"),
                 field("channels", "[" + join(channels) + "]"), field("error", fault)}) +
           "}\n";
}

}  // namespace ormix_tool
