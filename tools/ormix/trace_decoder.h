// Decoding of a trace file: a sequence of entries, each a marker byte and
// the raw record of one tree node, the session tree first and then the
// configuration tree, in walk order. The decoder reads the bytes with
// explicit offsets and byte order, independently of the library's own
// record structures, and accepts any input: a file that is cut short or
// malformed yields the entries decoded up to the fault and the offset of the
// byte where it goes wrong, never more.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ormix_tool {

// Entry sizes (marker byte included).
constexpr size_t kApplicationEntrySize = 61;
constexpr size_t kSessionEntrySize = 69;
constexpr size_t kChannelEntrySize = 91;
constexpr size_t kPadEntrySize = 45;
constexpr size_t kLadEntrySize = 55;
constexpr size_t kNameEntrySize = 12;

struct SessionEntry {
    size_t offset;  // of the marker byte in the file
    uint16_t sessionNumber;
    std::string resourceName;
    uint64_t context;
    uint16_t contextSize;
    uint16_t exclusivity;
};

struct ApplicationEntry {
    size_t offset;
    std::string name;
    uint16_t exclusivity;
    std::vector<SessionEntry> sessions;
};

struct NameEntry {
    size_t offset;
    uint16_t aliasIndex;
    std::string name;
};

struct LadEntry {
    size_t offset;
    uint8_t LAD;
    uint16_t exclusivity;
    uint64_t context;
    uint16_t contextSize;
    uint16_t exchangeState;
    std::vector<NameEntry> names;
};

struct PadEntry {
    size_t offset;
    uint8_t PAD;
    uint16_t exclusivity;
    std::vector<LadEntry> lads;
};

struct ChannelEntry {
    size_t offset;
    uint8_t Tcanal;
    std::string Index;
    uint16_t Tconnexion;
    uint16_t Protocole;
    uint16_t exclusivity;
    uint16_t unavailable;
    uint16_t sessionCount;
    uint16_t characteristicsLength;
    std::array<uint8_t, 30> characteristics;  // the whole field
    std::vector<PadEntry> pads;
};

struct TraceFault {
    size_t offset;  // the byte where the file goes wrong
    std::string message;
};

struct DecodedTrace {
    size_t size = 0;
    std::vector<ApplicationEntry> applications;
    std::vector<ChannelEntry> channels;
    std::optional<TraceFault> fault;  // empty for a well-formed file
};

DecodedTrace DecodeTrace(const uint8_t *data, size_t size);
inline DecodedTrace DecodeTrace(const std::string &bytes) {
    return DecodeTrace(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// Renderings. The text form is one line per record, indented by level, every
// field as name=value; the JSON form is one document on one line.
std::string TraceAsText(const DecodedTrace &trace, const std::string &fileName);
std::string TraceAsJson(const DecodedTrace &trace, const std::string &fileName);
// A text in double quotes: printable ASCII as it is, '"' and '\\' escaped,
// other bytes as \xNN (Quoted) or, for JSON, as Latin-1 code points.
std::string Quoted(const std::string &text);
std::string JsonString(const std::string &text);

// "FILE: byte N: message" for a fault.
std::string FaultLine(const TraceFault &fault, const std::string &fileName);

}  // namespace ormix_tool
