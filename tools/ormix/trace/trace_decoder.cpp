/*
 * Turns the raw bytes of a trace into typed entries and writes them out as text or JSON.
 * TraceStream::Next pulls bytes from a source, picks the record layout by marker, checks the
 * entry's place in the tree and fills one TraceItem; the first fault stops the stream for good.
 * Pump feeds these items straight to a writer, while DecodeTrace collects them into a tree that
 * Replay later walks in the same order. Both routes call the same six entry methods of a writer,
 * so streamed and in-memory reports share their code. The text and JSON writers also need Begin
 * before the first entry and End after the last.
 */
#include "trace/trace_decoder.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "output/json.h"
#include "output/text.h"

namespace ormix_tool {

namespace {

// Record layouts: offsets inside the record, after the marker byte.
namespace app {
// Each area starts where the one before it ends, and the areas together fill the entry size less
// the marker: here 19 + 41 = 60, and kApplicationEntrySize is 61. Changing a size means moving
// every later offset and the entry size in the header.
constexpr size_t kName = 0, kNameSize = 17, kExclusivity = 17, kReserved = 19, kReservedSize = 41;
}
namespace session {
// Two reserved areas surround exclusivity, so each gets its own zero check. The last one ends at
// 25 + 43 = 68, one less than kSessionEntrySize.
constexpr size_t kNumber = 0, kResource = 2, kResourceSize = 9, kContext = 11, kContextSize = 19,
                 kReserved1 = 21, kReserved1Size = 2, kExclusivity = 23, kReserved2 = 25,
                 kReserved2Size = 43;
}
namespace channel {
// The characteristics area keeps its 30 bytes whatever characteristicsLength says, so the reserved
// bytes start at 53 + 30 = 83 in every channel record.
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
// There is no reserved area here: 2 + 9 = 11 bytes make up the whole record.
constexpr size_t kAliasIndex = 0, kName = 2, kNameSize = 9;
}

// Position in this string plus one is the node type, so '$' gives 1 and '&' gives 6. The order
// must match kKinds, kEntrySizes and the cases of every switch on the type.
const char kMarkers[] = "$#-%@&";
const char *const kKinds[] = {"application", "session", "channel", "PAD", "LAD", "name"};
// Indexed by type - 1. No size here may exceed kChannelEntrySize, because Next reads each entry
// into a buffer of that size.
const size_t kEntrySizes[] = {kApplicationEntrySize, kSessionEntrySize, kChannelEntrySize,
                              kPadEntrySize,         kLadEntrySize,     kNameEntrySize};

// Taking the widest type makes one-byte fields such as Tcanal come out as decimal numbers and not
// as characters.
std::string Number(uint64_t value) {
    return std::to_string(value);
}

// One entry being decoded: its record bytes and where it starts in the file.
struct Record {
    // Not owned: this points into the local buffer of Next, so a Record must not outlive that
    // call. The accessors check no bounds; Next builds a Record only once the full entry has been
    // read.
    const uint8_t *bytes;  // the record, after the marker
    size_t entryOffset;    // of the marker
    const char *kind;

    // Turns a record offset into a file offset for fault messages; the 1 skips the marker. Field
    // 17 of an entry that starts at byte 61 is file byte 61 + 1 + 17 = 79.
    size_t At(size_t field) const { return entryOffset + 1 + field; }
    uint8_t U8(size_t field) const { return bytes[field]; }
    // Low byte first: the bytes 34 12 (hex) give 0x1234. Building the value from single bytes
    // keeps the result independent of the host's byte order and works at odd offsets, where many
    // of these fields lie.
    uint16_t U16(size_t field) const {
        return static_cast<uint16_t>(bytes[field] | (static_cast<unsigned>(bytes[field + 1]) << 8));
    }
    uint64_t U64(size_t field) const {
        uint64_t value = 0;
        // Starts with byte 7, the most significant, and shifts it up as the lower ones follow. The
        // test comes before the decrement, so the unsigned index ends the loop after 0 has been
        // used.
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
    // The scan is bounded by the area, so a missing NUL cannot lead it into the next field.
    size_t length = 0;
    while (length < areaSize && area[length] != 0) ++length;
    std::string where = std::string(record.kind) + " entry at byte " + Number(record.entryOffset);
    // The terminator must fit too, so a 9-byte area holds at most 8 characters. The fault points
    // at the last byte of the area, where a NUL was still possible.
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
    // Starts after the terminator. With "AB", NUL, then 'X', length is 2 and the fault names index
    // 3 of the area.
    for (size_t i = length + 1; i < areaSize; ++i) {
        if (area[i] != 0) {
            *fault =
                TraceFault{record.At(field + i), std::string("byte after the end of ") + fieldName +
                                                     " is not zero (" + where + ")"};
            return false;
        }
    }
    // The output is written only after all checks pass; on a fault it keeps its former value.
    out->assign(reinterpret_cast<const char *>(area), length);
    return true;
}

// Areas that the library never writes hold zeros; anything else there means
// the entry is not what its marker says (or the file was damaged).
bool CheckZeros(const Record &record, size_t field, size_t size, std::optional<TraceFault> *fault) {
    // Stops at the first byte that is not zero, so the fault gives the lowest such offset. The
    // message counts the byte from the start of the record, while the fault's offset counts from
    // the start of the file.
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

// The decoders share one pattern: copy the numbers as they are, then run the checks joined by &&.
// The short circuit matters, since a later check that also failed would overwrite the first fault.
// On false the entry may be half filled and must not be used.
bool DecodeApplication(const Record &r, ApplicationEntry *e, std::optional<TraceFault> *fault) {
    e->offset = r.entryOffset;
    e->exclusivity = r.U16(app::kExclusivity);
    return ReadText(r, app::kName, app::kNameSize, "name", &e->name, fault) &&
           CheckZeros(r, app::kReserved, app::kReservedSize, fault);
}

bool DecodeSession(const Record &r, SessionEntry *e, std::optional<TraceFault> *fault) {
    e->offset = r.entryOffset;
    e->sessionNumber = r.U16(session::kNumber);
    e->context = r.U64(session::kContext);
    e->contextSize = r.U16(session::kContextSize);
    e->exclusivity = r.U16(session::kExclusivity);
    // The checks run in record order, so the fault reported is the first one in the file among
    // them.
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
    // All 30 bytes are copied, including those past characteristicsLength, which are not required
    // to be zero. The JSON form shows them in full.
    for (size_t i = 0; i < channel::kCharacteristicsSize; ++i) {
        e->characteristics[i] = r.U8(channel::kCharacteristics + i);
    }
    if (!ReadText(r, channel::kIndex, channel::kIndexSize, "Index", &e->Index, fault)) return false;
    // Characteristics() later takes this many bytes from the 30-byte array, so a larger length
    // would read past its end. Exactly 30 is accepted.
    if (e->characteristicsLength > channel::kCharacteristicsSize) {
        *fault =
            TraceFault{r.At(channel::kCharacteristicsLength),
                       "characteristicsLength " + Number(e->characteristicsLength) +
                           " is above 30 (channel entry at byte " + Number(r.entryOffset) + ")"};
        return false;
    }
    return CheckZeros(r, channel::kReserved, channel::kReservedSize, fault);
}

// With no text in the record, nonzero reserved bytes are the only fault a PAD record can have once
// its size and place are right. The same holds for a LAD.
bool DecodePad(const Record &r, PadEntry *e, std::optional<TraceFault> *fault) {
    e->offset = r.entryOffset;
    e->PAD = r.U8(pad::kNumber);
    e->exclusivity = r.U16(pad::kExclusivity);
    return CheckZeros(r, pad::kReserved, pad::kReservedSize, fault);
}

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
    // The text area runs to the end of the record, so no zero check follows.
    return ReadText(r, name::kName, name::kNameSize, "name", &e->name, fault);
}

// The digits argument is a minimum width, filled with zeros, and not a limit: 0x1F gives "0x1F"
// with 1 and "0x001F" with 4. The longest result for 64 bits is 18 characters and a NUL, which
// fits the buffer.
std::string Hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Only a count of exactly 1 takes the singular, so zero gives "0 bytes".
std::string Plural(uint64_t count, const char *one, const char *many) {
    return Number(count) + " " + (count == 1 ? one : many);
}

// The length is passed explicitly, so zero bytes inside the counted part are kept. It relies on
// DecodeChannel having refused lengths above 30.
std::string Characteristics(const ChannelEntry &c) {
    return std::string(reinterpret_cast<const char *>(c.characteristics.data()),
                       c.characteristicsLength);
}

// ------------------------------------------------------------ one line each

std::string At(size_t offset) {
    // Start of each text line after the indent: the file offset of the entry's marker, as in "@61
    // ".
    return "@" + Number(offset) + " ";
}

// The TextLine overloads set the indent themselves, two spaces for each level: applications and
// channels have 2, sessions and PADs 4, LADs 6 and names 8. Children are not printed here; the
// writer gets them as entries of their own.
std::string TextLine(const ApplicationEntry &a) {
    return "  " + At(a.offset) + "application name=" + Quoted(a.name) +
           " exclusivity=" + Number(a.exclusivity) + "\n";
}
std::string TextLine(const SessionEntry &s) {
    return "    " + At(s.offset) + "session sessionNumber=" + Number(s.sessionNumber) +
           " resourceName=" + Quoted(s.resourceName) + " context=" + Hex(s.context, 1) +
           " contextSize=" + Number(s.contextSize) + " exclusivity=" + Number(s.exclusivity) + "\n";
}
std::string TextLine(const ChannelEntry &c) {
    return "  " + At(c.offset) + "channel Tcanal=" + Number(c.Tcanal) +
           " Index=" + Quoted(c.Index) + " Tconnexion=" + Number(c.Tconnexion) +
           " Protocole=" + Number(c.Protocole) + " exclusivity=" + Number(c.exclusivity) +
           " unavailable=" + Number(c.unavailable) + " sessionCount=" + Number(c.sessionCount) +
           " characteristicsLength=" + Number(c.characteristicsLength) +
           " characteristics=" + Quoted(Characteristics(c)) + "\n";
}
std::string TextLine(const PadEntry &p) {
    return "    " + At(p.offset) + "PAD PAD=" + Number(p.PAD) +
           " exclusivity=" + Number(p.exclusivity) + "\n";
}
std::string TextLine(const LadEntry &l) {
    return "      " + At(l.offset) + "LAD LAD=" + Number(l.LAD) +
           " exclusivity=" + Number(l.exclusivity) + " context=" + Hex(l.context, 1) +
           " contextSize=" + Number(l.contextSize) + " exchangeState=" + Number(l.exchangeState) +
           "\n";
}
std::string TextLine(const NameEntry &n) {
    return "        " + At(n.offset) + "name aliasIndex=" + Number(n.aliasIndex) +
           " name=" + Quoted(n.name) + "\n";
}

// The scalar fields of each record as JSON members, in their fixed order.
std::string JsonFields(const ApplicationEntry &a) {
    // These overloads return bare members without braces, because JsonWriter::Element adds the
    // braces and, for a parent, the list of children after them.
    return JsonField("offset", Number(a.offset)) + "," + JsonField("name", JsonString(a.name)) +
           "," + JsonField("exclusivity", Number(a.exclusivity));
}
// The context goes out as a string of 16 hex digits, since many JSON readers hold numbers as
// doubles and would round a 64-bit value above 2^53.
std::string JsonFields(const SessionEntry &s) {
    return JsonField("offset", Number(s.offset)) + "," +
           JsonField("sessionNumber", Number(s.sessionNumber)) + "," +
           JsonField("resourceName", JsonString(s.resourceName)) + "," +
           JsonField("context", JsonString(Hex(s.context, 16))) + "," +
           JsonField("contextSize", Number(s.contextSize)) + "," +
           JsonField("exclusivity", Number(s.exclusivity));
}
// The characteristics appear twice: as text cut to characteristicsLength, and as the whole 30-byte
// field in characteristicsBytes, so bytes past the length stay visible.
std::string JsonFields(const ChannelEntry &c) {
    return JsonField("offset", Number(c.offset)) + "," + JsonField("Tcanal", Number(c.Tcanal)) +
           "," + JsonField("Index", JsonString(c.Index)) + "," +
           JsonField("Tconnexion", Number(c.Tconnexion)) + "," +
           JsonField("Protocole", Number(c.Protocole)) + "," +
           JsonField("exclusivity", Number(c.exclusivity)) + "," +
           JsonField("unavailable", Number(c.unavailable)) + "," +
           JsonField("sessionCount", Number(c.sessionCount)) + "," +
           JsonField("characteristicsLength", Number(c.characteristicsLength)) + "," +
           JsonField("characteristics", JsonString(Characteristics(c))) + "," +
           JsonField("characteristicsBytes",
                     JsonString(HexBytes(c.characteristics.data(), c.characteristics.size())));
}
std::string JsonFields(const PadEntry &p) {
    return JsonField("offset", Number(p.offset)) + "," + JsonField("PAD", Number(p.PAD)) + "," +
           JsonField("exclusivity", Number(p.exclusivity));
}
std::string JsonFields(const LadEntry &l) {
    return JsonField("offset", Number(l.offset)) + "," + JsonField("LAD", Number(l.LAD)) + "," +
           JsonField("exclusivity", Number(l.exclusivity)) + "," +
           JsonField("context", JsonString(Hex(l.context, 16))) + "," +
           JsonField("contextSize", Number(l.contextSize)) + "," +
           JsonField("exchangeState", Number(l.exchangeState));
}
std::string JsonFields(const NameEntry &n) {
    return JsonField("offset", Number(n.offset)) + "," +
           JsonField("aliasIndex", Number(n.aliasIndex)) + "," +
           JsonField("name", JsonString(n.name));
}

// ------------------------------------------------------------ writers

// The text form: a summary line with the counts, then one line per entry.
struct TextWriter {
    // Callers fill this struct by position, as {out, counts}, so the first two members must keep
    // their order. The stream is only referenced and must outlive the writer.
    std::ostream &out;
    // Must hold the final totals before Begin, which prints them ahead of all entries. They come
    // from an earlier pass with CountingWriter.
    TraceCounts counts;
    // Set once the heading of the configuration tree has been printed.
    bool configuration = false;

    void Begin(const std::string &fileName, uint64_t size) {
        out << fileName << ": " << Plural(size, "byte", "bytes") << ", "
            << Plural(counts.applications, "application", "applications") << ", "
            << Plural(counts.sessions, "session", "sessions") << ", "
            << Plural(counts.channels, "channel", "channels") << ", "
            << Plural(counts.pads, "PAD", "PADs") << ", " << Plural(counts.lads, "LAD", "LADs")
            << ", " << Plural(counts.names, "name", "names") << "\n";
        out << (counts.applications == 0 ? "session tree: empty\n" : "session tree\n");
    }
    // Called before every channel and again by End; the flag lets the heading out once. The call
    // from End is what prints "configuration tree: empty" for a trace without channels.
    void Configuration() {
        if (configuration) return;
        configuration = true;
        out << (counts.channels == 0 ? "configuration tree: empty\n" : "configuration tree\n");
    }
    void Application(const ApplicationEntry &a) { out << TextLine(a); }
    void Session(const SessionEntry &s) { out << TextLine(s); }
    void Channel(const ChannelEntry &c) {
        Configuration();
        out << TextLine(c);
    }
    void Pad(const PadEntry &p) { out << TextLine(p); }
    void Lad(const LadEntry &l) { out << TextLine(l); }
    void Name(const NameEntry &n) { out << TextLine(n); }
    // The fault is not part of the text output; callers get it from the return value or from
    // DecodedTrace::fault.
    void End(const std::optional<TraceFault> &) { Configuration(); }
};

// The JSON form, one document on one line, written as the entries come: the
// objects still open (an application; a channel, its PAD, its LAD) are
// closed when an entry of their level or above arrives.
struct JsonWriter {
    std::ostream &out;
    bool configuration = false;
    // Also the level at which the next child would go: 0 between top-level elements, 1 inside an
    // application or channel, 2 inside a PAD, 3 inside a LAD.
    int open = 0;                                    // objects with an open list of children
    bool written[4] = {false, false, false, false};  // an element is in the list of this level

    // Leaves the root object and the applications list open. Configuration closes that list and
    // End closes the rest, so the output is valid JSON only after End.
    void Begin(const std::string &fileName, uint64_t size) {
        out << "{" << JsonField("file", JsonString(fileName)) << ","
            << JsonField("size", std::to_string(size)) << ",\"applications\":[";
    }
    // Each "]}" ends one list of children and the object that holds it. If a PAD (level 1) follows
    // a name, open is 3 and two pairs are written, closing the LAD and the previous PAD.
    void CloseTo(int level) {
        for (; open > level; --open) out << "]}";
    }
    // Writes one element into the list of its level. The parent must already be open, which the
    // order checks of TraceStream and the nested loops of Replay ensure. A null children name
    // marks a leaf.
    void Element(int level, const std::string &fields, const char *children) {
        CloseTo(level);
        if (written[level]) out << ",";
        written[level] = true;
        // The new element's descendants start with empty lists. Without this reset the first child
        // of a second parent would get a leading comma.
        for (int deeper = level + 1; deeper < 4; ++deeper) written[deeper] = false;
        out << "{" << fields;
        // A leaf is closed at once and leaves open as it was, so its siblings go on in the same
        // list.
        if (children == nullptr) {
            out << "}";
            return;
        }
        out << ",\"" << children << "\":[";
        open = level + 1;
    }
    void Configuration() {
        if (configuration) return;
        configuration = true;
        // The last application may still be open and has to be closed before its list can end.
        CloseTo(0);
        out << "],\"channels\":[";
        // Level 0 now stands for the channels list. If its flag stayed set from the applications,
        // the first channel would follow a comma.
        for (bool &w : written) w = false;
    }
    void Application(const ApplicationEntry &a) { Element(0, JsonFields(a), "sessions"); }
    void Session(const SessionEntry &s) { Element(1, JsonFields(s), nullptr); }
    void Channel(const ChannelEntry &c) {
        Configuration();
        Element(0, JsonFields(c), "pads");
    }
    void Pad(const PadEntry &p) { Element(1, JsonFields(p), "lads"); }
    void Lad(const LadEntry &l) { Element(2, JsonFields(l), "names"); }
    void Name(const NameEntry &n) { Element(3, JsonFields(n), nullptr); }
    void End(const std::optional<TraceFault> &fault) {
        // Makes sure the "channels" list is there even when no channel came, so the document has
        // the same top-level members for every input.
        Configuration();
        // Needed in addition to the call in Configuration, which returns early once channels have
        // begun and then leaves the last channel open.
        CloseTo(0);
        std::string error = "null";
        // After a fault the document is still completed: it holds the entries before the fault,
        // and "error" is an object in place of null.
        if (fault) {
            error = "{" + JsonField("offset", Number(fault->offset)) + "," +
                    JsonField("message", JsonString(fault->message)) + "}";
        }
        out << "]," << JsonField("error", error) << "}\n";
    }
};

// Counts the entries as they come.
struct CountingWriter {
    // Has only the six entry methods, which is all that Pump and Replay call on a writer.
    TraceCounts counts;
    void Application(const ApplicationEntry &) { ++counts.applications; }
    void Session(const SessionEntry &) { ++counts.sessions; }
    void Channel(const ChannelEntry &) { ++counts.channels; }
    void Pad(const PadEntry &) { ++counts.pads; }
    void Lad(const LadEntry &) { ++counts.lads; }
    void Name(const NameEntry &) { ++counts.names; }
};

// Passes on only the member that item.type names; the others may hold values of earlier entries,
// as the item is reused. The default case is type 6, since Next yields only 1 to 6.
template <typename Writer>
void Dispatch(const TraceItem &item, Writer *writer) {
    switch (item.type) {
        case 1: writer->Application(item.application); break;
        case 2: writer->Session(item.session); break;
        case 3: writer->Channel(item.channel); break;
        case 4: writer->Pad(item.pad); break;
        case 5: writer->Lad(item.lad); break;
        default: writer->Name(item.name); break;
    }
}

// Every entry of the stream to the writer; the stream's fault.
template <typename Writer>
std::optional<TraceFault> Pump(const TraceSource &source, Writer *writer) {
    TraceStream stream(source);
    TraceItem item;
    while (stream.Next(&item)) Dispatch(item, writer);
    // Returned by value, because Fault() refers to a member of the local stream.
    return stream.Fault();
}

// A decoded trace to a writer, in file order.
template <typename Writer>
void Replay(const DecodedTrace &trace, Writer *writer) {
    // This matches file order because the stream refuses applications and sessions once a channel
    // has come. Entries reach the writer just as Pump would pass them.
    for (const ApplicationEntry &a : trace.applications) {
        writer->Application(a);
        for (const SessionEntry &s : a.sessions) writer->Session(s);
    }
    for (const ChannelEntry &c : trace.channels) {
        writer->Channel(c);
        for (const PadEntry &p : c.pads) {
            writer->Pad(p);
            for (const LadEntry &l : p.lads) {
                writer->Lad(l);
                for (const NameEntry &n : l.names) writer->Name(n);
            }
        }
    }
}

// The bytes are not copied, so data must stay valid as long as the source is in use.
TraceSource MemorySource(const uint8_t *data, size_t size) {
    // The read position is shared because a std::function copies its callable: all copies of the
    // source then advance together. It also lets the lambda change the position without being
    // mutable.
    auto at = std::make_shared<size_t>(0);
    return [data, size, at](uint8_t *buffer, size_t capacity) {
        size_t n = size - *at < capacity ? size - *at : capacity;
        // At the end, and for an empty input whose data may be null, no copy is made. The position
        // never passes size, so size - *at cannot wrap around.
        if (n > 0) std::memcpy(buffer, data + *at, n);
        *at += n;
        return n;
    };
}

}  // namespace

// Returns fewer bytes than wanted only at the end of the input. A source may deliver in small
// pieces, so it is asked again until the request is filled.
size_t TraceStream::Read(uint8_t *buffer, size_t want) {
    size_t got = 0;
    while (got < want && !ended_) {
        size_t n = source_(buffer + got, want - got);
        if (n == 0) {
            // The end is remembered, so the source is not called again after it has returned 0.
            ended_ = true;
        } else {
            got += n;
        }
    }
    return got;
}

bool TraceStream::Next(TraceItem *item) {
    // A fault is final: further calls return false and read nothing.
    if (fault_) return false;
    uint8_t bytes[kChannelEntrySize];  // the largest entry
    // An input that ends exactly between two entries is complete and leaves no fault.
    if (Read(bytes, 1) == 0) return false;
    size_t offset = offset_;
    int type = 0;
    // Only the six markers are compared, not the NUL that ends kMarkers, so a zero byte is
    // reported as unknown.
    for (int t = 0; t < 6; ++t) {
        if (bytes[0] == static_cast<uint8_t>(kMarkers[t])) type = t + 1;
    }
    if (type == 0) {
        fault_ = TraceFault{
            offset, "unknown marker byte " + Hex(bytes[0], 2) + " (expected one of $ # - % @ &)"};
        return false;
    }
    const char *kind = kKinds[type - 1];
    size_t entrySize = kEntrySizes[type - 1];
    // The count includes the marker. A session entry that stops after 20 of its bytes gives 1 + 19
    // = 20, below the 69 it needs.
    size_t got = 1 + Read(bytes + 1, entrySize - 1);
    // Runs before the order checks, so an entry that is both cut short and misplaced is reported
    // as cut short.
    if (got < entrySize) {
        fault_ = TraceFault{offset, std::string(kind) + " entry cut short: it needs " +
                                        Number(entrySize) + " bytes, the file ends after " +
                                        Number(got)};
        return false;
    }
    Record record{bytes + 1, offset, kind};
    // From here on the item may be changed even if the call ends in false, so callers must use it
    // only after true.
    item->type = type;
    // Stays empty unless the entry lacks its parent or comes in the wrong tree; in that case no
    // decoder runs and decoded stays false.
    std::string misplaced;
    bool decoded = false;
    switch (type) {
        case 1:
            if (configuration_) {
                misplaced = "application entry after the configuration tree began";
                break;
            }
            decoded = DecodeApplication(record, &item->application, &fault_);
            if (decoded) application_ = true;
            break;
        case 2:
            // The tree is checked first when choosing the message: after a channel, a session is
            // reported as too late even if there was no application at all.
            if (configuration_ || !application_) {
                misplaced = configuration_ ? "session entry after the configuration tree began"
                                           : "session entry without an application before it";
                break;
            }
            decoded = DecodeSession(record, &item->session, &fault_);
            break;
        case 3:
            // Closes the session tree for the rest of the input: applications and sessions are
            // refused from now on.
            configuration_ = true;
            decoded = DecodeChannel(record, &item->channel, &fault_);
            if (decoded) {
                channel_ = true;
                // A new channel has no PAD or LAD yet. Without the reset, a LAD right after this
                // channel would be accepted although it has no PAD in it.
                pad_ = false;
                lad_ = false;
            }
            break;
        case 4:
            if (!channel_) {
                misplaced = "PAD entry without a channel before it";
                break;
            }
            decoded = DecodePad(record, &item->pad, &fault_);
            if (decoded) {
                pad_ = true;
                // A new PAD has no LAD yet, so a name may not follow it directly.
                lad_ = false;
            }
            break;
        case 5:
            if (!pad_) {
                misplaced = "LAD entry without a PAD before it";
                break;
            }
            decoded = DecodeLad(record, &item->lad, &fault_);
            if (decoded) lad_ = true;
            break;
        default:
            if (!lad_) {
                misplaced = "name entry without a LAD before it";
                break;
            }
            decoded = DecodeName(record, &item->name, &fault_);
            break;
    }
    // Reported at the marker, since the position of the whole entry is wrong and not one of its
    // bytes.
    if (!misplaced.empty()) fault_ = TraceFault{offset, misplaced};
    if (!decoded) return false;
    // Advanced only for an accepted entry, by its full size, so it stays the file offset of the
    // next marker.
    offset_ += entrySize;
    return true;
}

DecodedTrace DecodeTrace(const uint8_t *data, size_t size) {
    DecodedTrace trace;
    trace.size = size;
    TraceStream stream(MemorySource(data, size));
    TraceItem item;
    while (stream.Next(&item)) {
        switch (item.type) {
            case 1: trace.applications.push_back(item.application); break;
            // Each back() needs a parent in its list. Next has already refused entries without
            // one, so the order checks there must stay as strict as the nesting here.
            case 2: trace.applications.back().sessions.push_back(item.session); break;
            case 3: trace.channels.push_back(item.channel); break;
            case 4: trace.channels.back().pads.push_back(item.pad); break;
            case 5: trace.channels.back().pads.back().lads.push_back(item.lad); break;
            default:
                trace.channels.back().pads.back().lads.back().names.push_back(item.name);
                break;
        }
    }
    // Entries decoded before a fault stay in the trace, next to the fault.
    trace.fault = stream.Fault();
    return trace;
}

std::optional<TraceFault> StreamTraceAsText(const std::function<TraceSource()> &open, uint64_t size,
                                            const std::string &fileName, std::ostream &out) {
    CountingWriter counting;
    // The first pass only counts, and its fault is dropped because the second pass meets it again.
    // Both calls of open must yield the same bytes, or the totals will not match the lines below
    // them.
    Pump(open(), &counting);
    TextWriter writer{out, counting.counts};
    writer.Begin(fileName, size);
    std::optional<TraceFault> fault = Pump(open(), &writer);
    writer.End(fault);
    return fault;
}

std::optional<TraceFault> StreamTraceAsJson(const TraceSource &source, uint64_t size,
                                            const std::string &fileName, std::ostream &out) {
    // One pass is enough, as the JSON form has no totals at its head.
    JsonWriter writer{out};
    writer.Begin(fileName, size);
    std::optional<TraceFault> fault = Pump(source, &writer);
    writer.End(fault);
    return fault;
}

// For a file with one good application entry and then a zero byte, the result begins "FILE: byte
// 61: unknown marker byte 0x00", with the given name for FILE.
std::string FaultLine(const TraceFault &fault, const std::string &fileName) {
    return fileName + ": byte " + Number(fault.offset) + ": " + fault.message;
}

std::string TraceAsText(const DecodedTrace &trace, const std::string &fileName) {
    CountingWriter counting;
    // The totals are counted from the tree itself, so they cover just the entries before a fault,
    // as in the streamed form.
    Replay(trace, &counting);
    std::ostringstream out;
    TextWriter writer{out, counting.counts};
    writer.Begin(fileName, trace.size);
    Replay(trace, &writer);
    writer.End(trace.fault);
    return out.str();
}

std::string TraceAsJson(const DecodedTrace &trace, const std::string &fileName) {
    std::ostringstream out;
    JsonWriter writer{out};
    writer.Begin(fileName, trace.size);
    Replay(trace, &writer);
    // The stored fault goes to End, which gives the same "error" member as streaming the same
    // bytes.
    writer.End(trace.fault);
    return out.str();
}

}  // namespace ormix_tool
