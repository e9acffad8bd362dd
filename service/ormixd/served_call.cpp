#include "service/ormixd/served_call.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/library_state.h"
#include "ormix.h"
#include "platform/endpoint.h"
#include "platform/platform.h"
#include "service/ormixd/clients.h"
#include "service/ormixd/mirrored_areas.h"
#include "service/ormixd/status.h"

namespace ormix {
namespace service {

namespace {

using wire::AreaHeader;
using wire::Function;

// Areas up to this size are plain memory; larger ones (a command, an
// answer) reserved address space that takes memory only where touched.
constexpr size_t kPlainArea = 64 * 1024;

struct Mirrors {
    Mirror areas[wire::kMaxAreas];
    // The caller's bytes as sent, to tell what the call changed.
    char *sent[wire::kMaxAreas];
    uint32_t count;
    // Small areas and their sent copies live here, not on the heap: most
    // calls need no allocation at all.
    alignas(16) char local[2048];
    size_t localUsed;
};

bool IsLocal(const Mirrors &mirrors, const char *block) {
    return block >= mirrors.local && block < mirrors.local + sizeof mirrors.local;
}

// `size` bytes for an area or a copy, zeroed when asked; null when none.
char *Take(Mirrors *mirrors, size_t size, bool zeroed) {
    const size_t rounded = (size + 15) & ~size_t(15);
    if (rounded >= size && rounded <= sizeof mirrors->local - mirrors->localUsed) {
        char *block = mirrors->local + mirrors->localUsed;
        mirrors->localUsed += rounded;
        if (zeroed) std::memset(block, 0, size);
        return block;
    }
    return static_cast<char *>(zeroed ? std::calloc(1, size) : std::malloc(size));
}

void Give(const Mirrors &mirrors, char *block) {
    if (!IsLocal(mirrors, block)) std::free(block);
}

void FreeMirrors(Mirrors *mirrors) {
    for (uint32_t i = 0; i < mirrors->count; ++i) {
        Mirror &mirror = mirrors->areas[i];
        if (mirror.reserved) {
            platform::ReleaseArea(mirror.base, mirror.allocated);
        } else {
            Give(*mirrors, mirror.base);
        }
        Give(*mirrors, mirrors->sent[i]);
    }
    mirrors->count = 0;
    mirrors->localUsed = 0;
}

// Memory for each area and its content read in, in the order sent.
bool ReadMirrors(Inbound *inbound, const AreaHeader *areas, uint8_t count, Mirrors *mirrors) {
    mirrors->count = 0;
    mirrors->localUsed = 0;
    for (uint8_t i = 0; i < count; ++i) {
        const AreaHeader &area = areas[i];
        Mirror &mirror = mirrors->areas[i];
        mirror = Mirror{nullptr, area.capacity, area.readable, area.writable, 0, false};
        mirrors->sent[i] = nullptr;
        ++mirrors->count;
        if (area.present == 0) continue;
        mirror.allocated = area.capacity == 0 ? 1 : area.capacity;
        if (mirror.allocated > kPlainArea) {
            mirror.reserved = true;
            mirror.base =
                static_cast<char *>(platform::ReserveArea(mirror.allocated, area.content));
        } else {
            mirror.base = Take(mirrors, mirror.allocated, true);
        }
        if (mirror.base == nullptr) return false;
        if (area.content == 0) continue;
        const wire::Source source = SourceOf(inbound);
        if (!source.read(source.context, mirror.base, area.content)) return false;
        mirrors->sent[i] = Take(mirrors, area.content, false);
        if (mirrors->sent[i] == nullptr) return false;
        std::memcpy(mirrors->sent[i], mirror.base, area.content);
    }
    return true;
}

template <typename T>
T *At(const Mirrors &mirrors, uint32_t index) {
    return reinterpret_cast<T *>(mirrors.areas[index].base);
}

// The client's InitOrmix: the service initialised at its start, for every
// channel. Only while that initialisation has failed (so that no client
// can use any channel) does a client's InitOrmix run it again; otherwise it
// changes nothing and returns the service's code. The selection is not used.
uint16_t ServiceInitOrmix(uint16_t *propagErr) {
    platform::GateAcquire();
    const uint16_t status = InitStatus;
    const uint16_t flag = PropagErrABMAT;
    platform::GateRelease();
    if (status != RC_OK) return InitOrmix(0, 0, propagErr);
    if (platform::IsBadWriteArea(propagErr, sizeof *propagErr) == 0) *propagErr = flag;
    return RC_OK;
}

uint16_t Run(const wire::CallHeader &call, const Mirrors &m, Holdings *holdings) {
    const uint16_t *n = call.numbers;
    switch (static_cast<Function>(call.function)) {
        case Function::kOuvrirSession: {
            uint16_t code = OuvrirSession(At<const char>(m, 0), At<const char>(m, 1),
                                          At<uint16_t>(m, 2), At<uint8_t>(m, 3));
            if (code == RC_OK) holdings->openedSession = *At<uint16_t>(m, 2);
            return code;
        }
        case Function::kFermerSession: {
            uint16_t code = FermerSession(n[0], At<uint16_t>(m, 0));
            if (code == RC_OK) holdings->closedSession = n[0];
            return code;
        }
        case Function::kDebutExclusivite: {
            uint16_t code = DebutExclusivite(At<const char>(m, 0), At<char>(m, 1), At<char>(m, 2),
                                             At<uint16_t>(m, 3));
            if (code == RC_OK) holdings->takenExclusivity = *At<uint16_t>(m, 3);
            return code;
        }
        case Function::kFinExclusivite: {
            uint16_t code = FinExclusivite(n[0]);
            if (code == RC_OK) holdings->releasedExclusivity = n[0];
            return code;
        }
        case Function::kEcritContexte:
            return EcritContexte(n[0], n[1], At<const void>(m, 0), At<const uint16_t>(m, 1));
        case Function::kLitContexte:
            return LitContexte(n[0], n[1], At<void>(m, 0), At<uint16_t>(m, 1));
        case Function::kUsDump:
            return usDump(n[0], n[1], At<uint16_t>(m, 0), At<uint16_t>(m, 1), At<void>(m, 2));
        case Function::kEchange:
            return Echange(n[0], n[1], At<const void>(m, 0), At<const uint32_t>(m, 1),
                           At<void>(m, 2), At<uint32_t>(m, 3));
        case Function::kLireVersion:
            return LireVersion(At<uint8_t>(m, 0), At<uint16_t>(m, 1), At<uint8_t>(m, 2));
        case Function::kInitOrmix: return ServiceInitOrmix(At<uint16_t>(m, 0));
    }
    return RC_FAILED;
}

// End of the part of an answer area the protocol library may have written:
// its last byte that is not zero (the mirror started as zeros), or the
// length it reported, whichever is further, within the area.
uint32_t AnswerWritten(const Mirror &answer, uint32_t lengthBefore, uint32_t lengthAfter) {
    if (answer.base == nullptr || answer.writable == 0) return 0;
    uint32_t end = 0;
    if (lengthAfter != lengthBefore)
        end = lengthAfter < answer.writable ? lengthAfter : answer.writable;
    size_t scan = platform::TouchedExtent(answer.base, answer.writable);
    while (scan > end && answer.base[scan - 1] == 0) --scan;
    return scan > end ? static_cast<uint32_t>(scan) : end;
}

// The run of bytes the call changed in an area that carried the caller's
// bytes along.
wire::WrittenRun ChangedRun(const Mirror &mirror, const char *sent, uint32_t sentLength) {
    wire::WrittenRun run = {0, 0};
    const uint32_t limit = mirror.writable;
    if (mirror.base == nullptr || limit == 0) return run;
    uint32_t first = 0;
    auto changed = [&](uint32_t i) {
        return i >= sentLength ? mirror.base[i] != 0 : mirror.base[i] != sent[i];
    };
    while (first < limit && !changed(first)) ++first;
    if (first == limit) return run;
    uint32_t last = limit;
    while (last > first && !changed(last - 1)) --last;
    run.offset = first;
    run.length = last - first;
    return run;
}

}  // namespace

uint64_t MessageDeadline() {
    return platform::MonotonicMicroseconds() + uint64_t(CurrentLimits().messageTimeoutMs) * 1000;
}

namespace {

bool ReadInbound(void *context, void *bytes, size_t length) {
    Inbound *inbound = static_cast<Inbound *>(context);
    char *at = static_cast<char *>(bytes);
    if (length == 0) return true;
    if (inbound->deadline == 0) {
        // Between messages a connection may wait as long as it likes; the
        // first byte starts the message's time.
        inbound->outcome = platform::ReceiveBy(inbound->connection, at, 1, 0);
        if (inbound->outcome != platform::Transfer::kDone) return false;
        inbound->deadline = MessageDeadline();
        inbound->partial = true;
        ++at;
        --length;
    }
    inbound->outcome = platform::ReceiveBy(inbound->connection, at, length, inbound->deadline);
    inbound->partial = true;
    return inbound->outcome == platform::Transfer::kDone;
}

}  // namespace

wire::Source SourceOf(Inbound *inbound) {
    return wire::Source{ReadInbound, inbound};
}

void NextMessage(Inbound *inbound) {
    inbound->deadline = 0;
    inbound->partial = false;
}

Served ServeCall(Inbound *inbound, const wire::CallHeader &call, const AreaHeader *areas,
                 Client &client) {
    // The headers kept to the call's shape: only now is memory given to
    // its areas and their contents read.
    Mirrors mirrors;
    if (!ReadMirrors(inbound, areas, call.areaCount, &mirrors)) {
        FreeMirrors(&mirrors);
        return inbound->outcome == platform::Transfer::kLate ? Served::kLate : Served::kBroken;
    }
    const bool opensSession = call.function == uint16_t(Function::kOuvrirSession);
    const bool echange = call.function == uint16_t(Function::kEchange);
    const uint32_t answerBefore =
        echange && mirrors.areas[3].base != nullptr && areas[3].content == 4
            ? *At<uint32_t>(mirrors, 3)
            : 0;

    // The calls that hand out numbers run while no gone client's holdings
    // are being released, so that a number is never taken from its new owner.
    const bool handsOutNumbers = call.function == uint16_t(Function::kOuvrirSession) ||
                                 call.function == uint16_t(Function::kDebutExclusivite);
    Holdings holdings = {0, 0, 0, 0};
    if (handsOutNumbers) LockHoldings();
    UseMirrors(mirrors.areas, mirrors.count);
    // A client that holds as many sessions as it may opens no other: the
    // call changes nothing and gives RC_NO_RESOURCE.
    const auto started = std::chrono::steady_clock::now();
    const uint16_t code =
        opensSession && !MayOpenSession(client) ? RC_NO_RESOURCE : Run(call, mirrors, &holdings);
    const auto ended = std::chrono::steady_clock::now();
    UseMirrors(nullptr, 0);
    if (echange)
        NoteExchange(
            call.numbers[0],
            uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(ended - started).count()),
            code);
    if (holdings.openedSession != 0)
        NoteSessionOpened(holdings.openedSession, At<const char>(mirrors, 0),
                          At<const char>(mirrors, 1));
    if (holdings.closedSession != 0) NoteSessionClosed(holdings.closedSession);
    RecordHoldings(client, holdings);
    if (handsOutNumbers) UnlockHoldings();

    wire::ResultHeader result = {code, call.areaCount, 0};
    wire::WrittenRun runs[wire::kMaxAreas];
    platform::Piece pieces[2 + 2 * wire::kMaxAreas];
    size_t used = 2;
    uint64_t length = sizeof result + call.areaCount * sizeof(wire::WrittenRun);
    for (uint32_t i = 0; i < call.areaCount; ++i) {
        const Mirror &mirror = mirrors.areas[i];
        if (echange && i == 2) {
            const uint32_t after = mirrors.areas[3].base != nullptr ? *At<uint32_t>(mirrors, 3) : 0;
            runs[i] = {0, AnswerWritten(mirror, answerBefore, after)};
        } else {
            runs[i] = ChangedRun(mirror, mirrors.sent[i], areas[i].content);
        }
        if (runs[i].length != 0) pieces[used++] = {mirror.base + runs[i].offset, runs[i].length};
        length += runs[i].length;
    }
    const wire::FrameHeader answer = {wire::kFrameMagic, uint16_t(wire::Kind::kResult), 0, length};
    pieces[0] = {&answer, sizeof answer};
    // The result header and the run headers travel together.
    struct {
        wire::ResultHeader result;
        wire::WrittenRun runs[wire::kMaxAreas];
    } head;
    head.result = result;
    std::memcpy(head.runs, runs, call.areaCount * sizeof(wire::WrittenRun));
    pieces[1] = {&head, sizeof head.result + call.areaCount * sizeof(wire::WrittenRun)};
    // A client that does not take its answer in time loses its connection
    // (and so this thread), never another client's turn.
    const platform::Transfer sent =
        platform::SendPiecesBy(inbound->connection, pieces, used, MessageDeadline());
    FreeMirrors(&mirrors);
    // A client gone meanwhile loses only its answer.
    if (sent == platform::Transfer::kLate) return Served::kAnswerNotTaken;
    return sent == platform::Transfer::kDone ? Served::kDone : Served::kBroken;
}

}  // namespace service
}  // namespace ormix
