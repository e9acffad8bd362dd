// Fuzz target for the service's message decoder. The input is what one
// client sent on a connection: a Hello, then Call frames, as the service
// reads them (ReadHello, then ReadCallHeads and the area contents of each
// call that keeps to its shape, until the first that does not).
// - Nothing is read past the input, and no read goes past the frame it is
//   in: a frame's header, call header and area headers never take more
//   than the length it names.
// - A call accepted has the area count of its function, each area within
//   the limits of its shape, and a body of exactly its headers and contents.
// - A frame header naming more than any call may have is refused after its
//   16 bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wire/messages.h"

using namespace ormix::wire;

namespace {

struct Input {
    const uint8_t *bytes;
    size_t length;
    size_t at;
};

bool Read(void *context, void *bytes, size_t length) {
    Input *input = static_cast<Input *>(context);
    if (length > input->length - input->at) {
        input->at = input->length;
        return false;
    }
    std::memcpy(bytes, input->bytes + input->at, length);
    input->at += length;
    return true;
}

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "wire_fuzz: %s\n", what);
    std::abort();
}

FrameHeader FrameAt(const Input &input, size_t start) {
    FrameHeader frame = {};
    std::memcpy(&frame, input.bytes + start, sizeof frame);
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input input = {data, size, 0};
    const Source source = {Read, &input};
    Hello hello;
    if (ReadHello(source, &hello) != Decoded::kMessage) return 0;
    if (input.at != sizeof(FrameHeader) + sizeof hello) Fail("a Hello of another length");
    for (;;) {
        const size_t start = input.at;
        CallHeader call;
        AreaHeader areas[kMaxAreas];
        const Decoded decoded = ReadCallHeads(source, &call, areas);
        if (decoded == Decoded::kEnded) {
            if (input.at != input.length) Fail("a frame ended before the input did");
            return 0;
        }
        if (input.at - start < sizeof(FrameHeader)) Fail("a verdict before the frame header");
        const FrameHeader frame = FrameAt(input, start);
        const uint64_t read = input.at - start - sizeof(FrameHeader);
        if (decoded != Decoded::kMessage) {
            if (read > frame.length) Fail("headers read past the frame's length");
            if (frame.length > LongestCallBody() && read != 0)
                Fail("read on after a length no call can have");
            return 0;
        }
        const CallShape *shape = ShapeOf(call.function);
        if (shape == nullptr || call.areaCount != shape->areaCount) Fail("a call of no shape");
        uint64_t body = sizeof call + uint64_t(call.areaCount) * sizeof(AreaHeader);
        if (read != body) Fail("headers of another length");
        for (uint8_t i = 0; i < call.areaCount; ++i) {
            const AreaHeader &area = areas[i];
            if (area.capacity > shape->areas[i].capacity ||
                area.content > shape->areas[i].content || area.content > area.readable ||
                area.readable > area.capacity || area.writable > area.capacity)
                Fail("an area outside its limits");
            body += area.content;
        }
        if (body != frame.length || body > LongestCallBody()) Fail("a body not its own");
        // The contents, as the service reads them into its mirrors.
        for (uint8_t i = 0; i < call.areaCount; ++i) {
            if (areas[i].content > input.length - input.at) return 0;
            input.at += areas[i].content;
        }
    }
}
