// Profile-file reading for POSIX, giving the answers the Windows profile
// functions give for the same bytes, so that one ormix.ini behaves the same
// on both targets. The rules, as the Windows functions apply them:
//
// - Lines end at '\n' or '\r'. Blanks (space, \t, \v, \f, \r, \n and ^Z)
//   around a line, a name or a value do not count. A UTF-8 byte order mark
//   at the start of the file is skipped.
// - "[name]" opens a section: the name is what stands between the '[' and
//   the LAST ']' of the line, blanks trimmed. A '[' line without ']' is an
//   ordinary line.
// - Every other non-blank line is a key: its name runs up to the first '=',
//   its value follows it. A line without '=' is a key without a value (it
//   answers like a missing key, and as the first occurrence it hides any
//   later one). A ';' line is such a key whose name starts with ';', which
//   no key read by the library does: that is what makes it a comment.
// - Keys before the first header belong to an unnamed first section.
// - Names compare without regard to ASCII case; a NUL byte ends a name or a
//   value (the rest of that line does not count, the line itself does).
// - Only the first section of a name is searched, and in it the first key of
//   a name counts.
// - A value that starts and ends with the same quote, " or ', loses both.
//   The closing one is dropped as the last character copied, so a buffer
//   that holds the value without its opening quote but not one byte more
//   loses the value's last character instead: that is what the Windows
//   functions do, and the two targets agree on it.
// - Integers are read from the value cut to 29 characters: leading control
//   characters and blanks skipped, one sign, then 0x (hex), 0o (octal),
//   0b (binary) or decimal digits, up to the first other character; the
//   result wraps to 32 bits. An empty value gives the default.
//
// Two ways to answer the same question. Outside a batch each read streams
// through the file with a fixed buffer and keeps O(1) state per line, so
// that no line length or file size matters and nothing is allocated. Inside
// a batch (one initialisation) the file is read once into memory with a hash
// index of first sections and first keys, so that the reads of the whole
// initialisation are linear in the file size; if that memory cannot be
// obtained the reads stream. Callers serialise the reads (CallGate). Either
// way a file above kIniFileSizeLimit, or one that is no regular file, reads
// as a missing file.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/files.h"

namespace ormix {
namespace platform {

namespace {

constexpr size_t kNone = ~static_cast<size_t>(0);
// The integer read sees the value as a text read into 30 characters does.
constexpr uint32_t kIntegerTextSize = 30;
// The fuzz build shrinks it to put line ends and values across read blocks.
#ifndef ORMIX_INI_STREAM_CHUNK
#define ORMIX_INI_STREAM_CHUNK 16384
#endif
constexpr size_t kStreamChunk = ORMIX_INI_STREAM_CHUNK;
static_assert(kStreamChunk >= 3, "the byte order mark is looked for in the first block");
constexpr size_t kBatchPathCapacity = 4096;
constexpr uint32_t kNoValue = ~static_cast<uint32_t>(0);
constexpr uint32_t kShadowed = ~static_cast<uint32_t>(0);
const unsigned char kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

// The C library's blanks and the end-of-file mark 0x1A, as the Windows
// profile reader trims them. (The layers above share core/text.h's IsBlank;
// the platform sits below them.)
bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A;
}
bool IsLineEnd(unsigned char c) {
    return c == '\n' || c == '\r';
}
unsigned char Lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// A run of bytes (of the file, of a query).
struct Span {
    const unsigned char *data;
    size_t length;
};

bool SameName(Span a, Span b) {
    if (a.length != b.length) return false;
    for (size_t i = 0; i < a.length; ++i) {
        if (Lower(a.data[i]) != Lower(b.data[i])) return false;
    }
    return true;
}

// A section or key name as the caller gives it: blanks around it dropped.
Span QueryName(const char *text) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text != nullptr ? text : "");
    size_t length = std::strlen(reinterpret_cast<const char *>(s));
    while (length > 0 && IsBlank(*s)) {
        ++s;
        --length;
    }
    while (length > 0 && IsBlank(s[length - 1])) --length;
    return {s, length};
}

Span CutAtNul(Span span) {
    const void *nul = std::memchr(span.data, 0, span.length);
    if (nul != nullptr)
        span.length = static_cast<size_t>(static_cast<const unsigned char *>(nul) - span.data);
    return span;
}

// ------------------------------------------------------------ value copies

// Which bytes of a value of `length` bytes, first and last bytes `first` and
// `last`, a buffer of `size` >= 1 bytes receives: `copied` bytes from
// `offset` on. The caller's buffer gets exactly those and a terminator,
// nothing more (records are read straight into zero-filled fields).
struct ValueCut {
    size_t offset;
    size_t copied;
};

ValueCut CutValue(size_t length, unsigned char first, unsigned char last, uint32_t size) {
    bool quoted = length >= 2 && (first == '"' || first == '\'') && last == first;
    size_t rest = quoted ? length - 1 : length;
    size_t copied = rest < size - 1 ? rest : size - 1;
    if (quoted && size >= rest && copied > 0) --copied;  // the closing quote's place
    return {quoted ? 1u : 0u, copied};
}

uint32_t CopyValue(Span value, char *out, uint32_t size) {
    ValueCut cut = CutValue(value.length, value.length > 0 ? value.data[0] : 0,
                            value.length > 0 ? value.data[value.length - 1] : 0, size);
    if (cut.copied > 0) std::memmove(out, value.data + cut.offset, cut.copied);
    out[cut.copied] = '\0';
    return static_cast<uint32_t>(cut.copied);
}

// The default loses its trailing spaces (but never its first character) and
// then goes through the same copy as a value.
uint32_t CopyDefault(const char *defaultValue, char *out, uint32_t size) {
    if (defaultValue == nullptr) defaultValue = "";
    Span text = {reinterpret_cast<const unsigned char *>(defaultValue), std::strlen(defaultValue)};
    while (text.length > 1 && text.data[text.length - 1] == ' ') --text.length;
    return CopyValue(text, out, size);
}

int32_t ParseInteger(const char *text, size_t length) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < length && s[i] <= ' ') ++i;
    bool negative = false;
    if (i < length && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    uint32_t base = 10;
    if (length - i >= 2 && s[i] == '0') {
        if (s[i + 1] == 'x') base = 16;
        if (s[i + 1] == 'o') base = 8;
        if (s[i + 1] == 'b') base = 2;
        if (base != 10) i += 2;
    }
    uint32_t total = 0;
    for (; i < length; ++i) {
        uint32_t digit;
        if (s[i] >= '0' && s[i] <= '9') {
            digit = s[i] - '0';
        } else if (s[i] >= 'a' && s[i] <= 'z') {
            digit = s[i] - 'a' + 10;
        } else if (s[i] >= 'A' && s[i] <= 'Z') {
            digit = s[i] - 'A' + 10;
        } else {
            break;
        }
        if (digit >= base) break;
        total = total * base + digit;
    }
    if (negative) total = 0u - total;
    return static_cast<int32_t>(total);
}

// ------------------------------------------------------------ file access

// Opens a regular file of at most kIniFileSizeLimit bytes; anything else (a
// missing or larger file, a FIFO, a device, a directory) is read as no file,
// without waiting for it. `size` is the size at opening: nothing beyond it
// is read, so a file that grows meanwhile cannot keep a read going.
int OpenProfile(const char *file, size_t *size) {
    uint64_t found = 0;
    int fd = detail::OpenRegularFile(file, &found);
    if (fd < 0) return -1;
    if (found > kIniFileSizeLimit) {
        close(fd);
        return -1;
    }
    *size = static_cast<size_t>(found);
    return fd;
}

// Reads up to `want` bytes; fewer only at end of file or on an error.
size_t ReadFully(int fd, unsigned char *buffer, size_t want) {
    size_t got = 0;
    while (got < want) {
        ssize_t n = read(fd, buffer + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// ------------------------------------------------------------ one line

// The parts of one line (without its line end), as byte ranges of it.
enum LineKind { kBlankLine, kHeaderLine, kKeyLine };
struct ParsedLine {
    LineKind kind;
    Span name;      // section name, or key name; NUL-cut
    bool hasValue;  // key lines: an '=' was there
    Span value;     // NUL-cut
};

ParsedLine ParseLine(const unsigned char *begin, const unsigned char *end) {
    ParsedLine line = {kBlankLine, {begin, 0}, false, {begin, 0}};
    while (begin < end && IsBlank(*begin)) ++begin;
    while (end > begin && IsBlank(end[-1])) --end;
    if (begin == end) return line;
    if (*begin == '[') {
        const unsigned char *close = end - 1;
        while (close > begin && *close != ']') --close;
        if (close > begin) {
            const unsigned char *s = begin + 1;
            const unsigned char *e = close;
            while (s < e && IsBlank(*s)) ++s;
            while (e > s && IsBlank(e[-1])) --e;
            line.kind = kHeaderLine;
            line.name = CutAtNul({s, static_cast<size_t>(e - s)});
            return line;
        }
    }
    line.kind = kKeyLine;
    const unsigned char *equals = static_cast<const unsigned char *>(
        std::memchr(begin, '=', static_cast<size_t>(end - begin)));
    const unsigned char *nameEnd = equals != nullptr ? equals : end;
    while (nameEnd > begin && IsBlank(nameEnd[-1])) --nameEnd;
    line.name = CutAtNul({begin, static_cast<size_t>(nameEnd - begin)});
    if (equals != nullptr) {
        const unsigned char *v = equals + 1;
        while (v < end && IsBlank(*v)) ++v;
        line.hasValue = true;
        line.value = CutAtNul({v, static_cast<size_t>(end - v)});
    }
    return line;
}

// ------------------------------------------------------------ streaming

// A name compared byte by byte with a query as it goes by: enough to decide
// equality once the name's end is known, whatever its length.
struct NameScan {
    size_t position;     // bytes fed
    size_t matched;      // length of the prefix equal to the query
    size_t nonBlankEnd;  // position after the last non-blank byte
    size_t nulAt;        // position of the first NUL, or kNone

    void Reset() { *this = NameScan{0, 0, 0, kNone}; }
    void Feed(unsigned char c, Span query) {
        if (c == 0 && nulAt == kNone) nulAt = position;
        if (matched == position && position < query.length &&
            Lower(c) == Lower(query.data[position])) {
            ++matched;
        }
        ++position;
        if (!IsBlank(c)) nonBlankEnd = position;
    }
    // Length of the name: up to a NUL, else without trailing blanks.
    size_t Length() const { return nulAt != kNone ? nulAt : nonBlankEnd; }
    static bool Equal(size_t length, size_t matched, Span query) {
        return length == query.length && matched >= length;
    }
};

// A value as it goes by: where it starts in the file, how long it is and
// its first and last bytes, which is all the quote rule needs; its bytes are
// read again from the file once the line is known to be the answer.
struct ValueScan {
    bool leading;  // blanks after '=' still being skipped
    bool ended;    // a NUL ended it
    uint64_t start;
    size_t length;   // bytes up to the last non-blank (or up to the NUL)
    size_t pending;  // blanks after them, trailing unless more follows
    unsigned char first;
    unsigned char last;
    unsigned char lastBlank;

    void Reset() { *this = ValueScan{true, false, 0, 0, 0, 0, 0, 0}; }
    void Feed(unsigned char c, uint64_t offset) {
        if (ended) return;
        if (leading) {
            if (IsBlank(c)) return;
            leading = false;
            start = offset;
            first = c;
        }
        if (c == 0) {
            // Blanks before a NUL are inside the value.
            ended = true;
            if (pending > 0) last = lastBlank;
            length += pending;
            pending = 0;
            return;
        }
        if (IsBlank(c)) {
            ++pending;
            lastBlank = c;
            return;
        }
        length += pending + 1;
        pending = 0;
        last = c;
    }
};

// One read of one key by one pass over the file, line by line, with O(1)
// state whatever the length of a line.
struct StreamLookup {
    Span section;
    Span key;

    bool inTarget;  // the lines read belong to the first section asked for
    bool done;
    bool found;  // the key line was found with a value: see `value`

    // The line being read.
    enum Phase { kStart, kName, kValue, kSkip } phase;
    bool bracket;         // the line's first non-blank byte is '['
    bool headerLeading;   // blanks after '[' still being skipped
    size_t headerLength;  // name length for the last ']' so far, or kNone
    NameScan header;
    NameScan name;
    bool wanted;  // the line is a key line of the name asked for, so far
    ValueScan value;

    void Start(Span sectionName, Span keyName) {
        section = sectionName;
        key = keyName;
        inTarget = section.length == 0;  // the unnamed first section
        done = false;
        found = false;
        value.Reset();
        StartLine();
    }

    void StartLine() {
        phase = kStart;
        bracket = false;
        headerLeading = true;
        headerLength = kNone;
        header.Reset();
        name.Reset();
        wanted = false;
    }

    void FeedHeader(unsigned char c) {
        if (headerLeading) {
            if (IsBlank(c)) return;
            headerLeading = false;
        }
        if (c == ']') headerLength = header.Length();
        header.Feed(c, section);
    }

    void StartValue() {
        phase = kValue;
        wanted = inTarget && NameScan::Equal(name.Length(), name.matched, key);
        if (wanted) value.Reset();
        // A '[' line may still turn out to be a header.
        if (!bracket && !wanted) phase = kSkip;
    }

    void Feed(unsigned char c, uint64_t offset) {
        switch (phase) {
            case kStart:
                if (IsBlank(c)) return;
                bracket = c == '[';
                // Outside the section asked for only headers matter.
                phase = (bracket || inTarget) ? kName : kSkip;
                if (c == '=') {
                    StartValue();
                } else if (phase == kName) {
                    name.Feed(c, key);
                }
                return;
            case kName:
                if (bracket) FeedHeader(c);
                if (c == '=') {
                    StartValue();
                } else {
                    name.Feed(c, key);
                }
                return;
            case kValue:
                if (bracket) FeedHeader(c);
                if (wanted) value.Feed(c, offset);
                return;
            case kSkip: return;
        }
    }

    void EndLine() {
        if (phase == kStart || phase == kSkip) {
            StartLine();
            return;
        }
        if (bracket && headerLength != kNone) {
            if (inTarget) {
                done = true;  // the first section asked for has ended
            } else if (NameScan::Equal(headerLength, header.matched, section)) {
                inTarget = true;
            }
        } else if (inTarget) {
            if (phase == kValue && wanted) {
                done = true;
                found = true;
            } else if (phase == kName && NameScan::Equal(name.Length(), name.matched, key)) {
                done = true;  // the key is there without a value
            }
        }
        StartLine();
    }

    // `p` lies at file offset `offset`. Skips to the end of the line when
    // the rest of it cannot matter.
    void Advance(const unsigned char *p, const unsigned char *end, uint64_t offset) {
        const unsigned char *base = p;
        while (p < end && !done) {
            if (phase == kSkip) {
                while (p < end && !IsLineEnd(*p)) ++p;
                if (p == end) return;
            }
            unsigned char c = *p;
            if (IsLineEnd(c)) {
                EndLine();
            } else {
                Feed(c, offset + static_cast<uint64_t>(p - base));
            }
            ++p;
        }
    }
};

// Streams through the file; true when the key was found with a value (then
// `out` holds the answer and *copied its length).
bool StreamRead(const char *file, Span section, Span key, char *out, uint32_t size,
                uint32_t *copied) {
    size_t remaining = 0;
    int fd = OpenProfile(file, &remaining);
    if (fd < 0) return false;
    StreamLookup lookup;
    lookup.Start(section, key);

    unsigned char chunk[kStreamChunk];
    uint64_t offset = 0;
    while (remaining > 0 && !lookup.done) {
        size_t want = remaining < sizeof chunk ? remaining : sizeof chunk;
        size_t got = ReadFully(fd, chunk, want);
        if (got == 0) break;
        size_t skip = 0;
        if (offset == 0 && got >= sizeof kByteOrderMark &&
            std::memcmp(chunk, kByteOrderMark, sizeof kByteOrderMark) == 0) {
            skip = sizeof kByteOrderMark;
        }
        lookup.Advance(chunk + skip, chunk + got, offset + skip);
        remaining -= got;
        offset += got;
        if (got < want) break;
    }
    if (!lookup.done) lookup.EndLine();  // a last line without a line end

    bool found = lookup.found;
    if (found) {
        const ValueScan &value = lookup.value;
        ValueCut cut = CutValue(value.length, value.first, value.last, size);
        size_t got = 0;
        while (got < cut.copied) {
            ssize_t n = pread(fd, out + got, cut.copied - got,
                              static_cast<off_t>(value.start + cut.offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // A file rewritten between the two reads may have put a NUL there.
        got = strnlen(out, got);
        out[got] = '\0';
        *copied = static_cast<uint32_t>(got);
    }
    close(fd);
    return found;
}

// ------------------------------------------------------------ the batch

struct SectionEntry {
    uint32_t nameOffset;
    uint32_t nameLength;
    uint32_t hash;
    uint32_t next;
};

struct KeyEntry {
    uint32_t section;
    uint32_t nameOffset;
    uint32_t nameLength;
    uint32_t valueOffset;  // kNoValue for a key without '='
    uint32_t valueLength;
    uint32_t hash;
    uint32_t next;
};

// A growing table of entries with a chained hash index over them; all of it
// through Allocate, so that running out only ends the batch.
template <typename Entry>
struct HashTable {
    Entry *entries;
    uint32_t count;
    uint32_t capacity;
    uint32_t *heads;  // 2 * capacity chains
    uint32_t mask;

    void Clear() { *this = HashTable{nullptr, 0, 0, nullptr, 0}; }
    void Release() {
        if (entries != nullptr) platform::Release(entries);
        if (heads != nullptr) platform::Release(heads);
        Clear();
    }
    uint32_t Head(uint32_t hash) const { return heads[hash & mask]; }
    // Room for one more entry; false when memory ran out.
    bool Reserve() {
        if (count < capacity) return true;
        uint32_t newCapacity = capacity == 0 ? 64 : capacity * 2;
        if (newCapacity < capacity || newCapacity > (1u << 30)) return false;
        Entry *newEntries = static_cast<Entry *>(Allocate(sizeof(Entry) * newCapacity));
        uint32_t *newHeads = static_cast<uint32_t *>(
            Allocate(sizeof(uint32_t) * 2 * static_cast<size_t>(newCapacity)));
        if (newEntries == nullptr || newHeads == nullptr) {
            if (newEntries != nullptr) platform::Release(newEntries);
            if (newHeads != nullptr) platform::Release(newHeads);
            return false;
        }
        if (count > 0) std::memcpy(newEntries, entries, sizeof(Entry) * count);
        if (entries != nullptr) platform::Release(entries);
        if (heads != nullptr) platform::Release(heads);
        entries = newEntries;
        heads = newHeads;
        capacity = newCapacity;
        mask = 2 * newCapacity - 1;
        for (uint32_t i = 0; i <= mask; ++i) heads[i] = kNoValue;
        for (uint32_t i = 0; i < count; ++i) Link(i);
        return true;
    }
    void Link(uint32_t i) {
        uint32_t slot = entries[i].hash & mask;
        entries[i].next = heads[slot];
        heads[slot] = i;
    }
    // Call after Reserve.
    uint32_t Append(const Entry &entry) {
        entries[count] = entry;
        Link(count);
        return count++;
    }
};

uint32_t HashName(uint32_t seed, Span name) {
    uint32_t hash = 2166136261u ^ (seed * 0x9E3779B1u);
    for (size_t i = 0; i < name.length; ++i) {
        hash ^= Lower(name.data[i]);
        hash *= 16777619u;
    }
    hash ^= hash >> 15;
    hash *= 0x2C1B3C6Du;
    hash ^= hash >> 12;
    return hash;
}

struct Batch {
    uint32_t depth;
    bool held;     // the file (or its absence) is in memory
    bool missing;  // the file could not be opened when the batch began
    char path[kBatchPathCapacity];
    unsigned char *data;
    size_t size;
    HashTable<SectionEntry> sections;
    HashTable<KeyEntry> keys;
};

Batch TheBatch;

Span Bytes(uint32_t offset, uint32_t length) {
    return {TheBatch.data + offset, length};
}

uint32_t FindSection(Span name, uint32_t hash) {
    const HashTable<SectionEntry> &table = TheBatch.sections;
    for (uint32_t i = table.Head(hash); i != kNoValue; i = table.entries[i].next) {
        const SectionEntry &entry = table.entries[i];
        if (entry.hash == hash && SameName(Bytes(entry.nameOffset, entry.nameLength), name))
            return i;
    }
    return kNoValue;
}

uint32_t FindKey(uint32_t section, Span name, uint32_t hash) {
    const HashTable<KeyEntry> &table = TheBatch.keys;
    for (uint32_t i = table.Head(hash); i != kNoValue; i = table.entries[i].next) {
        const KeyEntry &entry = table.entries[i];
        if (entry.hash == hash && entry.section == section &&
            SameName(Bytes(entry.nameOffset, entry.nameLength), name)) {
            return i;
        }
    }
    return kNoValue;
}

uint32_t OffsetOf(Span span) {
    return static_cast<uint32_t>(span.data - TheBatch.data);
}

// Indexes the first occurrence of every section and, in it, of every key.
bool IndexBatch() {
    if (!TheBatch.sections.Reserve() || !TheBatch.keys.Reserve()) return false;
    Span unnamed = {TheBatch.data, 0};
    uint32_t current = TheBatch.sections.Append({0, 0, HashName(0, unnamed), 0});
    const unsigned char *p = TheBatch.data;
    const unsigned char *end = TheBatch.data + TheBatch.size;
    if (TheBatch.size >= sizeof kByteOrderMark &&
        std::memcmp(p, kByteOrderMark, sizeof kByteOrderMark) == 0) {
        p += sizeof kByteOrderMark;
    }
    while (p < end) {
        const unsigned char *lineEnd = p;
        while (lineEnd < end && !IsLineEnd(*lineEnd)) ++lineEnd;
        ParsedLine line = ParseLine(p, lineEnd);
        p = lineEnd < end ? lineEnd + 1 : end;
        if (line.kind == kHeaderLine) {
            uint32_t hash = HashName(0, line.name);
            if (FindSection(line.name, hash) != kNoValue) {
                current = kShadowed;  // a later occurrence is never searched
                continue;
            }
            if (!TheBatch.sections.Reserve()) return false;
            current = TheBatch.sections.Append(
                {OffsetOf(line.name), static_cast<uint32_t>(line.name.length), hash, 0});
        } else if (line.kind == kKeyLine && current != kShadowed) {
            uint32_t hash = HashName(current + 1, line.name);
            if (FindKey(current, line.name, hash) != kNoValue) continue;
            if (!TheBatch.keys.Reserve()) return false;
            KeyEntry entry = {current,
                              OffsetOf(line.name),
                              static_cast<uint32_t>(line.name.length),
                              line.hasValue ? OffsetOf(line.value) : kNoValue,
                              static_cast<uint32_t>(line.value.length),
                              hash,
                              0};
            TheBatch.keys.Append(entry);
        }
    }
    return true;
}

void DropBatchMemory() {
    if (TheBatch.data != nullptr) Release(TheBatch.data);
    TheBatch.data = nullptr;
    TheBatch.size = 0;
    TheBatch.sections.Release();
    TheBatch.keys.Release();
    TheBatch.held = false;
    TheBatch.missing = false;
}

void LoadBatch(const char *file) {
    DropBatchMemory();
    TheBatch.path[0] = '\0';
    if (file == nullptr) return;
    size_t pathLength = std::strlen(file);
    if (pathLength >= sizeof TheBatch.path) return;  // reads stream then
    std::memcpy(TheBatch.path, file, pathLength + 1);
    size_t size = 0;
    int fd = OpenProfile(file, &size);
    if (fd < 0) {
        TheBatch.held = true;
        TheBatch.missing = true;
        return;
    }
    static_assert(kIniFileSizeLimit < 0xFFFFFFF0u, "batch offsets are 32-bit");
    TheBatch.data = static_cast<unsigned char *>(Allocate(size + 1));
    if (TheBatch.data != nullptr) {
        TheBatch.size = ReadFully(fd, TheBatch.data, size);
        TheBatch.held = IndexBatch();
    }
    close(fd);
    if (!TheBatch.held) DropBatchMemory();
}

bool BatchAnswers(const char *file) {
    return TheBatch.depth > 0 && TheBatch.held && file != nullptr &&
           std::strcmp(file, TheBatch.path) == 0;
}

// The batch's answer; true when the key was found with a value.
bool BatchRead(Span section, Span key, char *out, uint32_t size, uint32_t *copied) {
    if (TheBatch.missing) return false;
    uint32_t s = FindSection(section, HashName(0, section));
    if (s == kNoValue) return false;
    uint32_t k = FindKey(s, key, HashName(s + 1, key));
    if (k == kNoValue) return false;
    const KeyEntry &entry = TheBatch.keys.entries[k];
    if (entry.valueOffset == kNoValue) return false;
    *copied = CopyValue(Bytes(entry.valueOffset, entry.valueLength), out, size);
    return true;
}

uint32_t ReadValue(const char *section, const char *key, const char *defaultValue, char *out,
                   uint32_t size, const char *file) {
    if (out == nullptr || size == 0) return 0;
    if (section == nullptr || key == nullptr || file == nullptr) {
        // Nothing to look up (on Windows a null name enumerates names): the
        // default, cut to the buffer.
        const char *text = defaultValue != nullptr ? defaultValue : "";
        uint32_t length = 0;
        while (length + 1 < size && text[length] != '\0') ++length;
        std::memmove(out, text, length);
        out[length] = '\0';
        return length;
    }
    uint32_t copied = 0;
    Span sectionName = QueryName(section);
    Span keyName = QueryName(key);
    bool found = BatchAnswers(file) ? BatchRead(sectionName, keyName, out, size, &copied)
                                    : StreamRead(file, sectionName, keyName, out, size, &copied);
    if (found) return copied;
    return CopyDefault(defaultValue, out, size);
}

}  // namespace

int32_t IniReadInt(const char *section, const char *key, int32_t defaultValue, const char *file) {
    if (section == nullptr || key == nullptr || file == nullptr) return defaultValue;
    char text[kIntegerTextSize];
    uint32_t length = ReadValue(section, key, "", text, sizeof text, file);
    if (length == 0) return defaultValue;
    return ParseInteger(text, length);
}

uint32_t IniReadString(const char *section, const char *key, const char *defaultValue, char *out,
                       uint32_t size, const char *file) {
    return ReadValue(section, key, defaultValue, out, size, file);
}

bool IniFileCanBeOpened(const char *file) {
    size_t size = 0;
    int fd = OpenProfile(file, &size);
    if (fd < 0) return false;
    close(fd);
    return true;
}

void IniBeginBatch(const char *file) {
    if (TheBatch.depth++ == 0) LoadBatch(file);
}

void IniEndBatch() {
    if (TheBatch.depth == 0) return;
    if (--TheBatch.depth == 0) DropBatchMemory();
}

}  // namespace platform
}  // namespace ormix
