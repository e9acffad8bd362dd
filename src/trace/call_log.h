// The call log: one text line per exported call and per protocol-library
// call, for integrators who need the history of a site. Off unless
// [TRACE] CallLog or ORMIX_CALL_LOG names a file.
//
// A call builds its line on its own stack and hands it to a bounded buffer
// in memory; a background thread writes the buffer out. No call ever waits
// for the disk: when the buffer is full the line is dropped and counted,
// and the log says how many lines it lost.
//
// Line format (fields separated by one blank, always in this order):
//   TIME THREAD KIND FUNCTION CODE NAME DURATION [ARGUMENT...] [-> OUTPUT...]
//   2026-12-25T10:42:01.123456Z 4711 api OuvrirSession 0x0000 RC_OK 31us
//       application="READER" resource="GATE1" -> session=1 lad=1
// TIME is UTC with microseconds, taken when the call started; THREAD the
// system's thread number; KIND api (an exported call), pro (a call into a
// protocol library) or log (the log's own lines); CODE and NAME the result
// ("-" where there is none, "?" for a code the manager has no name for);
// DURATION in microseconds. Arguments and outputs are key=value, texts in
// double quotes with \" \\ and \xNN escapes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/library_state.h"

namespace ormix {

constexpr size_t kCallLogLineCapacity = 4096;
// Payload bytes shown per field when CallLogData=1; longer ones end in "...".
constexpr size_t kCallLogDataLimit = 512;
// Each of the two halves of the buffer.
constexpr size_t kCallLogBufferBytes = 256 * 1024;
constexpr const char *kCallLogVariable = "ORMIX_CALL_LOG";

// True while calls must look at the log: it is on, or no initialisation has
// decided yet whether it is. The one test a call makes when the log is off.
extern std::atomic<bool> CallLogWatch;
inline bool CallLogWatching() {
    return __builtin_expect(CallLogWatch.load(std::memory_order_relaxed), 0);
}
// Lines are being taken.
bool CallLogOn();
// CallLogData=1: command, answer and context bytes go into the lines.
bool CallLogHoldsData();

enum class CallLogKind : uint8_t { kApi, kProtocol };

// One line being built. Arguments are added before the call, outputs after
// CallLogOutputs; CallLogEnd puts the fixed fields in front and hands the
// line over.
struct CallLogLine {
    uint64_t startWall;
    uint64_t startMono;
    size_t end;
    bool cut;
    char text[kCallLogLineCapacity];
};

void CallLogBegin(CallLogLine *line);
void CallLogNumber(CallLogLine *line, const char *key, uint64_t value);
// A bare token: null, held, released, unreadable...
void CallLogWord(CallLogLine *line, const char *key, const char *word);
// `length` bytes of `text` in quotes; `more` marks a text cut short.
void CallLogText(CallLogLine *line, const char *key, const char *text, size_t length, bool more);
// Bytes in hexadecimal (at most kCallLogDataLimit of them).
void CallLogBytes(CallLogLine *line, const char *key, const void *bytes, size_t length);
void CallLogOutputs(CallLogLine *line);
void CallLogEnd(CallLogLine *line, CallLogKind kind, const char *function, uint16_t code);
// For an entry point that reports nothing (ProTermin).
void CallLogEndWithoutCode(CallLogLine *line, CallLogKind kind, const char *function);

// Initialisation step: reads [TRACE] CallLog, CallLogData and CallLogMax and
// ORMIX_CALL_LOG, and starts the log when a file is named. Never fails: the
// log changes no result. A log already running is kept as it is.
uint16_t StartCallLog();
// The call log's settings as StartCallLog reads them, for the tools.
struct CallLogSettings {
    char path[kPathCapacity];  // empty: no call log
    bool fromVariable;         // ORMIX_CALL_LOG decided it (it is set)
    bool data;                 // CallLogData=1
    uint64_t maxBytes;         // CallLogMax, in bytes
};
void ReadCallLogSettings(CallLogSettings *settings);
// At unload and process end: the writer stops, every line taken is written,
// the file is closed.
void StopCallLog(bool processEnding);

// Runs `call` and logs it: `arguments(line)` before it, `outputs(line,
// result)` after it (it calls CallLogOutputs when it has any). Only for a
// call made while CallLogWatching().
template <typename Arguments, typename Call, typename Outputs>
uint16_t CallLogged(CallLogKind kind, const char *function, Arguments &&arguments, Call &&call,
                    Outputs &&outputs) {
    CallLogLine line;
    CallLogBegin(&line);
    arguments(&line);
    uint16_t result = call();
    if (CallLogOn()) {
        outputs(&line, result);
        CallLogEnd(&line, kind, function, result);
    }
    return result;
}
inline void NoCallLogOutputs(CallLogLine *, uint16_t) {}

// Test seam: runs on the writer thread before each write to the file.
using CallLogWriteHook = void (*)();
void SetCallLogWriteHook(CallLogWriteHook hook);

}  // namespace ormix
