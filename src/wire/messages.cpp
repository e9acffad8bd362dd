#include "wire/messages.h"

namespace ormix {
namespace wire {

namespace {

constexpr uint32_t kAny32 = 0xFFFFFFFFu;
// A text of at most `limit` characters is sent as read: up to one character
// past its limit (which the call refuses) and a terminator. An exclusivity
// list's area reaches 4096 bytes past its terminator, as far as the call's
// test of it may look.
constexpr uint32_t TextArea(uint32_t limit) {
    return limit + 2;
}

// In the order of Function, from 1. The limits are those the calls document:
// names of 16 and 8 characters, holder buffers of 17 and 9 bytes, contexts
// and records addressed by 16-bit lengths, a command and an answer measured
// in 32 bits, a version table of a 16-bit count of 8-byte entries.
const CallShape kShapes[kFunctionCount] = {
    {4, {{TextArea(16), TextArea(16)}, {TextArea(8), TextArea(8)}, {2, 2}, {1, 1}}},
    {1, {{2, 2}}},
    {4, {{kMaxListText + 4098, TextArea(kMaxListText)}, {17, 17}, {9, 9}, {2, 2}}},
    {0, {}},
    {2, {{65535, 65535}, {2, 2}}},
    {2, {{65535, 65535}, {2, 2}}},
    {3, {{2, 2}, {2, 2}, {65535, 65535}}},
    {4, {{kAny32, kAny32}, {4, 4}, {kAny32, 0}, {4, 4}}},
    {3, {{4, 4}, {2, 2}, {65535u * 8u, 65535u * 8u}}},
    {1, {{2, 2}}},
};

}  // namespace

const CallShape *ShapeOf(uint16_t function) {
    if (function < 1 || function > kFunctionCount) return nullptr;
    return &kShapes[function - 1];
}

bool CallFitsShape(const CallHeader &call, const AreaHeader *areas) {
    const CallShape *shape = ShapeOf(call.function);
    if (shape == nullptr || call.areaCount != shape->areaCount) return false;
    for (uint8_t i = 0; i < call.areaCount; ++i) {
        const AreaHeader &area = areas[i];
        const AreaLimit &limit = shape->areas[i];
        if (area.present > 1 || area.capacity > limit.capacity) return false;
        if (area.readable > area.capacity || area.writable > area.capacity) return false;
        if (area.content > area.readable || area.content > limit.content) return false;
        if (area.present == 0 && (area.capacity | area.readable | area.writable) != 0) return false;
    }
    return true;
}

Decoded ReadHello(const Source &source, Hello *hello) {
    FrameHeader frame;
    if (!source.read(source.context, &frame, sizeof frame)) return Decoded::kEnded;
    if (frame.magic != kFrameMagic || frame.kind != uint16_t(Kind::kHello) ||
        frame.length != sizeof *hello)
        return Decoded::kNoFrame;
    return source.read(source.context, hello, sizeof *hello) ? Decoded::kMessage : Decoded::kEnded;
}

Decoded ReadOpening(const Source &source, Hello *hello, StatusQuery *query, bool *status) {
    FrameHeader frame;
    if (!source.read(source.context, &frame, sizeof frame)) return Decoded::kEnded;
    *status = frame.kind == uint16_t(Kind::kStatusQuery);
    void *body = *status ? static_cast<void *>(query) : static_cast<void *>(hello);
    const uint64_t length = *status ? sizeof *query : sizeof *hello;
    if (frame.magic != kFrameMagic || frame.length != length ||
        (!*status && frame.kind != uint16_t(Kind::kHello)))
        return Decoded::kNoFrame;
    return source.read(source.context, body, size_t(length)) ? Decoded::kMessage : Decoded::kEnded;
}

uint64_t LongestCallBody() {
    uint64_t longest = 0;
    for (const CallShape &shape : kShapes) {
        uint64_t length = sizeof(CallHeader) + uint64_t(shape.areaCount) * sizeof(AreaHeader);
        for (uint8_t i = 0; i < shape.areaCount; ++i) length += shape.areas[i].content;
        if (length > longest) longest = length;
    }
    return longest;
}

Decoded ReadCallHeads(const Source &source, CallHeader *call, AreaHeader *areas) {
    FrameHeader frame;
    if (!source.read(source.context, &frame, sizeof frame)) return Decoded::kEnded;
    if (frame.magic != kFrameMagic || frame.kind != uint16_t(Kind::kCall)) return Decoded::kNoFrame;
    // A length no call can have is refused before another byte is read.
    if (frame.length < sizeof *call || frame.length > LongestCallBody()) return Decoded::kBadShape;
    if (!source.read(source.context, call, sizeof *call)) return Decoded::kEnded;
    const CallShape *shape = ShapeOf(call->function);
    if (shape == nullptr || call->areaCount != shape->areaCount ||
        frame.length < sizeof *call + uint64_t(call->areaCount) * sizeof(AreaHeader))
        return Decoded::kBadShape;
    if (call->areaCount != 0 &&
        !source.read(source.context, areas, call->areaCount * sizeof(AreaHeader)))
        return Decoded::kEnded;
    if (!CallFitsShape(*call, areas) || CallBodyLength(*call, areas) != frame.length)
        return Decoded::kBadShape;
    return Decoded::kMessage;
}

uint64_t CallBodyLength(const CallHeader &call, const AreaHeader *areas) {
    uint64_t length = sizeof(CallHeader) + uint64_t(call.areaCount) * sizeof(AreaHeader);
    for (uint8_t i = 0; i < call.areaCount; ++i) length += areas[i].content;
    return length;
}

bool StatusReportLength(const StatusHead &head, const StatusClient *clients, uint64_t *length) {
    if (head.clientCount > kMaxStatusClients || head.channelCount > kMaxStatusChannels)
        return false;
    uint64_t sessions = 0, exclusivities = 0;
    for (uint32_t i = 0; i < head.clientCount; ++i) {
        sessions += clients[i].sessionCount;
        exclusivities += clients[i].exclusivityCount;
    }
    if (sessions > kMaxStatusNumbers || exclusivities > kMaxStatusNumbers) return false;
    *length = sizeof(StatusHead) + uint64_t(head.clientCount) * sizeof(StatusClient) +
              sessions * sizeof(StatusSession) + exclusivities * sizeof(uint16_t) +
              uint64_t(head.channelCount) * sizeof(StatusChannel);
    return true;
}

}  // namespace wire
}  // namespace ormix
