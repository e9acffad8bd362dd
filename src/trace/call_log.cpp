#include "trace/call_log.h"

#include <cstring>

#include "config/ini_keys.h"
#include "core/library_state.h"
#include "core/return_codes.h"
#include "core/version.h"
#include "ormix.h"
#include "platform/platform.h"

namespace ormix {

std::atomic<bool> CallLogWatch{true};

namespace {

// Room kept free at the start of every line for the fixed fields, which are
// known only when the call has ended.
constexpr size_t kPrefixRoom = 160;
// Room kept free at the end for "...", the outputs marker and the newline.
constexpr size_t kTailRoom = 16;
constexpr uint32_t kFlushIntervalMs = 200;

struct CallLogState {
    std::atomic<bool> started;  // buffers allocated, writer started
    bool on;                    // lines are taken (worker lock)
    std::atomic<bool> data;
    uint64_t maxBytes;
    char path[kPathCapacity];
    char rotated[kPathCapacity + 2];
    char ini[kPathCapacity];  // the configuration file in use when the log started
    char *buffer[2];
    size_t fill[2];
    int active;        // the half lines go to (worker lock)
    uint64_t dropped;  // lines lost since the last batch (worker lock)
    // The fields below are the writer's, or the stopping thread's once the
    // writer stopped.
    uintptr_t file;
    bool headerDue;      // the file was opened and has no header of ours yet
    uint64_t freshEnd;   // its size after our header when that began it, else ~0
    bool full;           // it reached its bound and could not be rotated
    uint64_t unwritten;  // lines that could not be written, not yet reported
    std::atomic<CallLogWriteHook> hook;
};

CallLogState gLog;

// ------------------------------------------------------------ formatting

size_t Room(const CallLogLine *line) {
    return kCallLogLineCapacity - kTailRoom - line->end;
}

void Put(CallLogLine *line, const char *text, size_t length) {
    std::memcpy(line->text + line->end, text, length);
    line->end += length;
}

void PutChar(CallLogLine *line, char c) {
    line->text[line->end++] = c;
}

size_t Decimal(char *out, uint64_t value) {
    char digits[20];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
    return count;
}

void Padded(char *out, uint64_t value, size_t width) {
    for (size_t i = width; i-- > 0;) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

const char kHex[] = "0123456789ABCDEF";

// Starts " key=" when the line has room for it and `need` bytes after it.
bool Key(CallLogLine *line, const char *key, size_t need) {
    size_t keyLength = std::strlen(key);
    if (line->cut || Room(line) < keyLength + 2 + need) {
        line->cut = true;
        return false;
    }
    PutChar(line, ' ');
    Put(line, key, keyLength);
    PutChar(line, '=');
    return true;
}

// "YYYY-MM-DDTHH:MM:SS.uuuuuuZ": 27 characters, from microseconds since 1970.
size_t Timestamp(char *out, uint64_t microseconds) {
    uint64_t seconds = microseconds / 1000000u;
    int64_t days = static_cast<int64_t>(seconds / 86400u);
    uint64_t second = seconds % 86400u;
    // Days to a civil date, proleptic Gregorian calendar.
    days += 719468;
    int64_t era = days / 146097;
    int64_t dayOfEra = days - era * 146097;
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    Padded(out, static_cast<uint64_t>(year), 4);
    out[4] = '-';
    Padded(out + 5, static_cast<uint64_t>(month), 2);
    out[7] = '-';
    Padded(out + 8, static_cast<uint64_t>(day), 2);
    out[10] = 'T';
    Padded(out + 11, second / 3600, 2);
    out[13] = ':';
    Padded(out + 14, second / 60 % 60, 2);
    out[16] = ':';
    Padded(out + 17, second % 60, 2);
    out[19] = '.';
    Padded(out + 20, microseconds % 1000000u, 6);
    out[26] = 'Z';
    return 27;
}

// The fixed fields, ending just before the arguments.
size_t Prefix(char *out, uint64_t wall, uint64_t thread, const char *kind, const char *function,
              const char *code, const char *name, const char *duration) {
    size_t n = Timestamp(out, wall);
    out[n++] = ' ';
    n += Decimal(out + n, thread);
    const char *fields[] = {kind, function, code, name, duration};
    for (const char *field : fields) {
        out[n++] = ' ';
        size_t length = std::strlen(field);
        // Function names are ours; the bound only keeps the room safe.
        if (length > 40) length = 40;
        std::memcpy(out + n, field, length);
        n += length;
    }
    return n;
}

// ---------------------------------------------------------------- buffer

void Push(const char *text, size_t length) {
    bool wake = false;
    platform::LockWorker();
    if (gLog.on) {
        int half = gLog.active;
        size_t fill = gLog.fill[half];
        if (length <= kCallLogBufferBytes - fill) {
            std::memcpy(gLog.buffer[half] + fill, text, length);
            gLog.fill[half] = fill + length;
            // The writer looks every interval anyway; it is woken early
            // only when half of the half is taken.
            wake = fill < kCallLogBufferBytes / 2 && fill + length >= kCallLogBufferBytes / 2;
        } else {
            ++gLog.dropped;
        }
    }
    platform::UnlockWorker();
    if (wake) platform::WakeWorker();
}

void Finish(CallLogLine *line, CallLogKind kind, const char *function, const char *code,
            const char *name) {
    uint64_t elapsed = platform::MonotonicMicroseconds() - line->startMono;
    if (line->cut) Put(line, " ...", 4);
    PutChar(line, '\n');
    char duration[24];
    size_t n = Decimal(duration, elapsed);
    std::memcpy(duration + n, "us", 3);
    char prefix[kPrefixRoom];
    size_t length =
        Prefix(prefix, line->startWall, platform::CurrentThreadNumber(),
               kind == CallLogKind::kApi ? "api" : "pro", function, code, name, duration);
    char *start = line->text + kPrefixRoom - length;
    std::memcpy(start, prefix, length);
    Push(start, line->end - (kPrefixRoom - length));
}

// ---------------------------------------------------------------- writer

// A line of the log itself, for the writer and the stopping thread.
size_t LogLine(char *out, size_t capacity, const char *function, const char *rest) {
    size_t n = Prefix(out, platform::WallClockMicroseconds(), platform::CurrentThreadNumber(),
                      "log", function, "-", "-", "-");
    size_t restLength = std::strlen(rest);
    if (restLength > capacity - n - 2) restLength = capacity - n - 2;
    if (restLength > 0) out[n++] = ' ';
    std::memcpy(out + n, rest, restLength);
    n += restLength;
    out[n++] = '\n';
    return n;
}

size_t LinesIn(const char *bytes, size_t length) {
    size_t lines = 0;
    for (size_t i = 0; i < length; ++i) lines += bytes[i] == '\n';
    return lines;
}

// The first line of every file a process opens: what wrote it and what it
// holds.
size_t HeaderLine(char *line, size_t capacity) {
    char rest[256 + 4 * kPathCapacity];
    size_t n = 0;
    auto add = [&rest, &n](const char *text) {
        size_t length = std::strlen(text);
        std::memcpy(rest + n, text, length);
        n += length;
    };
    add("version=");
    add(kDottedVersion);
    add(" pid=");
    n += Decimal(rest + n, platform::CurrentProcessNumber());
    add(" max=");
    n += Decimal(rest + n, gLog.maxBytes / 1024);
    add("KB");
    add(gLog.data ? " data=on note=\"this log holds exchange data: command, answer and context "
                    "bytes\""
                  : " data=off");
    // The configuration file, quoted as every text of the log is.
    add(" ini=\"");
    for (const char *at = gLog.ini; *at != '\0'; ++at) {
        unsigned char c = static_cast<unsigned char>(*at);
        if (c == '"' || c == '\\') {
            rest[n++] = '\\';
            rest[n++] = static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            const char escape[5] = {'\\', 'x', kHex[c >> 4], kHex[c & 15], '\0'};
            add(escape);
        } else {
            rest[n++] = static_cast<char>(c);
        }
    }
    add("\"");
    rest[n] = '\0';
    return LogLine(line, capacity, "CallLog", rest);
}

void CloseFile() {
    platform::CloseLogFile(gLog.file);
    gLog.file = 0;
}

bool OpenFile() {
    gLog.file = platform::OpenLogFile(gLog.path);
    gLog.headerDue = true;
    gLog.full = false;
    return gLog.file != 0;
}

// Takes the lock of the file the name gives now: another process logging to
// it may have rotated or removed the one this process has open, and nothing
// more goes into that one (it is <file>.1, or gone). Each time the file
// moves on while this process waits its turn, another writer had its turn
// and this one follows into the new file. Writers with long batches and a
// small bound rotate many times in a row, so what ends the wait is time,
// never a number of moves: as long as a lock is waited for.
bool TakeFile() {
    uint64_t deadline =
        platform::MonotonicMicroseconds() + uint64_t{platform::kLogFileLockWaitMs} * 1000u;
    for (;;) {
        if (gLog.file == 0 && !OpenFile()) return false;
        if (!platform::LockLogFile(gLog.file)) return false;
        if (platform::LogFileIsAt(gLog.file, gLog.path)) return true;
        platform::UnlockLogFile(gLog.file);
        CloseFile();
        if (platform::MonotonicMicroseconds() >= deadline) return false;
    }
}

// With the file taken: it moves to <file>.1 and a new one is taken. False
// when it cannot move (the .1 name is a directory, the directory may not be
// written); the file is then still held. False too when it moved but no new
// one could be taken: no file is then open, and nothing may be written (a
// "cannot rotate" notice would be false, and would go into a file another
// process holds).
bool Rotate() {
    if (!platform::RenameLogFile(gLog.path, gLog.rotated)) return false;
    platform::UnlockLogFile(gLog.file);
    CloseFile();
    if (TakeFile()) return true;
    CloseFile();
    return false;
}

// Said once when the file is full and cannot move: past the bound by this
// line alone. Lines are dropped from here on, and counted, until a rotation
// succeeds.
void SayFull() {
    if (gLog.full) return;
    gLog.full = true;
    char line[256];
    platform::WriteLogFile(gLog.file, line,
                           LogLine(line, sizeof line, "full", "reason=\"cannot rotate\""));
}

// Whole lines, with the file taken and kept under its bound: one rotation to
// <file>.1 when the next lines do not fit. A single line longer than the
// bound is written into a file of its own. Returns how many lines could not
// be written (the file could not be rotated, the disk is full); the file is
// released.
size_t WriteLines(const char *bytes, size_t length) {
    if (!TakeFile()) return LinesIn(bytes, length);
    char header[512 + 4 * kPathCapacity];
    while (length > 0) {
        uint64_t size = platform::LogFileSize(gLog.file);
        size_t headerLength = gLog.headerDue ? HeaderLine(header, sizeof header) : 0;
        uint64_t used = size + headerLength;
        uint64_t room = used < gLog.maxBytes ? gLog.maxBytes - used : 0;
        size_t take = 0;
        for (size_t i = 0; i < length && i < room; ++i) {
            if (bytes[i] == '\n') take = i + 1;
        }
        if (take == 0) {
            bool fresh = gLog.headerDue ? size == 0 : size == gLog.freshEnd;
            if (!fresh) {
                if (Rotate()) continue;
                if (gLog.file == 0) return LinesIn(bytes, length);
                SayFull();
                break;
            }
            const void *end = std::memchr(bytes, '\n', length);
            take = end != nullptr ? static_cast<size_t>(static_cast<const char *>(end) - bytes) + 1
                                  : length;
        }
        if (gLog.headerDue) {
            if (!platform::WriteLogFile(gLog.file, header, headerLength)) break;
            gLog.headerDue = false;
            gLog.freshEnd = size == 0 ? headerLength : ~uint64_t{0};
        }
        if (!platform::WriteLogFile(gLog.file, bytes, take)) {
            // Part of them may still fit: line by line, up to the first
            // that does not.
            const char *line = bytes;
            const char *stop = bytes + take;
            while (line < stop) {
                size_t left = static_cast<size_t>(stop - line);
                const char *next = static_cast<const char *>(std::memchr(line, '\n', left));
                next = next != nullptr ? next + 1 : stop;
                if (!platform::WriteLogFile(gLog.file, line, static_cast<size_t>(next - line)))
                    break;
                line = next;
            }
            length -= static_cast<size_t>(line - bytes);
            bytes = line;
            break;
        }
        gLog.freshEnd = ~uint64_t{0};
        bytes += take;
        length -= take;
    }
    platform::UnlockLogFile(gLog.file);
    return LinesIn(bytes, length);
}

// The lines of a batch, then how many were lost since the last report: in
// the buffer (`dropped`) and on the way to the file.
void WriteBatch(const char *bytes, size_t length, uint64_t dropped) {
    gLog.unwritten += WriteLines(bytes, length);
    uint64_t lost = gLog.unwritten + dropped;
    if (lost == 0) return;
    char rest[64] = "lines=";
    size_t n = 6 + Decimal(rest + 6, lost);
    rest[n] = '\0';
    char line[256];
    gLog.unwritten = WriteLines(line, LogLine(line, sizeof line, "dropped", rest)) == 0 ? 0 : lost;
}

// The log cannot be written (the file was refused): it is switched off, and
// calls stop building lines.
void SwitchOff() {
    platform::LockWorker();
    gLog.on = false;
    gLog.fill[0] = gLog.fill[1] = 0;
    gLog.dropped = 0;
    platform::UnlockWorker();
    CallLogWatch.store(false, std::memory_order_relaxed);
}

void WriterBody() {
    platform::LockWorker();
    bool opened = false;
    while (!platform::WorkerStopRequested()) {
        if (gLog.fill[gLog.active] < kCallLogBufferBytes / 2)
            platform::WaitForWork(kFlushIntervalMs);
        if (platform::WorkerStopRequested()) break;
        if (!opened) {
            // The file is opened here, never by a call holding the gate.
            platform::UnlockWorker();
            opened = OpenFile();
            if (!opened) {
                SwitchOff();
                return;
            }
            platform::LockWorker();
        }
        int taken = gLog.active;
        size_t length = gLog.fill[taken];
        uint64_t dropped = gLog.dropped;
        if (length == 0 && dropped == 0) continue;
        gLog.active = 1 - taken;
        gLog.dropped = 0;
        platform::UnlockWorker();
        CallLogWriteHook hook = gLog.hook.load();
        if (hook != nullptr) hook();
        WriteBatch(gLog.buffer[taken], length, dropped);
        platform::LockWorker();
        gLog.fill[taken] = 0;
    }
    platform::UnlockWorker();
}

// A forked child has no writer: its copy of the log stops, the parent's
// file is left to the parent.
void ForkedChild() {
    gLog.on = false;
    gLog.fill[0] = gLog.fill[1] = 0;
    gLog.dropped = 0;
    platform::CloseLogFile(gLog.file);
    gLog.file = 0;
    CallLogWatch.store(false, std::memory_order_relaxed);
}

// -------------------------------------------------------------- settings

// The file named by ORMIX_CALL_LOG when it is set (an empty value switches
// the log off), else by [TRACE] CallLog. False when none is named or the
// name does not fit.
bool ReadLogPath(char *path, bool iniReadable) {
    path[0] = '\0';
    if (platform::EnvironmentIsSet(kCallLogVariable)) {
        return platform::EnvironmentValue(kCallLogVariable, path, kPathCapacity) < kPathCapacity &&
               path[0] != '\0';
    }
    if (!iniReadable) return false;
    // Read without remembering the key: the last key read is the one an
    // error of the configuration names.
    constexpr const IniKeyRule &rule = RuleOf(IniKey::kCallLog);
    static_assert(rule.bufferSize == kPathCapacity, "the path's buffer holds the whole name");
    const char *section = SectionFormText(rule.section);
    uint32_t length = platform::IniReadString(section, rule.name, rule.defaultText, path,
                                              rule.bufferSize, IniFilePath);
    // A name cut to the buffer would name another file.
    char probe[rule.bufferSize + 1];
    if (length == rule.bufferSize - 1 &&
        platform::IniReadString(section, rule.name, rule.defaultText, probe, sizeof probe,
                                IniFilePath) > length) {
        path[0] = '\0';
    }
    return path[0] != '\0';
}

// An integer of [TRACE], read without remembering the key (as above).
int32_t ReadTraceInteger(IniKey key) {
    const IniKeyRule &rule = RuleOf(key);
    return platform::IniReadInt(SectionFormText(rule.section), rule.name, rule.defaultNumber,
                                IniFilePath);
}

void ReadSettings(bool iniReadable, bool *data, uint64_t *maxBytes) {
    const IniKeyRule &max = RuleOf(IniKey::kCallLogMax);
    *data = false;
    *maxBytes = static_cast<uint64_t>(max.defaultNumber) * 1024u;
    if (!iniReadable) return;
    *data = ReadTraceInteger(IniKey::kCallLogData) == 1;
    // Below the range reads as the default, above it as its top.
    int32_t kb = ReadTraceInteger(IniKey::kCallLogMax);
    if (kb < max.lowest) kb = max.defaultNumber;
    if (kb > max.highest) kb = max.highest;
    *maxBytes = static_cast<uint64_t>(kb) * 1024u;
}

void ReleaseBuffers() {
    platform::Release(gLog.buffer[0]);
    platform::Release(gLog.buffer[1]);
    gLog.buffer[0] = gLog.buffer[1] = nullptr;
}

}  // namespace

bool CallLogOn() {
    return CallLogWatching() && gLog.started;
}

bool CallLogHoldsData() {
    return gLog.data;
}

void CallLogBegin(CallLogLine *line) {
    line->startWall = platform::WallClockMicroseconds();
    line->startMono = platform::MonotonicMicroseconds();
    line->end = kPrefixRoom;
    line->cut = false;
}

void CallLogNumber(CallLogLine *line, const char *key, uint64_t value) {
    if (!Key(line, key, 20)) return;
    line->end += Decimal(line->text + line->end, value);
}

void CallLogWord(CallLogLine *line, const char *key, const char *word) {
    size_t length = std::strlen(word);
    if (!Key(line, key, length)) return;
    Put(line, word, length);
}

void CallLogText(CallLogLine *line, const char *key, const char *text, size_t length, bool more) {
    // Each byte takes at most four characters (\xNN).
    if (!Key(line, key, 4 * length + 5)) return;
    PutChar(line, '"');
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            PutChar(line, '\\');
            PutChar(line, static_cast<char>(c));
        } else if (c < 0x20 || c >= 0x7F) {
            char escape[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
            Put(line, escape, 4);
        } else {
            PutChar(line, static_cast<char>(c));
        }
    }
    PutChar(line, '"');
    if (more) Put(line, "...", 3);
}

void CallLogBytes(CallLogLine *line, const char *key, const void *bytes, size_t length) {
    size_t shown = length < kCallLogDataLimit ? length : kCallLogDataLimit;
    if (!Key(line, key, 2 * shown + 3)) return;
    if (shown == 0) PutChar(line, '-');
    const unsigned char *at = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < shown; ++i) {
        PutChar(line, kHex[at[i] >> 4]);
        PutChar(line, kHex[at[i] & 15]);
    }
    if (shown < length) Put(line, "...", 3);
}

void CallLogOutputs(CallLogLine *line) {
    if (!line->cut) Put(line, " ->", 3);
}

void CallLogEnd(CallLogLine *line, CallLogKind kind, const char *function, uint16_t code) {
    char text[7] = {
        '0', 'x', kHex[code >> 12], kHex[(code >> 8) & 15], kHex[(code >> 4) & 15], kHex[code & 15],
        '\0'};
    const char *name = ReturnCodeName(code);
    Finish(line, kind, function, text, name != nullptr ? name : "?");
}

void CallLogEndWithoutCode(CallLogLine *line, CallLogKind kind, const char *function) {
    Finish(line, kind, function, "-", "-");
}

void ReadCallLogSettings(CallLogSettings *settings) {
    bool iniReadable = platform::IniFileCanBeOpened(IniFilePath);
    settings->fromVariable = platform::EnvironmentIsSet(kCallLogVariable);
    ReadLogPath(settings->path, iniReadable);
    ReadSettings(iniReadable, &settings->data, &settings->maxBytes);
}

uint16_t StartCallLog() {
    if (gLog.started) return RC_OK;
    CallLogWatch.store(false, std::memory_order_relaxed);
    // Only a file the initialisation itself will read (a regular file of a
    // sane size, never a pipe that would block) is asked for settings.
    bool iniReadable = platform::IniFileCanBeOpened(IniFilePath);
    if (!ReadLogPath(gLog.path, iniReadable)) return RC_OK;
    size_t length = std::strlen(gLog.path);
    std::memcpy(gLog.rotated, gLog.path, length);
    std::memcpy(gLog.rotated + length, ".1", 3);
    bool data = false;
    ReadSettings(iniReadable, &data, &gLog.maxBytes);
    gLog.data = data;
    std::memcpy(gLog.ini, IniFilePath, kPathCapacity);
    gLog.ini[kPathCapacity - 1] = '\0';
    gLog.buffer[0] = static_cast<char *>(platform::Allocate(kCallLogBufferBytes));
    gLog.buffer[1] = static_cast<char *>(platform::Allocate(kCallLogBufferBytes));
    if (gLog.buffer[0] == nullptr || gLog.buffer[1] == nullptr) {
        ReleaseBuffers();
        return RC_OK;
    }
    platform::LockWorker();
    gLog.on = true;
    gLog.active = 0;
    gLog.fill[0] = gLog.fill[1] = 0;
    gLog.dropped = 0;
    platform::UnlockWorker();
    if (!platform::StartWorker(WriterBody, ForkedChild)) {
        platform::LockWorker();
        gLog.on = false;
        platform::UnlockWorker();
        ReleaseBuffers();
        return RC_OK;
    }
    gLog.started = true;
    CallLogWatch.store(true, std::memory_order_relaxed);
    return RC_OK;
}

void StopCallLog(bool processEnding) {
    if (!gLog.started) return;
    platform::StopWorker(processEnding);
    // The writer is gone: what it left is written here. At process end
    // another thread may have died holding the lock; the rest is then lost.
    if (processEnding) {
        if (!platform::TryLockWorker()) return;
    } else {
        platform::LockWorker();
    }
    bool wasOn = gLog.on;
    gLog.on = false;
    CallLogWatch.store(false, std::memory_order_relaxed);
    int active = gLog.active;
    size_t length = gLog.fill[active];
    uint64_t dropped = gLog.dropped;
    gLog.fill[0] = gLog.fill[1] = 0;
    gLog.dropped = 0;
    platform::UnlockWorker();
    if (wasOn) {
        WriteBatch(gLog.buffer[active], length, dropped);
        char line[256];
        if (gLog.file != 0) WriteLines(line, LogLine(line, sizeof line, "closed", ""));
    }
    CloseFile();
    gLog.unwritten = 0;
    ReleaseBuffers();
    gLog.started = false;
}

void SetCallLogWriteHook(CallLogWriteHook hook) {
    gLog.hook.store(hook);
}

}  // namespace ormix
