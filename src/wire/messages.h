// What the library in client mode and the service say to each other over
// the endpoint: frames of a fixed header and a body whose every part has a
// size bounded by what the call it carries may read or write.
//
// A client process first opens its control connection: Hello with token 0,
// answered by Welcome with the token that names the client from then on, or
// Refused. The control connection carries nothing more; its end is the
// client's end. Every further connection says Hello with that token and
// then carries Call frames, each answered by one Result frame, one call at a
// time. Multi-byte numbers are little-endian (both ends assert it).
//
// A connection whose first frame is a StatusQuery is no client's: it gets
// one StatusReport (or Refused, for another protocol version) and ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ormix {
namespace wire {

// Raised whenever a frame changes meaning; both ends refuse another number.
constexpr uint32_t kProtocolVersion = 1;
constexpr uint32_t kFrameMagic = 0x584D524Fu;  // "ORMX"

enum class Kind : uint16_t {
    kHello = 1,
    kWelcome = 2,
    kRefused = 3,
    kCall = 4,
    kResult = 5,
    kStatusQuery = 6,
    kStatusReport = 7,
};

// Why a Hello was refused.
enum class Refusal : uint16_t {
    kVersion = 1,        // the other end speaks another protocol version
    kUnknownClient = 2,  // the token names no client of this service (it restarted)
    kBusy = 3,           // the service has as many clients as it takes
};

// The ten functions, as a Call names them.
enum class Function : uint16_t {
    kOuvrirSession = 1,
    kFermerSession,
    kDebutExclusivite,
    kFinExclusivite,
    kEcritContexte,
    kLitContexte,
    kUsDump,
    kEchange,
    kLireVersion,
    kInitOrmix,
};
constexpr uint16_t kFunctionCount = 10;

#pragma pack(push, 1)
struct FrameHeader {
    uint32_t magic;
    uint16_t kind;
    uint16_t reserved;
    uint64_t length;  // bytes of the body that follows
};
struct Hello {
    uint32_t version;
    uint32_t reserved;
    uint64_t token;    // 0: a new client, on its control connection
    uint64_t process;  // the client's process number, for the service's log
};
struct Welcome {
    uint32_t version;
    uint32_t reserved;
    uint64_t token;
};
struct Refused {
    uint32_t version;  // the refusing end's protocol version
    uint16_t reason;   // a Refusal
    uint16_t reserved;
};
// A call: the function, its number arguments in their order, and one area
// per pointer argument, in their order, each followed in the body by its
// content bytes after all the area headers.
struct CallHeader {
    uint16_t function;
    uint16_t numbers[3];
    uint8_t areaCount;
    uint8_t reserved[3];
};
// One of the caller's areas as the caller's process found it. The area is
// `capacity` bytes; its first `readable` bytes can be read and its first
// `writable` bytes written (each test the call makes of it is answered from
// these); `content` bytes of it are sent (the rest reads as zero).
struct AreaHeader {
    uint8_t present;  // 0: a null pointer
    uint8_t reserved[3];
    uint32_t capacity;
    uint32_t readable;
    uint32_t writable;
    uint32_t content;
};
// The answer: the call's code, then per area the bytes the call wrote there
// (one run from `offset`, `length` 0 when none), their bytes after all the
// run headers.
struct ResultHeader {
    uint16_t code;
    uint8_t areaCount;
    uint8_t reserved;
};
struct WrittenRun {
    uint32_t offset;
    uint32_t length;
};

// What the service tells of itself: a StatusHead, then `clientCount`
// StatusClient, then the sessions of every client in client order (each
// client's `sessionCount` StatusSession), then their exclusivities in the
// same order (each client's `exclusivityCount` numbers, u16), then
// `channelCount` StatusChannel. Texts are NUL-terminated in their areas.
struct StatusQuery {
    uint32_t version;
    uint32_t reserved;
};
struct StatusHead {
    uint32_t version;
    uint16_t initStatus;  // the code of the service's initialisation
    uint16_t clientCount;
    uint64_t process;   // the service's own process number
    uint64_t uptimeMs;  // since the service started
    uint16_t channelCount;
    uint16_t clientsLeftOut;  // clients past kMaxStatusClients, not listed
    uint32_t reserved;
};
struct StatusClient {
    uint32_t number;   // the service's number of the client, as its log says
    uint32_t user;     // the user id the system gives for the peer (kUnknownUser: none)
    uint64_t process;  // the peer's process number as the system gives it
    char userName[32];
    char program[32];  // the program's name where the system tells it
    uint16_t sessionCount;
    uint16_t exclusivityCount;
    uint32_t reserved;
};
struct StatusSession {
    uint16_t number;
    uint16_t exclusivity;  // held by the session; 0 = none
    uint16_t channel;      // position in the channel list, from 1; 0 = unknown
    char application[18];
    char resource[10];
};
struct StatusChannel {
    uint8_t type;  // Tcanal
    uint8_t reserved;
    uint16_t protocol;
    char index[40];
    uint16_t exclusivity;  // held on the whole channel; 0 = none
    uint16_t unavailable;  // 1 = unusable
    uint16_t sessionCount;
    uint16_t reserved2;
    uint64_t exchanges;  // Echange calls on the channel's sessions since start
    uint64_t failed;     // of which returned another code than RC_OK
    uint64_t p50Ns;      // latency of those calls in the service, nanoseconds
    uint64_t p99Ns;
};
#pragma pack(pop)

static_assert(sizeof(StatusQuery) == 8 && sizeof(StatusHead) == 32 && sizeof(StatusClient) == 88 &&
                  sizeof(StatusSession) == 34 && sizeof(StatusChannel) == 84,
              "status layouts");

constexpr uint32_t kUnknownUser = 0xFFFFFFFFu;
// Most clients a report lists (the others are counted), most sessions and
// exclusivities (their numbers are 16-bit), most channels.
constexpr uint32_t kMaxStatusClients = 4096;
constexpr uint32_t kMaxStatusNumbers = 65535;
constexpr uint32_t kMaxStatusChannels = 256;
constexpr uint64_t kMaxStatusBody =
    sizeof(StatusHead) + uint64_t(kMaxStatusClients) * sizeof(StatusClient) +
    uint64_t(kMaxStatusNumbers) * (sizeof(StatusSession) + sizeof(uint16_t)) +
    uint64_t(kMaxStatusChannels) * sizeof(StatusChannel);

// The body length a report with this head and these clients must have;
// false when the head or the clients' counts break the limits above.
bool StatusReportLength(const StatusHead &head, const StatusClient *clients, uint64_t *length);

static_assert(sizeof(FrameHeader) == 16, "frame header layout");
static_assert(sizeof(Hello) == 24 && sizeof(Welcome) == 16 && sizeof(Refused) == 8,
              "handshake layouts");
static_assert(sizeof(CallHeader) == 12 && sizeof(AreaHeader) == 20, "call layouts");
static_assert(sizeof(ResultHeader) == 4 && sizeof(WrittenRun) == 8, "result layouts");

// Most areas of any call.
constexpr uint8_t kMaxAreas = 4;
// The longest exclusivity list sent as it stands; a longer one is sent as
// the items it holds (the same outcome, see the client).
constexpr uint32_t kMaxListText = 65536;

// The largest size and the most content bytes each area of a call may have.
struct AreaLimit {
    uint32_t capacity;
    uint32_t content;
};
struct CallShape {
    uint8_t areaCount;
    AreaLimit areas[kMaxAreas];
};

// The shape of `function`; null for a number that names no function.
const CallShape *ShapeOf(uint16_t function);

// True when a call's headers keep to its function's shape: the area count,
// each area's sizes within its limits, readable and writable prefixes within
// the area, content within what can be read.
bool CallFitsShape(const CallHeader &call, const AreaHeader *areas);

// The longest body any call may have.
uint64_t LongestCallBody();

// The body length a call with these headers must have.
uint64_t CallBodyLength(const CallHeader &call, const AreaHeader *areas);

// Longest body of the frames without content: a Hello, a Welcome, a Refused.
constexpr uint64_t kMaxHandshakeBody = sizeof(Hello);

// Where the service reads a client's bytes from: `read` gives exactly
// `length` bytes, or false when they cannot be had (the stream ended, the
// time the message may take ran out).
struct Source {
    bool (*read)(void *context, void *bytes, size_t length);
    void *context;
};

// What the service made of the start of a message.
enum class Decoded : uint8_t {
    kMessage,   // as expected; what follows is the message's own
    kEnded,     // the source gave out before the headers were whole
    kNoFrame,   // no frame header (another magic) or a frame of another kind
    kBadShape,  // a call outside its function's shape, or a body length not its own
};

// Reads a Hello frame whole: its header, then exactly its body. Nothing is
// read past a frame header that is no Hello of the right length.
Decoded ReadHello(const Source &source, Hello *hello);

// Reads the first message of a connection: a Hello, or a StatusQuery (then
// *status is true), each of its own length. Nothing is read past a frame
// header that is neither.
Decoded ReadOpening(const Source &source, Hello *hello, StatusQuery *query, bool *status);

// Reads the headers of a Call frame: the frame header, the call header and
// its area headers, each checked before the next is read, and the whole
// against the call's shape. What is read never goes past the frame's
// length; on kMessage exactly the area contents remain of the body, their
// sum within each area's limit.
Decoded ReadCallHeads(const Source &source, CallHeader *call, AreaHeader *areas);

}  // namespace wire
}  // namespace ormix
