// The profile-file reader, giving the answers the Windows profile functions
// give for the same bytes, so that one ormix.ini behaves the same on every
// target. Portable code: the platform opens and reads the file
// (profile_reader.h); POSIX answers its INI reads with it, Windows asks the
// system's own functions. The rules, as the Windows functions apply them:
//
// - Lines end at '\n' or '\r'. Blanks (space, \t, \v, \f, \r, \n and ^Z)
//   around a line, a name or a value do not count.
// - A file that starts with a byte order mark is text in UTF-8 (EF BB BF),
//   UTF-16 little endian (FF FE) or big endian (FE FF); any other file is
//   read as bytes. Such a text is read as the same lines of characters, and
//   what comes back is its characters in the Windows-1252 code page: a
//   character that code page lacks comes back as its nearest look-alike
//   where the system has one ('\u0100' as 'A') and as '?' otherwise, one
//   per UTF-16 unit (so two for a character beyond U+FFFF). Bytes that are
//   no UTF-8 come back as '?' each as the system decodes them. Only ASCII
//   characters are blanks, syntax or digits: a look-alike ('\uFF1D' for
//   '=', '\uFF11' for '1') counts as none of these, an integer read stops
//   at it, and a name holding a character the code page lacks is never
//   found (the names asked for come in that code page).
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
//
// A text with a byte order mark is always answered from memory, as in a
// batch: it is turned into the code page's bytes first, one per UTF-16
// unit, with a mark on every character the code page lacks ('?' in the
// bytes, its look-alike kept aside for the string reads); without memory
// for that it reads as a missing file.
#include "platform/profile_reader.h"

#include <cstring>

#include "platform/platform.h"

namespace ormix {
namespace platform {
namespace profile {

namespace {

constexpr size_t kNone = ~static_cast<size_t>(0);
// The integer read sees the value as a text read into 30 characters does.
constexpr uint32_t kIntegerTextSize = 30;
// The fuzz build shrinks it to put line ends and values across read blocks.
#ifndef ORMIX_INI_STREAM_CHUNK
#define ORMIX_INI_STREAM_CHUNK 16384
#endif
constexpr size_t kStreamChunk = ORMIX_INI_STREAM_CHUNK;
constexpr size_t kBatchPathCapacity = 4096;
constexpr uint32_t kNoValue = ~static_cast<uint32_t>(0);
constexpr uint32_t kShadowed = ~static_cast<uint32_t>(0);

// ------------------------------------------------------------ texts

enum class Encoding { kBytes, kUtf8, kUtf16Le, kUtf16Be };

// The encoding of a file from its first bytes, and the length of its mark.
Encoding DetectEncoding(const unsigned char *head, size_t size, size_t *markLength) {
    *markLength = 0;
    if (size >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        *markLength = 3;
        return Encoding::kUtf8;
    }
    if (size >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
        *markLength = 2;
        return Encoding::kUtf16Le;
    }
    if (size >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
        *markLength = 2;
        return Encoding::kUtf16Be;
    }
    return Encoding::kBytes;
}

// The characters of bytes 0x80 to 0x9F of the code page; the other bytes
// are the characters of their own value.
const uint16_t kHighCharacters[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The look-alikes the system gives for characters the code page lacks, in
// ascending order; every other such character is '?'.
struct LookAlike {
    uint16_t character;
    uint8_t byte;
};
const LookAlike kLookAlikes[] = {
    {0x0100, 0x41}, {0x0101, 0x61}, {0x0102, 0x41}, {0x0103, 0x61}, {0x0104, 0x41}, {0x0105, 0x61},
    {0x0106, 0x43}, {0x0107, 0x63}, {0x0108, 0x43}, {0x0109, 0x63}, {0x010A, 0x43}, {0x010B, 0x63},
    {0x010C, 0x43}, {0x010D, 0x63}, {0x010E, 0x44}, {0x010F, 0x64}, {0x0110, 0xD0}, {0x0111, 0x64},
    {0x0112, 0x45}, {0x0113, 0x65}, {0x0114, 0x45}, {0x0115, 0x65}, {0x0116, 0x45}, {0x0117, 0x65},
    {0x0118, 0x45}, {0x0119, 0x65}, {0x011A, 0x45}, {0x011B, 0x65}, {0x011C, 0x47}, {0x011D, 0x67},
    {0x011E, 0x47}, {0x011F, 0x67}, {0x0120, 0x47}, {0x0121, 0x67}, {0x0122, 0x47}, {0x0123, 0x67},
    {0x0124, 0x48}, {0x0125, 0x68}, {0x0126, 0x48}, {0x0127, 0x68}, {0x0128, 0x49}, {0x0129, 0x69},
    {0x012A, 0x49}, {0x012B, 0x69}, {0x012C, 0x49}, {0x012D, 0x69}, {0x012E, 0x49}, {0x012F, 0x69},
    {0x0130, 0x49}, {0x0131, 0x69}, {0x0134, 0x4A}, {0x0135, 0x6A}, {0x0136, 0x4B}, {0x0137, 0x6B},
    {0x0139, 0x4C}, {0x013A, 0x6C}, {0x013B, 0x4C}, {0x013C, 0x6C}, {0x013D, 0x4C}, {0x013E, 0x6C},
    {0x0141, 0x4C}, {0x0142, 0x6C}, {0x0143, 0x4E}, {0x0144, 0x6E}, {0x0145, 0x4E}, {0x0146, 0x6E},
    {0x0147, 0x4E}, {0x0148, 0x6E}, {0x014C, 0x4F}, {0x014D, 0x6F}, {0x014E, 0x4F}, {0x014F, 0x6F},
    {0x0150, 0x4F}, {0x0151, 0x6F}, {0x0154, 0x52}, {0x0155, 0x72}, {0x0156, 0x52}, {0x0157, 0x72},
    {0x0158, 0x52}, {0x0159, 0x72}, {0x015A, 0x53}, {0x015B, 0x73}, {0x015C, 0x53}, {0x015D, 0x73},
    {0x015E, 0x53}, {0x015F, 0x73}, {0x0162, 0x54}, {0x0163, 0x74}, {0x0164, 0x54}, {0x0165, 0x74},
    {0x0166, 0x54}, {0x0167, 0x74}, {0x0168, 0x55}, {0x0169, 0x75}, {0x016A, 0x55}, {0x016B, 0x75},
    {0x016C, 0x55}, {0x016D, 0x75}, {0x016E, 0x55}, {0x016F, 0x75}, {0x0170, 0x55}, {0x0171, 0x75},
    {0x0172, 0x55}, {0x0173, 0x75}, {0x0174, 0x57}, {0x0175, 0x77}, {0x0176, 0x59}, {0x0177, 0x79},
    {0x0179, 0x5A}, {0x017A, 0x7A}, {0x017B, 0x5A}, {0x017C, 0x7A}, {0x0180, 0x62}, {0x0189, 0xD0},
    {0x0191, 0x83}, {0x0197, 0x49}, {0x019A, 0x6C}, {0x019F, 0x4F}, {0x01A0, 0x4F}, {0x01A1, 0x6F},
    {0x01AB, 0x74}, {0x01AE, 0x54}, {0x01AF, 0x55}, {0x01B0, 0x75}, {0x01B6, 0x7A}, {0x01C0, 0x7C},
    {0x01C3, 0x21}, {0x01CD, 0x41}, {0x01CE, 0x61}, {0x01CF, 0x49}, {0x01D0, 0x69}, {0x01D1, 0x4F},
    {0x01D2, 0x6F}, {0x01D3, 0x55}, {0x01D4, 0x75}, {0x01D5, 0x55}, {0x01D6, 0x75}, {0x01D7, 0x55},
    {0x01D8, 0x75}, {0x01D9, 0x55}, {0x01DA, 0x75}, {0x01DB, 0x55}, {0x01DC, 0x75}, {0x01DE, 0x41},
    {0x01DF, 0x61}, {0x01E4, 0x47}, {0x01E5, 0x67}, {0x01E6, 0x47}, {0x01E7, 0x67}, {0x01E8, 0x4B},
    {0x01E9, 0x6B}, {0x01EA, 0x4F}, {0x01EB, 0x6F}, {0x01EC, 0x4F}, {0x01ED, 0x6F}, {0x01F0, 0x6A},
    {0x0261, 0x67}, {0x02B9, 0x27}, {0x02BA, 0x22}, {0x02BC, 0x27}, {0x02C4, 0x5E}, {0x02C8, 0x27},
    {0x02C9, 0xAF}, {0x02CA, 0xB4}, {0x02CB, 0x60}, {0x02CD, 0x5F}, {0x02DA, 0xB0}, {0x0300, 0x60},
    {0x0301, 0xB4}, {0x0302, 0x5E}, {0x0303, 0x7E}, {0x0304, 0xAF}, {0x0305, 0xAF}, {0x0308, 0xA8},
    {0x030A, 0xB0}, {0x030E, 0x22}, {0x0327, 0xB8}, {0x0331, 0x5F}, {0x0332, 0x5F}, {0x037E, 0x3B},
    {0x0393, 0x47}, {0x0398, 0x54}, {0x03A3, 0x53}, {0x03A6, 0x46}, {0x03A9, 0x4F}, {0x03B1, 0x61},
    {0x03B2, 0xDF}, {0x03B4, 0x64}, {0x03B5, 0x65}, {0x03BC, 0xB5}, {0x03C0, 0x70}, {0x03C3, 0x73},
    {0x03C4, 0x74}, {0x03C6, 0x66}, {0x04BB, 0x68}, {0x0589, 0x3A}, {0x066A, 0x25}, {0x2000, 0x20},
    {0x2001, 0x20}, {0x2002, 0x20}, {0x2003, 0x20}, {0x2004, 0x20}, {0x2005, 0x20}, {0x2006, 0x20},
    {0x2010, 0x2D}, {0x2011, 0x2D}, {0x2017, 0x3D}, {0x2024, 0xB7}, {0x2032, 0x27}, {0x2035, 0x60},
    {0x2044, 0x2F}, {0x2070, 0xB0}, {0x2074, 0x34}, {0x2075, 0x35}, {0x2076, 0x36}, {0x2077, 0x37},
    {0x2078, 0x38}, {0x207F, 0x6E}, {0x2080, 0x30}, {0x2081, 0x31}, {0x2082, 0x32}, {0x2083, 0x33},
    {0x2084, 0x34}, {0x2085, 0x35}, {0x2086, 0x36}, {0x2087, 0x37}, {0x2088, 0x38}, {0x2089, 0x39},
    {0x20A1, 0xA2}, {0x20A4, 0xA3}, {0x20A7, 0x50}, {0x2102, 0x43}, {0x2107, 0x45}, {0x210A, 0x67},
    {0x210B, 0x48}, {0x210C, 0x48}, {0x210D, 0x48}, {0x210E, 0x68}, {0x2110, 0x49}, {0x2111, 0x49},
    {0x2112, 0x4C}, {0x2113, 0x6C}, {0x2115, 0x4E}, {0x2118, 0x50}, {0x2119, 0x50}, {0x211A, 0x51},
    {0x211B, 0x52}, {0x211C, 0x52}, {0x211D, 0x52}, {0x2124, 0x5A}, {0x2128, 0x5A}, {0x212A, 0x4B},
    {0x212B, 0xC5}, {0x212C, 0x42}, {0x212D, 0x43}, {0x212E, 0x65}, {0x212F, 0x65}, {0x2130, 0x45},
    {0x2131, 0x46}, {0x2133, 0x4D}, {0x2134, 0x6F}, {0x2205, 0xD8}, {0x2212, 0x2D}, {0x2213, 0xB1},
    {0x2215, 0x2F}, {0x2216, 0x5C}, {0x2217, 0x2A}, {0x2218, 0xB0}, {0x2219, 0xB7}, {0x221A, 0x76},
    {0x221E, 0x38}, {0x2223, 0x7C}, {0x2229, 0x6E}, {0x2236, 0x3A}, {0x223C, 0x7E}, {0x2248, 0x98},
    {0x2261, 0x3D}, {0x2264, 0x3D}, {0x2265, 0x3D}, {0x226A, 0xAB}, {0x226B, 0xBB}, {0x22C5, 0xB7},
    {0x2302, 0xA6}, {0x2303, 0x5E}, {0x2310, 0xAC}, {0x2320, 0x28}, {0x2321, 0x29}, {0x2329, 0x3C},
    {0x232A, 0x3E}, {0x2500, 0x2D}, {0x2502, 0xA6}, {0x250C, 0x2B}, {0x2510, 0x2B}, {0x2514, 0x2B},
    {0x2518, 0x2B}, {0x251C, 0x2B}, {0x2524, 0xA6}, {0x252C, 0x2D}, {0x2534, 0x2D}, {0x253C, 0x2B},
    {0x2550, 0x2D}, {0x2551, 0xA6}, {0x2552, 0x2B}, {0x2553, 0x2B}, {0x2554, 0x2B}, {0x2555, 0x2B},
    {0x2556, 0x2B}, {0x2557, 0x2B}, {0x2558, 0x2B}, {0x2559, 0x2B}, {0x255A, 0x2B}, {0x255B, 0x2B},
    {0x255C, 0x2B}, {0x255D, 0x2B}, {0x255E, 0xA6}, {0x255F, 0xA6}, {0x2560, 0xA6}, {0x2561, 0xA6},
    {0x2562, 0xA6}, {0x2563, 0xA6}, {0x2564, 0x2D}, {0x2565, 0x2D}, {0x2566, 0x2D}, {0x2567, 0x2D},
    {0x2568, 0x2D}, {0x2569, 0x2D}, {0x256A, 0x2B}, {0x256B, 0x2B}, {0x256C, 0x2B}, {0x2580, 0xAF},
    {0x2584, 0x5F}, {0x2588, 0xA6}, {0x258C, 0xA6}, {0x2590, 0xA6}, {0x2591, 0xA6}, {0x2592, 0xA6},
    {0x2593, 0xA6}, {0x25A0, 0xA6}, {0x263C, 0xA4}, {0x2758, 0x7C}, {0x3000, 0x20}, {0x3008, 0x3C},
    {0x3009, 0x3E}, {0x300A, 0xAB}, {0x300B, 0xBB}, {0x301A, 0x5B}, {0x301B, 0x5D}, {0x30FB, 0xB7},
    {0xFF01, 0x21}, {0xFF02, 0x22}, {0xFF03, 0x23}, {0xFF04, 0x24}, {0xFF05, 0x25}, {0xFF06, 0x26},
    {0xFF07, 0x27}, {0xFF08, 0x28}, {0xFF09, 0x29}, {0xFF0A, 0x2A}, {0xFF0B, 0x2B}, {0xFF0C, 0x2C},
    {0xFF0D, 0x2D}, {0xFF0E, 0x2E}, {0xFF0F, 0x2F}, {0xFF10, 0x30}, {0xFF11, 0x31}, {0xFF12, 0x32},
    {0xFF13, 0x33}, {0xFF14, 0x34}, {0xFF15, 0x35}, {0xFF16, 0x36}, {0xFF17, 0x37}, {0xFF18, 0x38},
    {0xFF19, 0x39}, {0xFF1A, 0x3A}, {0xFF1B, 0x3B}, {0xFF1C, 0x3C}, {0xFF1D, 0x3D}, {0xFF1E, 0x3E},
    {0xFF20, 0x40}, {0xFF21, 0x41}, {0xFF22, 0x42}, {0xFF23, 0x43}, {0xFF24, 0x44}, {0xFF25, 0x45},
    {0xFF26, 0x46}, {0xFF27, 0x47}, {0xFF28, 0x48}, {0xFF29, 0x49}, {0xFF2A, 0x4A}, {0xFF2B, 0x4B},
    {0xFF2C, 0x4C}, {0xFF2D, 0x4D}, {0xFF2E, 0x4E}, {0xFF2F, 0x4F}, {0xFF30, 0x50}, {0xFF31, 0x51},
    {0xFF32, 0x52}, {0xFF33, 0x53}, {0xFF34, 0x54}, {0xFF35, 0x55}, {0xFF36, 0x56}, {0xFF37, 0x57},
    {0xFF38, 0x58}, {0xFF39, 0x59}, {0xFF3A, 0x5A}, {0xFF3B, 0x5B}, {0xFF3C, 0x5C}, {0xFF3D, 0x5D},
    {0xFF3E, 0x5E}, {0xFF3F, 0x5F}, {0xFF40, 0x60}, {0xFF41, 0x61}, {0xFF42, 0x62}, {0xFF43, 0x63},
    {0xFF44, 0x64}, {0xFF45, 0x65}, {0xFF46, 0x66}, {0xFF47, 0x67}, {0xFF48, 0x68}, {0xFF49, 0x69},
    {0xFF4A, 0x6A}, {0xFF4B, 0x6B}, {0xFF4C, 0x6C}, {0xFF4D, 0x6D}, {0xFF4E, 0x6E}, {0xFF4F, 0x6F},
    {0xFF50, 0x70}, {0xFF51, 0x71}, {0xFF52, 0x72}, {0xFF53, 0x73}, {0xFF54, 0x74}, {0xFF55, 0x75},
    {0xFF56, 0x76}, {0xFF57, 0x77}, {0xFF58, 0x78}, {0xFF59, 0x79}, {0xFF5A, 0x7A}, {0xFF5B, 0x7B},
    {0xFF5C, 0x7C}, {0xFF5D, 0x7D}, {0xFF5E, 0x7E},
};

// The code page's byte of a UTF-16 unit; false when the code page lacks it
// (then *byte is its look-alike, or '?').
bool CodePageByte(uint32_t unit, unsigned char *byte) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
        *byte = static_cast<unsigned char>(unit);
        return true;
    }
    for (unsigned i = 0; i < 32; ++i) {
        if (kHighCharacters[i] == unit) {
            *byte = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    }
    size_t low = 0, high = sizeof kLookAlikes / sizeof kLookAlikes[0];
    *byte = '?';
    while (low < high) {
        size_t middle = (low + high) / 2;
        if (kLookAlikes[middle].character < unit) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low < sizeof kLookAlikes / sizeof kLookAlikes[0] && kLookAlikes[low].character == unit)
        *byte = kLookAlikes[low].byte;
    return false;
}

// One UTF-8 character from `*at` (a byte above 0x7F first), as the system
// decodes it: a sequence that goes wrong gives 0xFFFD and resumes after the
// bytes taken so far; one cut by the end of the text takes all of it.
uint32_t DecodeUtf8(const unsigned char **at, const unsigned char *end) {
    const unsigned char lead = *(*at)++;
    const unsigned followers = lead < 0xC2   ? 0
                               : lead < 0xE0 ? 1
                               : lead < 0xF0 ? 2
                               : lead < 0xF5 ? 3
                                             : 0;
    const uint32_t kBad = 0xFFFD;
    if (followers == 0) return kBad;
    if (static_cast<size_t>(end - *at) < followers) {
        *at = end;
        return kBad;
    }
    uint32_t value = lead & (0x7Fu >> (followers + 1));
    for (unsigned i = 0; i < followers; ++i) {
        const unsigned bits = **at ^ 0x80u;
        if (bits >= 0x40) return kBad;
        value = (value << 6) | bits;
        const unsigned left = followers - 1 - i;  // followers still to come
        // Beyond U+10FFFF: refused before its byte is taken; the other
        // refusals (too long a form, a surrogate) after it.
        if (left == 1 && value >= (0x110000 >> 6)) return kBad;
        ++*at;
        if (left == 2 && value < 0x10) return kBad;
        if (left == 1 && (value < 0x20 || (value >= (0xD800 >> 6) && value <= (0xDFFF >> 6))))
            return kBad;
        if (left == 0 && value < 0x80) return kBad;
    }
    return value;
}

// Calls unit(u) for every UTF-16 unit of the text after its mark.
template <typename Unit>
void ForEachUnit(const unsigned char *text, size_t size, Encoding encoding, Unit unit) {
    const unsigned char *at = text, *end = text + size;
    if (encoding == Encoding::kUtf8) {
        while (at < end) {
            if (*at < 0x80) {
                unit(*at++);
                continue;
            }
            uint32_t c = DecodeUtf8(&at, end);
            if (c <= 0xFFFF) {
                unit(c);
            } else {
                unit(0xD800 + ((c - 0x10000) >> 10));
                unit(0xDC00 + ((c - 0x10000) & 0x3FF));
            }
        }
        return;
    }
    const bool little = encoding == Encoding::kUtf16Le;
    for (; end - at >= 2; at += 2) unit(little ? at[0] | (at[1] << 8) : (at[0] << 8) | at[1]);
    // An odd last byte is a unit of its own, the other half zero.
    if (at < end) unit(little ? at[0] : at[0] << 8);
}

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
    intptr_t handle = OpenProfile(file, &remaining);
    if (handle < 0) return false;
    StreamLookup lookup;
    lookup.Start(section, key);

    unsigned char chunk[kStreamChunk];
    uint64_t offset = 0;
    while (remaining > 0 && !lookup.done) {
        size_t want = remaining < sizeof chunk ? remaining : sizeof chunk;
        size_t got = ReadFully(handle, chunk, want);
        if (got == 0) break;
        lookup.Advance(chunk, chunk + got, offset);
        remaining -= got;
        offset += got;
        if (got < want) break;
    }
    if (!lookup.done) lookup.EndLine();  // a last line without a line end

    bool found = lookup.found;
    if (found) {
        const ValueScan &value = lookup.value;
        ValueCut cut = CutValue(value.length, value.first, value.last, size);
        size_t got = ReadAt(handle, value.start + cut.offset,
                            reinterpret_cast<unsigned char *>(out), cut.copied);
        // A file rewritten between the two reads may have put a NUL there.
        if (const void *nul = std::memchr(out, '\0', got)) {
            got = static_cast<size_t>(static_cast<const char *>(nul) - out);
        }
        out[got] = '\0';
        *copied = static_cast<uint32_t>(got);
    }
    CloseProfile(handle);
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

// A look-alike of a character the code page lacks, at a byte of the text.
struct LookAlikeAt {
    uint32_t offset;
    unsigned char byte;
};

struct Batch {
    uint32_t depth;
    bool held;     // the file (or its absence) is in memory
    bool missing;  // the file could not be opened when the batch began
    char path[kBatchPathCapacity];
    unsigned char *data;
    size_t size;
    // Texts with a byte order mark: one bit per byte of `data`, set where
    // the code page lacks the character; the look-alikes other than '?' in
    // ascending order of offset. Null for files of bytes.
    unsigned char *lacking;
    LookAlikeAt *lookAlikes;
    uint32_t lookAlikeCount;
    HashTable<SectionEntry> sections;
    HashTable<KeyEntry> keys;
};

Batch TheBatch;

Span Bytes(const Batch &batch, uint32_t offset, uint32_t length) {
    return {batch.data + offset, length};
}

uint32_t FindSection(const Batch &batch, Span name, uint32_t hash) {
    const HashTable<SectionEntry> &table = batch.sections;
    for (uint32_t i = table.Head(hash); i != kNoValue; i = table.entries[i].next) {
        const SectionEntry &entry = table.entries[i];
        if (entry.hash == hash && SameName(Bytes(batch, entry.nameOffset, entry.nameLength), name))
            return i;
    }
    return kNoValue;
}

uint32_t FindKey(const Batch &batch, uint32_t section, Span name, uint32_t hash) {
    const HashTable<KeyEntry> &table = batch.keys;
    for (uint32_t i = table.Head(hash); i != kNoValue; i = table.entries[i].next) {
        const KeyEntry &entry = table.entries[i];
        if (entry.hash == hash && entry.section == section &&
            SameName(Bytes(batch, entry.nameOffset, entry.nameLength), name)) {
            return i;
        }
    }
    return kNoValue;
}

uint32_t OffsetOf(const Batch &batch, Span span) {
    return static_cast<uint32_t>(span.data - batch.data);
}

// A name with a character the code page lacks: no name asked for is it.
bool HoldsLackingCharacter(const Batch &batch, Span name) {
    if (batch.lacking == nullptr) return false;
    for (uint32_t at = OffsetOf(batch, name), end = at + uint32_t(name.length); at < end; ++at) {
        if (batch.lacking[at / 8] & (1u << (at % 8))) return true;
    }
    return false;
}

// Indexes the first occurrence of every section and, in it, of every key.
bool IndexBatch(Batch &batch) {
    if (!batch.sections.Reserve() || !batch.keys.Reserve()) return false;
    Span unnamed = {batch.data, 0};
    uint32_t current = batch.sections.Append({0, 0, HashName(0, unnamed), 0});
    const unsigned char *p = batch.data;
    const unsigned char *end = batch.data + batch.size;
    while (p < end) {
        const unsigned char *lineEnd = p;
        while (lineEnd < end && !IsLineEnd(*lineEnd)) ++lineEnd;
        ParsedLine line = ParseLine(p, lineEnd);
        p = lineEnd < end ? lineEnd + 1 : end;
        if (line.kind == kHeaderLine) {
            uint32_t hash = HashName(0, line.name);
            if (HoldsLackingCharacter(batch, line.name) ||
                FindSection(batch, line.name, hash) != kNoValue) {
                current = kShadowed;  // never searched
                continue;
            }
            if (!batch.sections.Reserve()) return false;
            current = batch.sections.Append(
                {OffsetOf(batch, line.name), static_cast<uint32_t>(line.name.length), hash, 0});
        } else if (line.kind == kKeyLine && current != kShadowed) {
            if (HoldsLackingCharacter(batch, line.name)) continue;
            uint32_t hash = HashName(current + 1, line.name);
            if (FindKey(batch, current, line.name, hash) != kNoValue) continue;
            if (!batch.keys.Reserve()) return false;
            KeyEntry entry = {current,
                              OffsetOf(batch, line.name),
                              static_cast<uint32_t>(line.name.length),
                              line.hasValue ? OffsetOf(batch, line.value) : kNoValue,
                              static_cast<uint32_t>(line.value.length),
                              hash,
                              0};
            batch.keys.Append(entry);
        }
    }
    return true;
}

void DropBatchMemory(Batch &batch) {
    if (batch.data != nullptr) Release(batch.data);
    if (batch.lacking != nullptr) Release(batch.lacking);
    if (batch.lookAlikes != nullptr) Release(batch.lookAlikes);
    batch.data = nullptr;
    batch.lacking = nullptr;
    batch.lookAlikes = nullptr;
    batch.lookAlikeCount = 0;
    batch.size = 0;
    batch.sections.Release();
    batch.keys.Release();
    batch.held = false;
    batch.missing = false;
}

// Turns the text after a byte order mark into the code page's bytes, one
// per UTF-16 unit (never more bytes than the text has), in two passes: the
// first counts, the second fills what was allocated for the count.
bool TranscodeBatch(Batch &batch, const unsigned char *text, size_t size, Encoding encoding) {
    size_t units = 0, lookAlikes = 0;
    ForEachUnit(text, size, encoding, [&](uint32_t unit) {
        unsigned char byte;
        if (!CodePageByte(unit, &byte) && byte != '?') ++lookAlikes;
        ++units;
    });
    batch.data = static_cast<unsigned char *>(Allocate(units + 1));
    batch.lacking = static_cast<unsigned char *>(Allocate(units / 8 + 1));
    if (lookAlikes > 0)
        batch.lookAlikes = static_cast<LookAlikeAt *>(Allocate(sizeof(LookAlikeAt) * lookAlikes));
    if (batch.data == nullptr || batch.lacking == nullptr ||
        (lookAlikes > 0 && batch.lookAlikes == nullptr)) {
        return false;
    }
    std::memset(batch.lacking, 0, units / 8 + 1);
    size_t at = 0;
    ForEachUnit(text, size, encoding, [&](uint32_t unit) {
        unsigned char byte;
        if (CodePageByte(unit, &byte)) {
            batch.data[at] = byte;
        } else {
            // '?' to the parser: no blank, no syntax, no digit, no name.
            batch.data[at] = '?';
            batch.lacking[at / 8] |= static_cast<unsigned char>(1u << (at % 8));
            if (byte != '?') batch.lookAlikes[batch.lookAlikeCount++] = {uint32_t(at), byte};
        }
        ++at;
    });
    batch.size = units;
    return true;
}

// Reads the file into `batch` and indexes it; false when memory ran out.
bool FillBatch(Batch &batch, intptr_t handle, size_t size) {
    static_assert(kIniFileSizeLimit < 0xFFFFFFF0u, "batch offsets are 32-bit");
    batch.data = static_cast<unsigned char *>(Allocate(size + 1));
    if (batch.data == nullptr) return false;
    batch.size = ReadFully(handle, batch.data, size);
    size_t markLength = 0;
    Encoding encoding = DetectEncoding(batch.data, batch.size, &markLength);
    if (encoding != Encoding::kBytes) {
        unsigned char *raw = batch.data;
        batch.data = nullptr;
        bool transcoded =
            TranscodeBatch(batch, raw + markLength, batch.size - markLength, encoding);
        Release(raw);
        if (!transcoded) return false;
    }
    return IndexBatch(batch);
}

// Loads `file` into `batch`: held when its contents (or its absence) are in
// memory.
void LoadBatch(Batch &batch, const char *file) {
    DropBatchMemory(batch);
    batch.path[0] = '\0';
    if (file == nullptr) return;
    size_t pathLength = std::strlen(file);
    if (pathLength >= sizeof batch.path) return;  // reads stream then
    std::memcpy(batch.path, file, pathLength + 1);
    size_t size = 0;
    intptr_t handle = OpenProfile(file, &size);
    if (handle < 0) {
        batch.held = true;
        batch.missing = true;
        return;
    }
    batch.held = FillBatch(batch, handle, size);
    CloseProfile(handle);
    if (!batch.held) DropBatchMemory(batch);
}

bool BatchAnswers(const char *file) {
    return TheBatch.depth > 0 && TheBatch.held && file != nullptr &&
           std::strcmp(file, TheBatch.path) == 0;
}

// Puts back the look-alikes of the `copied` bytes copied to `out` from
// `offset` of the batch's text.
void PutLookAlikesBack(const Batch &batch, uint32_t offset, char *out, uint32_t copied) {
    uint32_t low = 0, high = batch.lookAlikeCount;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        if (batch.lookAlikes[middle].offset < offset) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    for (uint32_t i = low; i < batch.lookAlikeCount; ++i) {
        const LookAlikeAt &at = batch.lookAlikes[i];
        if (at.offset >= offset + copied) break;
        out[at.offset - offset] = static_cast<char>(at.byte);
    }
}

// The batch's answer; true when the key was found with a value. A `raw`
// read keeps '?' for every character the code page lacks (what an integer
// read sees).
bool BatchRead(const Batch &batch, Span section, Span key, bool raw, char *out, uint32_t size,
               uint32_t *copied) {
    if (batch.missing) return false;
    uint32_t s = FindSection(batch, section, HashName(0, section));
    if (s == kNoValue) return false;
    uint32_t k = FindKey(batch, s, key, HashName(s + 1, key));
    if (k == kNoValue) return false;
    const KeyEntry &entry = batch.keys.entries[k];
    if (entry.valueOffset == kNoValue) return false;
    Span value = Bytes(batch, entry.valueOffset, entry.valueLength);
    *copied = CopyValue(value, out, size);
    if (!raw && batch.lookAlikeCount > 0) {
        ValueCut cut = CutValue(value.length, value.length > 0 ? value.data[0] : 0,
                                value.length > 0 ? value.data[value.length - 1] : 0, size);
        PutLookAlikesBack(batch, entry.valueOffset + uint32_t(cut.offset), out, *copied);
    }
    return true;
}

// True when the file starts with a byte order mark.
bool IsMarkedText(const char *file) {
    size_t size = 0;
    intptr_t handle = OpenProfile(file, &size);
    if (handle < 0) return false;
    unsigned char head[3];
    size_t got = ReadFully(handle, head, size < sizeof head ? size : sizeof head);
    CloseProfile(handle);
    size_t markLength = 0;
    return DetectEncoding(head, got, &markLength) != Encoding::kBytes;
}

uint32_t ReadValue(const char *section, const char *key, const char *defaultValue, bool raw,
                   char *out, uint32_t size, const char *file) {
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
    bool found = false;
    if (BatchAnswers(file)) {
        found = BatchRead(TheBatch, sectionName, keyName, raw, out, size, &copied);
    } else if (IsMarkedText(file)) {
        Batch once = {};
        LoadBatch(once, file);
        found = once.held && BatchRead(once, sectionName, keyName, raw, out, size, &copied);
        DropBatchMemory(once);
    } else {
        found = StreamRead(file, sectionName, keyName, out, size, &copied);
    }
    if (found) return copied;
    return CopyDefault(defaultValue, out, size);
}

}  // namespace

int32_t ReadInt(const char *section, const char *key, int32_t defaultValue, const char *file) {
    if (section == nullptr || key == nullptr || file == nullptr) return defaultValue;
    char text[kIntegerTextSize];
    uint32_t length = ReadValue(section, key, "", true, text, sizeof text, file);
    if (length == 0) return defaultValue;
    return ParseInteger(text, length);
}

uint32_t ReadString(const char *section, const char *key, const char *defaultValue, char *out,
                    uint32_t size, const char *file) {
    return ReadValue(section, key, defaultValue, false, out, size, file);
}

bool FileCanBeOpened(const char *file) {
    size_t size = 0;
    intptr_t handle = OpenProfile(file, &size);
    if (handle < 0) return false;
    CloseProfile(handle);
    return true;
}

void BeginBatch(const char *file) {
    if (TheBatch.depth++ == 0) LoadBatch(TheBatch, file);
}

void EndBatch() {
    if (TheBatch.depth == 0) return;
    if (--TheBatch.depth == 0) DropBatchMemory(TheBatch);
}

}  // namespace profile
}  // namespace platform
}  // namespace ormix
