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
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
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

// One entry as the stream hands it out: its node type (1 application to 6
// name) and its record in the member of that type; the lists of children
// stay empty.
struct TraceItem {
    int type = 0;
    ApplicationEntry application{};
    SessionEntry session{};
    ChannelEntry channel{};
    PadEntry pad{};
    LadEntry lad{};
    NameEntry name{};
};

// Reads up to `capacity` bytes into `buffer`; 0 only at the end of the input.
using TraceSource = std::function<size_t(uint8_t *buffer, size_t capacity)>;

// Decodes a trace one entry at a time, holding one entry's bytes and no
// more, whatever the size of the input: a file of any size, or one that
// never ends, costs the same memory.
class TraceStream {
   public:
    explicit TraceStream(TraceSource source) : source_(std::move(source)) {}
    // The next entry; false at the end of the input or at the first fault.
    bool Next(TraceItem *item);
    // Empty unless the input went wrong (then decoding has stopped there).
    const std::optional<TraceFault> &Fault() const { return fault_; }

   private:
    size_t Read(uint8_t *buffer, size_t want);

    TraceSource source_;
    size_t offset_ = 0;  // of the next entry
    bool ended_ = false;
    bool configuration_ = false;  // the configuration tree has begun
    bool application_ = false, channel_ = false, pad_ = false, lad_ = false;
    std::optional<TraceFault> fault_;
};

// How many entries of each kind a trace holds (up to a fault).
struct TraceCounts {
    size_t applications = 0, sessions = 0, channels = 0, pads = 0, lads = 0, names = 0;
};

// A trace as text or JSON written entry by entry as it is decoded, with
// memory for one entry. `open` hands out a source reading the input from its
// start; the text form reads it twice (the counts come first), JSON once.
// `size` is the size the report names. Returns the fault, if any.
std::optional<TraceFault> StreamTraceAsText(const std::function<TraceSource()> &open, uint64_t size,
                                            const std::string &fileName, std::ostream &out);
std::optional<TraceFault> StreamTraceAsJson(const TraceSource &source, uint64_t size,
                                            const std::string &fileName, std::ostream &out);

// The whole trace in memory (tests, fuzz targets).
DecodedTrace DecodeTrace(const uint8_t *data, size_t size);
inline DecodedTrace DecodeTrace(const std::string &bytes) {
    return DecodeTrace(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// Renderings. The text form is one line per record, indented by level, every
// field as name=value; the JSON form is one document on one line.
std::string TraceAsText(const DecodedTrace &trace, const std::string &fileName);
std::string TraceAsJson(const DecodedTrace &trace, const std::string &fileName);

// "FILE: byte N: message" for a fault.
std::string FaultLine(const TraceFault &fault, const std::string &fileName);

}  // namespace ormix_tool
