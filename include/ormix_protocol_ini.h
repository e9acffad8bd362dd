/* ORMIX reader access manager: reading a protocol library's own settings.
 *
 * ProInit receives the path of the installation file; a protocol library
 * may keep settings of its own there, in sections of its own. The functions
 * below read them with the rules the manager applies to the same file, on
 * every target, so that one file means the same to both. C99 and C++;
 * header-only (static functions: nothing to link, nothing exported).
 *
 * The rules:
 * - Lines end at '\n' or '\r' (so CRLF and LF alike). Blanks (space, \t,
 *   \v, \f, \r, \n and ^Z) around a line, a name or a value do not count;
 *   blanks inside them do.
 * - "[name]" opens a section: the name is what stands between the '[' and
 *   the last ']' of the line. A '[' line without ']' is an ordinary line.
 * - Every other non-blank line is a key: its name runs up to the first '=',
 *   its value follows it. A line without '=' is a key without a value: it
 *   reads as a missing key, and as the first of its name it hides a later
 *   one. A ';' line is a comment (a key whose name starts with ';').
 * - Section and key names compare without regard to ASCII case. Only the
 *   first section of a name is searched, and in it the first key of a name
 *   counts. Keys before the first header belong to the section "".
 * - A NUL byte ends a name or a value (not the line).
 * - A value that starts and ends with the same quote, " or ', loses both.
 *   Text reads are cut to the buffer: at most size - 1 characters and a
 *   terminator, nothing written beyond; as in the manager, a quoted value
 *   whose buffer holds it without its opening quote but not one byte more
 *   loses its last character instead of the closing quote.
 * - Integers: the value as a 30-byte text read gives it, leading control
 *   characters skipped, one sign, then 0x (hexadecimal), 0o (octal), 0b
 *   (binary) or decimal digits, up to the first other character (no digit:
 *   0), wrapping to 32 bits. An empty value, a missing key or a missing file
 *   gives the default.
 * - A missing file, one that is no regular file (a FIFO, a device, a
 *   directory: never waited for), one larger than
 *   ORMIX_PROTOCOL_INI_SIZE_LIMIT bytes, or one there is no memory to read,
 *   reads as no file: every read gives its default.
 * - A file that starts with a byte order mark is text in UTF-8 (EF BB BF),
 *   UTF-16 little endian (FF FE) or big endian (FE FF); any other file is
 *   read as bytes. In such a text ASCII characters read exactly as the
 *   manager reads them. A character outside ASCII comes back as '?' here,
 *   is no blank, syntax or digit, and a section or key name holding one is
 *   never found; the manager gives such characters in the system's code
 *   page (or a look-alike of them) instead. Keep names and the values your
 *   library reads in ASCII and the two always agree.
 *
 * Each call opens, reads and closes the file: the functions keep no state
 * and may run on several threads at once. Read your settings in ProInit and
 * keep what you read: the file may change while the manager runs. */
#ifndef ORMIX_PROTOCOL_INI_H
#define ORMIX_PROTOCOL_INI_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The largest installation file read, in bytes, as in the manager. */
#define ORMIX_PROTOCOL_INI_SIZE_LIMIT (4u * 1024u * 1024u)

/* The text of key in section of file, cut to size - 1 characters plus a
 * NUL; defaultValue (null reads as "") when the key has no value there. The
 * default loses its trailing spaces and goes through the same quote rule
 * and cut as a value. Returns the number of characters written before the
 * NUL; 0 and nothing written when out is null or size is 0. A null section,
 * key or file gives the default as it is, cut to the buffer. */
static inline uint32_t OrmixIniReadString(const char *section, const char *key,
                                          const char *defaultValue, char *out, uint32_t size,
                                          const char *file);

/* The integer value of key in section of file, or defaultValue. */
static inline int32_t OrmixIniReadInt(const char *section, const char *key, int32_t defaultValue,
                                      const char *file);

/* Called by OrmixIniReadSection for each key line of the section, in the
 * order of the file: the key's name, and its value after the quote rule
 * (null for a line without '='). Both are NUL-terminated and valid during
 * the call only. Return 0 to go on, anything else to stop. */
typedef int (*OrmixIniKeyVisitor)(void *context, const char *key, const char *value);

/* Visits every key line of the first section named `section`, for a
 * library that reads all the keys of its section at once (keys whose names
 * it builds, say). A name may come more than once: as in the reads above,
 * the first line of a name counts, a line without '=' included. Returns 1
 * when the file was read (whether or not it holds the section), 0 when it
 * reads as no file (above). */
static inline int OrmixIniReadSection(const char *section, OrmixIniKeyVisitor visit, void *context,
                                      const char *file);

/* ----------------------------------------------------------------------
 * What follows is the implementation. */

/* A file read whole into memory, decoded. `marked`: it had a byte order
 * mark, and every byte at or above 0x80 stands for a character outside
 * ASCII. */
typedef struct {
    unsigned char *data;
    size_t size;
    int marked;
} OrmixIniText_;

static inline int OrmixIniIsBlank_(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A;
}

static inline unsigned char OrmixIniLower_(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + ('a' - 'A')) : c;
}

/* Reads at most `limit` bytes of a regular file into `buffer` (limit + 1
 * bytes); the count read, or -1 when it is no such file. */
static inline long OrmixIniLoad_(const char *file, unsigned char **buffer) {
    long got = 0;
    *buffer = NULL;
#if defined(_WIN32)
    HANDLE handle;
    LARGE_INTEGER length;
    BY_HANDLE_FILE_INFORMATION info;
    if (file == NULL || file[0] == '\0') return -1;
    /* Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open. */
    handle = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        !GetFileSizeEx(handle, &length) || length.QuadPart < 0 ||
        length.QuadPart > (LONGLONG)ORMIX_PROTOCOL_INI_SIZE_LIMIT) {
        CloseHandle(handle);
        return -1;
    }
    *buffer = (unsigned char *)malloc((size_t)length.QuadPart + 1);
    if (*buffer == NULL) {
        CloseHandle(handle);
        return -1;
    }
    while (got < (long)length.QuadPart) {
        DWORD n = 0;
        if (!ReadFile(handle, *buffer + got, (DWORD)(length.QuadPart - got), &n, NULL) || n == 0)
            break;
        got += (long)n;
    }
    CloseHandle(handle);
#else
    struct stat info;
    int fd;
    if (file == NULL || file[0] == '\0') return -1;
    /* Non-blocking: a FIFO opens at once, and is refused below. */
    fd = open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY
#ifdef O_CLOEXEC
                        | O_CLOEXEC
#endif
    );
    if (fd < 0) return -1;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        (unsigned long long)info.st_size > ORMIX_PROTOCOL_INI_SIZE_LIMIT) {
        close(fd);
        return -1;
    }
    *buffer = (unsigned char *)malloc((size_t)info.st_size + 1);
    if (*buffer == NULL) {
        close(fd);
        return -1;
    }
    while (got < (long)info.st_size) {
        ssize_t n = read(fd, *buffer + got, (size_t)((long)info.st_size - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (long)n;
    }
    close(fd);
#endif
    return got;
}

/* Turns a text with a byte order mark into bytes in place: ASCII as it is,
 * every other UTF-16 unit as one byte 0x80 (never more bytes than came). */
static inline void OrmixIniDecode_(OrmixIniText_ *text) {
    unsigned char *d = text->data;
    size_t size = text->size, from, to = 0;
    if (size >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) {
        text->marked = 1;
        for (from = 3; from < size;) {
            unsigned char lead = d[from++];
            unsigned followers = 0, i;
            if (lead < 0x80) {
                d[to++] = lead;
                continue;
            }
            if (lead >= 0xC2 && lead < 0xE0) followers = 1;
            if (lead >= 0xE0 && lead < 0xF0) followers = 2;
            if (lead >= 0xF0 && lead < 0xF5) followers = 3;
            for (i = 0; i < followers && from < size && (d[from] & 0xC0) == 0x80; ++i) ++from;
            d[to++] = 0x80;
            /* Beyond U+FFFF: two UTF-16 units. */
            if (followers == 3 && i == 3) d[to++] = 0x80;
        }
    } else if (size >= 2 && ((d[0] == 0xFF && d[1] == 0xFE) || (d[0] == 0xFE && d[1] == 0xFF))) {
        int little = d[0] == 0xFF;
        text->marked = 1;
        for (from = 2; from < size; from += 2) {
            /* An odd last byte is a unit of its own, the other half zero. */
            unsigned low = d[from], high = from + 1 < size ? d[from + 1] : 0;
            unsigned unit = little            ? (low | (high << 8))
                            : from + 1 < size ? ((low << 8) | high)
                                              : (low << 8);
            d[to++] = unit < 0x80 ? (unsigned char)unit : 0x80;
        }
    } else {
        return;
    }
    text->size = to;
}

static inline int OrmixIniOpen_(const char *file, OrmixIniText_ *text) {
    long got = OrmixIniLoad_(file, &text->data);
    text->marked = 0;
    if (got < 0) return 0;
    text->size = (size_t)got;
    OrmixIniDecode_(text);
    return 1;
}

/* A run of bytes. */
typedef struct {
    const unsigned char *data;
    size_t length;
} OrmixIniSpan_;

static inline OrmixIniSpan_ OrmixIniTrim_(const unsigned char *begin, const unsigned char *end) {
    OrmixIniSpan_ span;
    while (begin < end && OrmixIniIsBlank_(*begin)) ++begin;
    while (end > begin && OrmixIniIsBlank_(end[-1])) --end;
    span.data = begin;
    span.length = (size_t)(end - begin);
    return span;
}

static inline OrmixIniSpan_ OrmixIniCutAtNul_(OrmixIniSpan_ span) {
    const void *nul = memchr(span.data, 0, span.length);
    if (nul != NULL) span.length = (size_t)((const unsigned char *)nul - span.data);
    return span;
}

/* A name of the file against a name asked for; a name of a marked text
 * holding a character outside ASCII is never the one asked for. */
static inline int OrmixIniSameName_(OrmixIniSpan_ name, OrmixIniSpan_ query, int marked) {
    size_t i;
    if (name.length != query.length) return 0;
    for (i = 0; i < name.length; ++i) {
        if (marked && name.data[i] >= 0x80) return 0;
        if (OrmixIniLower_(name.data[i]) != OrmixIniLower_(query.data[i])) return 0;
    }
    return 1;
}

/* One line, without its line end. */
enum { ORMIX_INI_BLANK_LINE_, ORMIX_INI_HEADER_LINE_, ORMIX_INI_KEY_LINE_ };
typedef struct {
    int kind;
    OrmixIniSpan_ name; /* the section's or the key's, NUL-cut */
    int hasValue;       /* key lines: there was an '=' */
    OrmixIniSpan_ value;
} OrmixIniLine_;

static inline OrmixIniLine_ OrmixIniParseLine_(const unsigned char *begin,
                                               const unsigned char *end) {
    OrmixIniLine_ line;
    OrmixIniSpan_ text = OrmixIniTrim_(begin, end);
    const unsigned char *equals;
    line.kind = ORMIX_INI_BLANK_LINE_;
    line.hasValue = 0;
    line.name = line.value = text;
    if (text.length == 0) return line;
    begin = text.data;
    end = text.data + text.length;
    if (*begin == '[') {
        const unsigned char *close = end - 1;
        while (close > begin && *close != ']') --close;
        if (close > begin) {
            line.kind = ORMIX_INI_HEADER_LINE_;
            line.name = OrmixIniCutAtNul_(OrmixIniTrim_(begin + 1, close));
            return line;
        }
    }
    line.kind = ORMIX_INI_KEY_LINE_;
    equals = (const unsigned char *)memchr(begin, '=', (size_t)(end - begin));
    line.name = OrmixIniCutAtNul_(OrmixIniTrim_(begin, equals != NULL ? equals : end));
    if (equals != NULL) {
        line.hasValue = 1;
        line.value = OrmixIniCutAtNul_(OrmixIniTrim_(equals + 1, end));
    }
    return line;
}

/* Walks the key lines of the first section named `section`: calls
 * visit(context, line) for each until it returns non-zero. */
typedef int (*OrmixIniLineVisitor_)(void *context, OrmixIniLine_ *line);

static inline void OrmixIniWalk_(const OrmixIniText_ *text, OrmixIniSpan_ section,
                                 OrmixIniLineVisitor_ visit, void *context) {
    const unsigned char *p = text->data, *end = text->data + text->size;
    int inTarget = section.length == 0; /* the unnamed first section */
    while (p < end) {
        const unsigned char *lineEnd = p;
        OrmixIniLine_ line;
        while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\r') ++lineEnd;
        line = OrmixIniParseLine_(p, lineEnd);
        p = lineEnd < end ? lineEnd + 1 : end;
        if (line.kind == ORMIX_INI_HEADER_LINE_) {
            if (inTarget) return; /* the first section asked for has ended */
            inTarget = OrmixIniSameName_(line.name, section, text->marked);
        } else if (line.kind == ORMIX_INI_KEY_LINE_ && inTarget) {
            if (visit(context, &line)) return;
        }
    }
}

/* A name as the caller gives it: blanks around it dropped. */
static inline OrmixIniSpan_ OrmixIniQuery_(const char *name) {
    const unsigned char *s = (const unsigned char *)name;
    return OrmixIniTrim_(s, s + strlen(name));
}

/* Copies a value (or a default) to a buffer of size >= 1 with the quote rule
 * and the cut; '?' for every character outside ASCII of a marked text. */
static inline uint32_t OrmixIniCopyValue_(OrmixIniSpan_ value, int marked, char *out,
                                          uint32_t size) {
    size_t rest = value.length, copied, i;
    int quoted = value.length >= 2 && (value.data[0] == '"' || value.data[0] == '\'') &&
                 value.data[value.length - 1] == value.data[0];
    const unsigned char *from = value.data + (quoted ? 1 : 0);
    if (quoted) --rest;
    copied = rest < size - 1 ? rest : size - 1;
    if (quoted && size >= rest && copied > 0) --copied; /* the closing quote's place */
    for (i = 0; i < copied; ++i) out[i] = (char)(marked && from[i] >= 0x80 ? '?' : from[i]);
    out[copied] = '\0';
    return (uint32_t)copied;
}

typedef struct {
    OrmixIniSpan_ key;
    int marked;
    int found;
    OrmixIniSpan_ value;
} OrmixIniLookup_;

static inline int OrmixIniFindKey_(void *context, OrmixIniLine_ *line) {
    OrmixIniLookup_ *lookup = (OrmixIniLookup_ *)context;
    if (!OrmixIniSameName_(line->name, lookup->key, lookup->marked)) return 0;
    lookup->found = line->hasValue;
    lookup->value = line->value;
    return 1; /* the first line of the name counts, with a value or not */
}

static inline uint32_t OrmixIniReadString(const char *section, const char *key,
                                          const char *defaultValue, char *out, uint32_t size,
                                          const char *file) {
    OrmixIniText_ text;
    OrmixIniSpan_ fallback;
    uint32_t copied = 0;
    int found = 0;
    if (out == NULL || size == 0) return 0;
    if (defaultValue == NULL) defaultValue = "";
    if (section == NULL || key == NULL || file == NULL) {
        while (copied + 1 < size && defaultValue[copied] != '\0') {
            out[copied] = defaultValue[copied];
            ++copied;
        }
        out[copied] = '\0';
        return copied;
    }
    if (OrmixIniOpen_(file, &text)) {
        OrmixIniLookup_ lookup;
        lookup.key = OrmixIniQuery_(key);
        lookup.marked = text.marked;
        lookup.found = 0;
        lookup.value = lookup.key;
        OrmixIniWalk_(&text, OrmixIniQuery_(section), OrmixIniFindKey_, &lookup);
        found = lookup.found;
        if (found) copied = OrmixIniCopyValue_(lookup.value, text.marked, out, size);
        free(text.data);
    }
    if (found) return copied;
    /* The default loses its trailing spaces, never its first character. */
    fallback.data = (const unsigned char *)defaultValue;
    fallback.length = strlen(defaultValue);
    while (fallback.length > 1 && fallback.data[fallback.length - 1] == ' ') --fallback.length;
    return OrmixIniCopyValue_(fallback, 0, out, size);
}

static inline int32_t OrmixIniReadInt(const char *section, const char *key, int32_t defaultValue,
                                      const char *file) {
    char text[30];
    const unsigned char *s = (const unsigned char *)text;
    uint32_t length, i = 0, base = 10, total = 0;
    int negative = 0;
    if (section == NULL || key == NULL || file == NULL) return defaultValue;
    length = OrmixIniReadString(section, key, "", text, sizeof text, file);
    if (length == 0) return defaultValue;
    while (i < length && s[i] <= ' ') ++i;
    if (i < length && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (length - i >= 2 && s[i] == '0') {
        if (s[i + 1] == 'x') base = 16;
        if (s[i + 1] == 'o') base = 8;
        if (s[i + 1] == 'b') base = 2;
        if (base != 10) i += 2;
    }
    for (; i < length; ++i) {
        uint32_t digit;
        if (s[i] >= '0' && s[i] <= '9') {
            digit = (uint32_t)(s[i] - '0');
        } else if (s[i] >= 'a' && s[i] <= 'z') {
            digit = (uint32_t)(s[i] - 'a' + 10);
        } else if (s[i] >= 'A' && s[i] <= 'Z') {
            digit = (uint32_t)(s[i] - 'A' + 10);
        } else {
            break;
        }
        if (digit >= base) break;
        total = total * base + digit;
    }
    if (negative) total = 0u - total;
    return (int32_t)total;
}

typedef struct {
    OrmixIniKeyVisitor visit;
    void *context;
    int marked;
} OrmixIniSectionVisit_;

static inline int OrmixIniVisitKey_(void *context, OrmixIniLine_ *line) {
    OrmixIniSectionVisit_ *walk = (OrmixIniSectionVisit_ *)context;
    /* The text is ours: names and values are terminated in place. The name
     * ends at or before its '=', the value at or before its line end (at
     * most the byte after the text, which the buffer has): each terminator
     * lands on a byte of its own line that the walk no longer needs. */
    unsigned char *name = (unsigned char *)line->name.data;
    unsigned char *value = (unsigned char *)line->value.data;
    size_t length = line->value.length, kept, i;
    int quoted;
    for (i = 0; walk->marked && i < line->name.length; ++i) {
        if (name[i] >= 0x80) return 0; /* never the name asked for */
    }
    name[line->name.length] = '\0';
    if (!line->hasValue) return walk->visit(walk->context, (const char *)name, NULL);
    quoted = length >= 2 && (value[0] == '"' || value[0] == '\'') && value[length - 1] == value[0];
    if (quoted) ++value;
    kept = quoted ? length - 2 : length;
    for (i = 0; walk->marked && i < kept; ++i) {
        if (value[i] >= 0x80) value[i] = '?';
    }
    value[kept] = '\0';
    return walk->visit(walk->context, (const char *)name, (const char *)value);
}

static inline int OrmixIniReadSection(const char *section, OrmixIniKeyVisitor visit, void *context,
                                      const char *file) {
    OrmixIniText_ text;
    OrmixIniSectionVisit_ walk;
    if (section == NULL || visit == NULL || !OrmixIniOpen_(file, &text)) return 0;
    walk.visit = visit;
    walk.context = context;
    walk.marked = text.marked;
    OrmixIniWalk_(&text, OrmixIniQuery_(section), OrmixIniVisitKey_, &walk);
    free(text.data);
    return 1;
}

#ifdef __cplusplus
}
#endif

#endif /* ORMIX_PROTOCOL_INI_H */
