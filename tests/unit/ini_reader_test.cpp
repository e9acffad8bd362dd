// The profile-file reader. The syntax table runs unchanged on every target:
// on Windows it reads through the system's profile functions, on POSIX
// through our own reader (streaming, and from one batch parse), so its
// passing on both shows that the two agree. The hostile files and the batch
// behaviour follow.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "file_bytes.h"
#include "ormix_protocol_ini.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "test_platform.h"

namespace ormix {
namespace {

using namespace std::literals;
using ormix_test::TempDir;
using ormix_test::WriteWholeFile;

// Tells which reader answers: the system's profile functions, or the POSIX one with its batches
// and its size limit.
bool OnPosix() {
    return platform::PathSeparator() == '/';
}

// No case expects -7 as a parsed number, while a value without digits reads as 0. The two
// outcomes, default taken and nothing parsed, therefore stay apart.
constexpr int32_t kIntegerDefault = -7;
constexpr unsigned char kUntouched = 0x5A;
constexpr size_t kSlack = 8;  // bytes after the buffer given, checked untouched

struct Answer {
    std::string text;
    uint32_t length;
    bool tailUntouched;  // nothing written after the terminator or the buffer
};

// Fills a buffer of size + kSlack bytes with a marker, reads into its first `size` bytes and then
// looks for markers that changed. This catches writes beyond the buffer as well as writes behind
// the terminator inside it.
Answer ReadText(const std::string &file, const char *section, const char *key,
                const char *defaultText, uint32_t size) {
    std::vector<unsigned char> buffer(size + kSlack, kUntouched);
    Answer answer;
    answer.length = platform::IniReadString(
        section, key, defaultText, reinterpret_cast<char *>(buffer.data()), size, file.c_str());
    // First byte that must be untouched. A length of 3 in a buffer of 4 gives min(3, 3) + 1 = 4,
    // just behind the terminator. The min keeps a wrongly large length from reaching into the
    // slack, and size 0 means that not a single byte may change.
    size_t end = size == 0 ? 0 : std::min<size_t>(answer.length, size - 1) + 1;
    answer.text =
        size == 0 ? std::string() : std::string(reinterpret_cast<char *>(buffer.data()), end - 1);
    answer.tailUntouched = true;
    for (size_t i = end; i < buffer.size(); ++i) {
        if (buffer[i] != kUntouched) answer.tailUntouched = false;
    }
    return answer;
}

// ------------------------------------------------------------ syntax table

enum ReadKind { kText, kInteger };

struct SyntaxCase {
    const char *name;
    // A view, so the bytes must outlive the table: string literals, or the constant strings
    // declared above it. Literals with a NUL inside need the sv suffix, as a view made from a
    // plain pointer ends at the first NUL.
    std::string_view content;  // the file's bytes; see `noFile`
    const char *section;
    const char *key;
    ReadKind kind;
    uint32_t size;            // text reads
    const char *defaultText;  // text reads
    const char *expectedText;
    int32_t expectedInteger;  // integer reads, with kIntegerDefault as default
    bool noFile;
    bool valueOnly;  // `content` is the value of S/A alone
};

SyntaxCase Text(const char *name, std::string_view content, const char *section, const char *key,
                const char *expected, uint32_t size = 64, const char *defaultText = "DEF") {
    return {name, content, section, key, kText, size, defaultText, expected, 0, false, false};
}
SyntaxCase Integer(const char *name, std::string_view content, const char *section, const char *key,
                   int32_t expected) {
    return {name, content, section, key, kInteger, 0, nullptr, nullptr, expected, false, false};
}
// For cases about number parsing alone: the tests wrap the value as "[S]\nA=" + value + "\n"
// before they write the file.
SyntaxCase Value(const char *name, std::string_view value, int32_t expected) {
    return {name, value, "S", "A", kInteger, 0, nullptr, nullptr, expected, false, true};
}
SyntaxCase NoFile(SyntaxCase c) {
    c.noFile = true;
    return c;
}

// A file of UTF-16 text: its byte order mark (unless `mark` is false), then
// the units of `text`, little or big endian.
std::string Utf16(std::u16string_view text, bool bigEndian, bool mark = true) {
    std::string bytes;
    // Writes one unit as two bytes: U+0041 becomes 41 00 in little endian and 00 41 in big endian.
    // The mark goes through here too, so it always has the byte order of the text, FF FE or FE FF.
    auto put = [&](char16_t unit) {
        char low = char(unit & 0xFF), high = char(unit >> 8);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    };
    if (mark) put(0xFEFF);
    for (char16_t unit : text) put(unit);
    return bytes;
}

const std::string kLeConfig = Utf16(u"[CONFIG]\r\nNbCanaux=3\r\nName= \"  a \" \r\n", false);
const std::string kBeConfig = Utf16(u"[CONFIG]\r\nNbCanaux=3\r\nName= \"  a \" \r\n", true);
const std::string kLeOutsideCodePage =
    Utf16(u"[S]\nA=\u00E9\u20AC\u0100\U0001F600\xD800z\nQ=\"\u0101b\"\n", false);
const std::string kBeOutsideCodePage =
    Utf16(u"[S]\nA=\u00E9\u20AC\u0100\U0001F600\xD800z\nQ=\"\u0101b\"\n", true);
// Each line has one character that resembles a plain one: a key like A, a digit 2, an equals sign,
// a mark in front of C and a minus. A reader that converted the text first and parsed it
// afterwards would find A=2, B=1 and D=-5. The lines must be split while the characters are still
// distinct, so A reads as the text "12" but as the number 1.
const std::string kLeLookAlikes =
    Utf16(u"[S]\n\u0100=2\nA=1\uFF12\nB\uFF1D1\n\uFEFFC=3\nD=\u22125\n", false);
// The sv suffix keeps the NUL and what follows it; without it the text would end after the first
// a.
const std::string kLeNul = Utf16(u"[S]\nA=a\0b\n"sv, false);
// The w is a single byte with no second half, and it must still come back as the last character,
// giving "vw".
const std::string kLeOddLastByte = Utf16(u"[S]\r\nA=v", false) + "w";
const std::string kLeWithoutMark = Utf16(u"[S]\nA=1\n", false, false);
const std::string kLeMarkOnly = Utf16(u"", false);

// Every row must hold for the streaming reader, the batch parse and, unless the second test lists
// its name, the protocol reader, so a changed row binds them all. The strings above must stay
// declared before the table, since its views point into them. The quote rows show how cutting
// works on the value "abcdef" in quotes: size 4 gives abc, size 7 gives abcde because the last
// character copied is dropped in place of the quote, and size 8 gives the whole abcdef.
const SyntaxCase kSyntaxCases[] = {
    // Names: case, blanks, first occurrences.
    Text("SectionNameIgnoresCase", "[config]\nKey=v\n", "CONFIG", "Key", "v"),
    Integer("KeyNameIgnoresCase", "[S]\nnbcanaux=7\n", "S", "NbCanaux", 7),
    Text("FirstSectionOnlyIsSearched", "[S]\nA=1\n[s]\nA=2\nB=3\n", "S", "B", "DEF"),
    Text("FirstSectionAnswers", "[S]\nA=1\n[s]\nA=2\n", "s", "A", "1"),
    Text("FirstKeyWins", "[S]\nA=1\nA=2\n", "S", "A", "1"),
    Text("KeyWithoutEqualsHidesALaterOne", "[S]\nA\nA=5\n", "S", "A", "DEF"),
    Text("BlanksAroundEverything", "  [ S ]  \n\t A \t=\t v w \t\n", "S", "A", "v w"),
    Text("BlanksInsideNamesCount", "[S T]\nA B=1\n", "S T", "A B", "1"),
    Text("TextAfterHeaderIgnored", "[S] ; note\nA=1\n", "S", "A", "1"),
    Text("LastBracketEndsHeader", "[a]b]\nA=1\n", "a]b", "A", "1"),
    Text("BracketLineWithoutCloseIsNoHeader", "[S]\n[T\nA=1\n", "S", "A", "1"),
    Text("KeysBeforeFirstHeaderBelongToNoSection", "A=9\n[S]\nA=1\n", "S", "A", "1"),
    // Comments.
    Text("CommentLinesIgnored", "[S]\n;A=4\n ; A=3\nA=5\n", "S", "A", "5"),
    Text("SemicolonInsideValueStays", "[S]\nA=5 ; five\n", "S", "A", "5 ; five"),
    Integer("SemicolonAfterNumber", "[S]\nA=5 ; five\n", "S", "A", 5),
    // Quotes.
    Text("WholeQuotesGoBlanksInsideStay", "[S]\nA=\"  sp  \"\n", "S", "A", "  sp  "),
    Text("PartialQuotesStay", "[S]\nA=\"a\" b\n", "S", "A", "\"a\" b"),
    Text("SingleQuotesGoToo", "[S]\nA='q'\n", "S", "A", "q"),
    Text("LoneQuoteStays", "[S]\nA=\"\n", "S", "A", "\""),
    Text("MismatchedQuotesStay", "[S]\nA='a\"\n", "S", "A", "'a\""),
    Text("EmptyQuotesGiveEmptyText", "[S]\nA=\"\"\n", "S", "A", ""),
    Integer("EmptyQuotesGiveDefault", "[S]\nA=\"\"\n", "S", "A", kIntegerDefault),
    Integer("QuotedNumber", "[S]\nA=\"12\"\n", "S", "A", 12),
    Text("QuotedValueCutShort", "[S]\nA=\"abcdef\"\n", "S", "A", "abc", 4),
    // The closing quote is dropped as the last character copied: a buffer
    // one byte short of the value without its opening quote loses a letter.
    Text("QuotedValueOneShort", "[S]\nA=\"abcdef\"\n", "S", "A", "abcde", 7),
    Text("QuotedValueFits", "[S]\nA=\"abcdef\"\n", "S", "A", "abcdef", 8),
    // Cutting to the buffer.
    Text("CutToSizeLessOne", "[S]\nA=abcdef\n", "S", "A", "abc", 4),
    Text("BufferOfOneGetsTerminator", "[S]\nA=abcdef\n", "S", "A", "", 1),
    Text("ExactFit", "[S]\nA=abc\n", "S", "A", "abc", 4),
    // Empty values and defaults.
    Text("EmptyValueIsEmptyText", "[S]\nA=\n", "S", "A", ""),
    Integer("EmptyValueGivesDefault", "[S]\nA=\n", "S", "A", kIntegerDefault),
    Integer("BlankValueGivesDefault", "[S]\nA=   \n", "S", "A", kIntegerDefault),
    Text("MissingKey", "[S]\nA=1\n", "S", "B", "DEF"),
    Integer("MissingKeyInteger", "[S]\nA=1\n", "S", "B", kIntegerDefault),
    Text("MissingSection", "[S]\nA=1\n", "T", "A", "DEF"),
    NoFile(Text("MissingFile", "", "S", "A", "DEF")),
    NoFile(Integer("MissingFileInteger", "", "S", "A", kIntegerDefault)),
    Text("DefaultLosesTrailingSpaces", "[S]\n", "S", "A", "dd", 64, "dd  "),
    Text("DefaultLosesQuotes", "[S]\n", "S", "A", "dd", 64, "\"dd\""),
    Text("DefaultCut", "[S]\n", "S", "A", "ab", 3, "abcd"),
    // Line ends and file edges.
    Text("CrLf", "[S]\r\nA = 1 \r\nB=2\r\n", "S", "A", "1"),
    Integer("CrLfSecondKey", "[S]\r\nA = 1 \r\nB=2\r\n", "S", "B", 2),
    Integer("CarriageReturnAloneEndsLine", "[S]\rA=1\rB=2", "S", "B", 2),
    Integer("NoFinalLineEnd", "[S]\nA=12", "S", "A", 12),
    Integer("ByteOrderMarkSkipped", "\xEF\xBB\xBF[S]\nA=1\n", "S", "A", 1),
    // Texts with a byte order mark: the same lines of characters, which come
    // back in the Windows-1252 code page (the one the Windows tests run
    // under); what it lacks comes back as a look-alike or '?', one per
    // UTF-16 unit, and is no blank, syntax, digit or name asked for.
    Integer("Utf16LittleEndian", kLeConfig, "CONFIG", "NbCanaux", 3),
    Integer("Utf16BigEndian", kBeConfig, "config", "nbcanaux", 3),
    Text("Utf16LittleEndianQuotes", kLeConfig, "CONFIG", "Name", "  a "),
    Text("Utf16BigEndianQuotes", kBeConfig, "CONFIG", "Name", "  a "),
    Text("Utf16LittleEndianOutsideCodePage", kLeOutsideCodePage, "S", "A",
         "\xE9\x80"
         "A???z"),
    Text("Utf16BigEndianOutsideCodePage", kBeOutsideCodePage, "S", "A",
         "\xE9\x80"
         "A???z"),
    Text("Utf16LookAlikeInQuotes", kLeOutsideCodePage, "S", "Q", "ab"),
    Text("Utf16LookAlikeInCutQuotes", kLeOutsideCodePage, "S", "Q", "a", 3),
    Text("Utf16LookAlikeDigitComesBack", kLeLookAlikes, "S", "A", "12"),
    Integer("Utf16LookAlikeDigitEndsNumber", kLeLookAlikes, "S", "A", 1),
    Integer("Utf16LookAlikeSignIsNoSign", kLeLookAlikes, "S", "D", 0),
    Text("Utf16LookAlikeEqualsIsNoEquals", kLeLookAlikes, "S", "B", "DEF"),
    Text("Utf16NameOutsideCodePageNeverFound", kLeLookAlikes, "S", "?", "DEF"),
    Text("Utf16NameWithAMarkNeverFound", kLeLookAlikes, "S", "?C", "DEF"),
    Text("Utf16LookAlikeNameIsNotItsLookAlike", kLeLookAlikes, "S", "A", "12"),
    Integer("Utf16InnerMarkIsPartOfTheName", kLeLookAlikes, "S", "C", kIntegerDefault),
    Text("Utf16NulEndsValue", kLeNul, "S", "A", "a"),
    Text("Utf16OddLastByteIsAUnit", kLeOddLastByte, "S", "A", "vw"),
    Text("Utf16WithoutMarkIsBytes", kLeWithoutMark, "S", "A", "DEF"),
    Text("Utf16MarkOnlyIsEmpty", kLeMarkOnly, "S", "A", "DEF"),
    Text("Utf8DecodedIntoCodePage",
         "\xEF\xBB\xBF[S]\nA=\xC3\xA9\xE2\x82\xAC|\xFF|\xC3|\xED\xA0\x80|\xF0\x9F\x98\x80|"
         "\xC0\xAF|\xE2\x82|z\n",
         "S", "A", "\xE9\x80|?|?|??|??|??|?|z"),
    Text("Utf8CutByTheEnd", "\xEF\xBB\xBF[S]\nA=x\xE2\x82", "S", "A", "x?"),
    Text("Utf8NameInCodePage", "\xEF\xBB\xBF[S]\n\xC3\xA9=e\n", "S", "\xE9", "e"),
    // NUL bytes end a name or a value, not a line.
    Text("NulEndsValue",
         "[S]\nA=1\0"
         "5\n"sv,
         "S", "A", "1"),
    Text("NulEndsSectionName", "[S\0x]\nA=1\n"sv, "S", "A", "1"),
    Text("NulEndsKeyName", "[S]\nA\0x=1\n"sv, "S", "A", "1"),
    Text("NulDoesNotEndLine", "[S]\nA=1\0B=2\n"sv, "S", "B", "DEF"),
    // Integers.
    Value("Hex", "0x1f", 31),
    Value("UpperCaseXIsNoHex", "0X10", 0),
    Value("StopsAtFirstOther", "12abc", 12),
    Value("LeadingZeros", "007", 7),
    Value("NegativeHex", "-0x10", -16),
    Value("NoDigits", "abc", 0),
    Value("SignThenBlank", "- 5", 0),
    Value("PlusSign", "+5", 5),
    Value("Negative", "-1", -1),
    Value("WrapsTo32Bits", "4294967297", 1),
    Value("AboveInt32Max", "2147483648", INT32_MIN),
    Value("Binary", "0b101", 5),
    Value("Octal", "0o17", 15),
    Value("PrefixWithoutDigits", "0x", 0),
    // Only the first 29 characters of a value are looked at.
    Value("ReadsTwentyNineCharacters", "000000000000000000000000000012", 1),
    Value("TwentyNineCharactersFit", "00000000000000000000000000012", 12),
};

class IniSyntaxTest : public ::testing::TestWithParam<SyntaxCase> {
   protected:
    TempDir dir_;
};

TEST_P(IniSyntaxTest, AnswersAsTheProfileFunctions) {
    const SyntaxCase &c = GetParam();
    std::string file = dir_.Child("profile.ini").string();
    // Built from the view with its length, so NUL bytes inside the content reach the file.
    std::string content(c.content);
    if (c.valueOnly) content = "[S]\nA=" + content + "\n";
    if (!c.noFile) {
        ASSERT_TRUE(WriteWholeFile(file, content));
    }

    // Once streaming, once from the batch parse (Windows ignores batches).
    for (int batch = 0; batch < 2; ++batch) {
        SCOPED_TRACE(batch ? "in a batch" : "streaming");
        // The checks up to IniEndBatch are EXPECTs on purpose: an ASSERT would leave the test with
        // the batch still open, and later reads of this path could be answered from the old parse.
        if (batch) platform::IniBeginBatch(file.c_str());
        if (c.kind == kText) {
            Answer answer = ReadText(file, c.section, c.key, c.defaultText, c.size);
            EXPECT_EQ(answer.text, c.expectedText);
            EXPECT_EQ(answer.length, std::strlen(c.expectedText));
            EXPECT_TRUE(answer.tailUntouched);
        } else {
            EXPECT_EQ(platform::IniReadInt(c.section, c.key, kIntegerDefault, file.c_str()),
                      c.expectedInteger);
        }
        if (batch) platform::IniEndBatch();
    }
}

// The protocol libraries' reader (ormix_protocol_ini.h) gives the same
// answers, but for characters outside ASCII in a text with a byte order
// mark: '?' there, the code page's character or a look-alike here.
TEST_P(IniSyntaxTest, ProtocolReaderAnswersTheSame) {
    const SyntaxCase &c = GetParam();
    // Matched by case name, so a renamed row must be renamed here as well. Other rows with
    // look-alikes are not listed because '?' leads to the same answer: "1?" still reads as the
    // number 1, and a key with '?' in it is still not found.
    static const char *const kOutsideAscii[] = {
        "Utf16LittleEndianOutsideCodePage", "Utf16BigEndianOutsideCodePage",
        "Utf16LookAlikeInQuotes",           "Utf16LookAlikeInCutQuotes",
        "Utf16LookAlikeDigitComesBack",     "Utf16LookAlikeNameIsNotItsLookAlike",
        "Utf8DecodedIntoCodePage",          "Utf8NameInCodePage"};
    for (const char *name : kOutsideAscii) {
        if (std::strcmp(name, c.name) == 0)
            GTEST_SKIP() << "a character outside ASCII in a marked text reads as '?'";
    }
    std::string file = dir_.Child("profile.ini").string();
    std::string content(c.content);
    if (c.valueOnly) content = "[S]\nA=" + content + "\n";
    if (!c.noFile) {
        ASSERT_TRUE(WriteWholeFile(file, content));
    }
    if (c.kind == kInteger) {
        EXPECT_EQ(OrmixIniReadInt(c.section, c.key, kIntegerDefault, file.c_str()),
                  c.expectedInteger);
        return;
    }
    std::vector<unsigned char> buffer(c.size + kSlack, kUntouched);
    uint32_t length =
        OrmixIniReadString(c.section, c.key, c.defaultText, reinterpret_cast<char *>(buffer.data()),
                           c.size, file.c_str());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer.data())), c.expectedText);
    EXPECT_EQ(length, std::strlen(c.expectedText));
    // The sizes in the table start at 1, so there is always a terminator at `length`, and checking
    // starts right behind it. ASSERT stops at the first byte changed.
    for (size_t i = length + 1; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kUntouched) << i;
    // A section read visits the key with the whole value (no buffer cut),
    // the first line of its name counting.
    struct Visit {
        std::string_view key;
        bool seen;
        bool hasValue;
        std::string value;
    } visit{c.key, false, false, {}};
    // Without captures, so that it converts to the plain function pointer the reader takes; its
    // state travels through `context`. Returning 0 lets the walk go on, even after the key was
    // seen.
    auto record = [](void *context, const char *key, const char *value) {
        Visit &v = *static_cast<Visit *>(context);
        std::string_view name(key);
        // The lengths are compared first because std::equal takes no end for the second range and
        // would read past a shorter key.
        if (v.seen || name.size() != v.key.size() ||
            !std::equal(name.begin(), name.end(), v.key.begin(), [](char a, char b) {
                // The cast matters for bytes from 0x80 up: as a negative char they are outside
                // what tolower accepts.
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return 0;
        }
        v.seen = true;
        // A null value means a line without '=', while "A=" gives an empty text; only the former
        // leaves hasValue false.
        v.hasValue = value != nullptr;
        if (value != nullptr) v.value = value;
        return 0;
    };
    // The result tells whether the file could be read, not whether the section exists: the
    // MissingSection case expects 1 as well.
    EXPECT_EQ(OrmixIniReadSection(c.section, record, &visit, file.c_str()), c.noFile ? 0 : 1);
    // True where the text read need not be the whole value: it may be the default, or a buffer
    // under 64 bytes may have shortened it. CutToSizeLessOne expects abc, but the visitor gets
    // abcdef.
    bool cut = std::strcmp(c.expectedText, c.defaultText) == 0 || c.size < 64;
    if (visit.hasValue && !cut) {
        EXPECT_EQ(visit.value, c.expectedText);
    }
}

INSTANTIATE_TEST_SUITE_P(Syntax, IniSyntaxTest, ::testing::ValuesIn(kSyntaxCases),
                         [](const ::testing::TestParamInfo<SyntaxCase> &info) {
                             // GoogleTest builds the test's name from this, so each row's name
                             // must be unique and made of letters and digits.
                             return std::string(info.param.name);
                         });

// ------------------------------------------------------------ hostile files

class IniHostileTest : public ::testing::Test {
   protected:
    std::string Write(const std::string &content) {
        std::string file = dir_.Child("hostile.ini").string();
        EXPECT_TRUE(WriteWholeFile(file, content));
        return file;
    }
    // The same answer streaming and from a batch.
    static Answer Both(const std::string &file, const char *section, const char *key,
                       uint32_t size) {
        Answer streamed = ReadText(file, section, key, "DEF", size);
        platform::IniBeginBatch(file.c_str());
        Answer batched = ReadText(file, section, key, "DEF", size);
        platform::IniEndBatch();
        EXPECT_EQ(streamed.text, batched.text) << section << "/" << key;
        EXPECT_TRUE(streamed.tailUntouched && batched.tailUntouched);
        return streamed;
    }
    TempDir dir_;
};

TEST_F(IniHostileTest, HalfMegabyteLines) {
    // Five of them stay below the size limit of a file.
    const std::string mega(1 << 19, 'x');
    // Each kind of line gets its turn at 524288 characters: a value, a line without '=', a header,
    // another value, and a bracket line that is never closed. The short keys between them show
    // that the reader finds the next line start after each.
    std::string file =
        Write("[S]\nJunk=" + mega + "\nA=1\n" + mega + "\nB=2\n[" + mega +
              "]\nC=3\n[T]\nD=" + std::string(1 << 19, 'y') + "\n[" + mega + "\n[U]\nE=4\n");
    EXPECT_EQ(Both(file, "S", "A", 16).text, "1");
    EXPECT_EQ(Both(file, "S", "B", 16).text, "2");
    EXPECT_EQ(Both(file, "S", "C", 16).text, "DEF");  // behind a header of half a megabyte
    // A buffer of 16 holds 15 characters and the terminator.
    EXPECT_EQ(Both(file, "T", "D", 16).text, std::string(15, 'y'));
    EXPECT_EQ(Both(file, "U", "E", 16).text, "4");
    // D exists but starts with no digit, so it reads as 0 and not as the default.
    EXPECT_EQ(platform::IniReadInt("T", "D", kIntegerDefault, file.c_str()), 0);
}

TEST_F(IniHostileTest, NulBytes) {
    // The s suffix keeps the NULs of the literals. The 70000 zero bytes form one line of their
    // own, and the line end after them lets A=1 be found.
    std::string content = "[S]\n"s + std::string(70000, '\0') + "\nA=1\0junk\n\0[T]\nB=2\n"s;
    std::string file = Write(content);
    EXPECT_EQ(Both(file, "S", "A", 16).text, "1");
    // A line starting with NUL is no header: T does not exist.
    EXPECT_EQ(Both(file, "T", "B", 16).text, "DEF");
}

TEST_F(IniHostileTest, NoFinalLineEndAcrossReadBlocks) {
    // The value runs to the end of the file with no line end, and at 40000 bytes it is far longer
    // than the buffer of 5, which keeps four letters.
    std::string file = Write("[S]\nA=" + std::string(40000, 'z'));
    EXPECT_EQ(Both(file, "S", "A", 5).text, "zzzz");
    // Here the blanks in front of the key are the long part; they must be skipped however many
    // there are.
    file = Write("[S]\n" + std::string(40000, ' ') + "A=42");
    EXPECT_EQ(platform::IniReadInt("S", "A", kIntegerDefault, file.c_str()), 42);
}

TEST_F(IniHostileTest, BinaryGarbage) {
    // With a fixed seed the generator yields the same bytes on every run and platform, so a
    // failure can be repeated.
    std::mt19937 random(20240611);
    std::string garbage(1 << 20, '\0');
    for (char &byte : garbage) byte = static_cast<char>(random() & 0xFF);
    // A leading line end keeps the start from reading as a UTF-16 mark on
    // Windows.
    std::string file = Write("\n" + garbage + "\n[Known]\nKey=ok\n");
    EXPECT_EQ(Both(file, "Known", "Key", 16).text, "ok");
    // Names cut from the garbage itself: whatever they find, both ways agree.
    for (int i = 0; i < 20; ++i) {
        // The 16 bytes kept free at the end leave room for the longest name, 8 characters.
        size_t at = random() % (garbage.size() - 16);
        // Going through c_str() cuts the name at its first NUL, just as the reader will see it, so
        // it may turn out empty.
        std::string name = garbage.substr(at, 1 + random() % 8).c_str();
        Both(file, name.c_str(), "Key", 9);
        Both(file, "Known", name.c_str(), 9);
    }
}

TEST_F(IniHostileTest, LargestFileIsReadAndOneByteMoreIsNoFile) {
    const size_t limit = static_cast<size_t>(platform::kIniFileSizeLimit);
    std::string head = "[S]\nA=1\n";
    std::string tail = "\n[T]\nB=2\n";
    std::string filler;
    filler.reserve(limit);
    std::mt19937 random(7);
    while (filler.size() < limit) {
        // Sections, keys, long lines and runs of one arbitrary byte. None of them can form a
        // header [S] or [T], so A is answered by the head and B only after the whole filler was
        // passed.
        switch (random() % 4) {
            case 0: filler += "[F" + std::to_string(random() % 1000) + "]\n"; break;
            case 1: filler += "k" + std::to_string(random()) + "=v\n"; break;
            case 2: filler += std::string(random() % 5000, 'g') + "\n"; break;
            default:
                filler += std::string(random() % 64, static_cast<char>(random())) + "\r";
                break;
        }
    }
    // The loop overshoots, so this cuts the filler until head, filler and tail make exactly the
    // limit. The cut may fall inside a line, and the line end set next closes it.
    filler.resize(limit - head.size() - tail.size());
    filler.back() = '\n';
    std::string largest = Write(head + filler + tail);
    ASSERT_EQ(std::filesystem::file_size(largest), limit);
    EXPECT_TRUE(platform::IniFileCanBeOpened(largest.c_str()));
    std::filesystem::resize_file(largest, limit + 1);
    EXPECT_FALSE(platform::IniFileCanBeOpened(largest.c_str()));
    if (!OnPosix()) return;  // the system's own reader reads what it is given

    // Growing the file only added a byte at its end, so cutting it back restores the original
    // content.
    std::filesystem::resize_file(largest, limit);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Both(largest, "S", "A", 16).text, "1");
    EXPECT_EQ(Both(largest, "T", "B", 16).text, "2");
    // One parse serves all 1000 reads; B stands in the last section, so each streaming read would
    // go through the whole file again.
    platform::IniBeginBatch(largest.c_str());
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(platform::IniReadInt("T", "B", kIntegerDefault, largest.c_str()), 2);
    }
    platform::IniEndBatch();
    // The time is only printed; no check depends on it.
    std::printf("largest file: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
    // One byte more, or a sparse file of gigabytes: read as no file at all,
    // at once and without memory for it.
    for (uint64_t size :
         {static_cast<uint64_t>(limit) + 1, uint64_t{2} << 30, uint64_t{40} << 30}) {
        SCOPED_TRACE(size);
        std::filesystem::resize_file(largest, size);
        // A=1 still stands in the first lines, so the default shows that the size alone rules the
        // file out.
        EXPECT_EQ(Both(largest, "S", "A", 16).text, "DEF");
        EXPECT_EQ(platform::IniReadInt("S", "A", kIntegerDefault, largest.c_str()),
                  kIntegerDefault);
    }
}

// ------------------------------------------------------------ protocol reader

class ProtocolIniTest : public ::testing::Test {
   protected:
    std::string Write(const std::string &content) {
        std::string file = dir_.Child("protocol.ini").string();
        EXPECT_TRUE(WriteWholeFile(file, content));
        return file;
    }
    // Gives "DEF" both for a missing key and for a file that is not read, so callers use keys that
    // do exist when they test the file.
    static std::string Read(const std::string &file, const char *section, const char *key) {
        char out[16];
        OrmixIniReadString(section, key, "DEF", out, sizeof out, file.c_str());
        return out;
    }
    TempDir dir_;
};

// Every key line of the first section, in order, repeated names and lines
// without '=' included; the visitor can stop the walk.
TEST_F(ProtocolIniTest, SectionReadVisitsEveryKeyLine) {
    // Holds the cases of the walk: A=0 before the first header, a section named in other case, and
    // a second [SIM] whose Later=4 must not appear. The "; note" line is expected as a visit
    // without a value, so visitors have to deal with such lines themselves.
    std::string file = Write(
        "A=0\r\n[sim]\r\n ; note \r\nKey = 'v w' \r\nBare\r\nkey=2\r\nEmpty=\r\n"
        "Cut=1\0x\r\n[Other]\r\nB=3\r\n[SIM]\r\nLater=4\r\n"s);
    std::vector<std::string> seen;
    auto record = [](void *context, const char *key, const char *value) {
        auto &lines = *static_cast<std::vector<std::string> *>(context);
        // Adds '=' only when there is a value, which keeps Bare and Empty= apart in the list.
        lines.push_back(std::string(key) + (value != nullptr ? "=" + std::string(value) : ""));
        return 0;
    };
    ASSERT_EQ(OrmixIniReadSection("SIM", record, &seen, file.c_str()), 1);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"; note", "Key=v w", "Bare", "key=2", "Empty=", "Cut=1"}));
    seen.clear();
    // The empty name selects the lines in front of the first header.
    ASSERT_EQ(OrmixIniReadSection("", record, &seen, file.c_str()), 1);
    EXPECT_EQ(seen, std::vector<std::string>{"A=0"});

    int visits = 0;
    // Answers 1 on the second visit, which ends the walk; the read still returns 1, as for a full
    // walk.
    auto stop = [](void *context, const char *, const char *) {
        return ++*static_cast<int *>(context) == 2 ? 1 : 0;
    };
    ASSERT_EQ(OrmixIniReadSection("sim", stop, &visits, file.c_str()), 1);
    EXPECT_EQ(visits, 2);
    EXPECT_EQ(OrmixIniReadSection("sim", stop, &visits, dir_.Child("absent.ini").string().c_str()),
              0);
}

// What is no regular file of at most the size limit reads as no file, at
// once: a FIFO nobody writes to, a directory, a file one byte too large.
TEST_F(ProtocolIniTest, WhatIsNoSmallRegularFileReadsAsNoFile) {
    // "[S]\nA=1\n" is 8 bytes long, so the blanks bring the file to exactly the limit, and the
    // resize below adds the one byte too many.
    std::string limit = Write("[S]\nA=1\n" + std::string(ORMIX_PROTOCOL_INI_SIZE_LIMIT - 8, ' '));
    EXPECT_EQ(Read(limit, "S", "A"), "1");
    std::filesystem::resize_file(limit, ORMIX_PROTOCOL_INI_SIZE_LIMIT + 1);
    EXPECT_EQ(Read(limit, "S", "A"), "DEF");
    EXPECT_EQ(OrmixIniReadInt("S", "A", 4, limit.c_str()), 4);
    EXPECT_EQ(Read(dir_.path().string(), "S", "A"), "DEF");
    std::string fifo = dir_.Child("fifo.ini").string();
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a reader
    // that simply opened it would hang the test. Where no FIFO can be made, this part is left out.
    if (platform::MakeFifo(fifo.c_str())) {
        EXPECT_EQ(Read(fifo, "S", "A"), "DEF");
        auto ignore = [](void *, const char *, const char *) { return 0; };
        EXPECT_EQ(OrmixIniReadSection("S", ignore, nullptr, fifo.c_str()), 0);
    }
}

TEST_F(ProtocolIniTest, NullArgumentsGiveTheDefault) {
    std::string file = Write("[S]\nA=1\n");
    char out[4] = "xyz";
    EXPECT_EQ(OrmixIniReadString("S", "A", "d", nullptr, 4, file.c_str()), 0u);
    EXPECT_EQ(OrmixIniReadString("S", "A", "d", out, 0, file.c_str()), 0u);
    EXPECT_STREQ(out, "xyz");
    // With a null section the default is copied as it stands, quote included, and cut to 3
    // characters. For a key that is merely missing, the default loses its quotes, as the
    // DefaultLosesQuotes row expects.
    EXPECT_EQ(OrmixIniReadString(nullptr, "A", "\"de fault\"", out, 4, file.c_str()), 3u);
    EXPECT_STREQ(out, "\"de");  // as given, cut
    // A null default counts as an empty text, so the buffer still gets its terminator.
    EXPECT_EQ(OrmixIniReadString("S", "B", nullptr, out, 4, file.c_str()), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(OrmixIniReadInt("S", nullptr, 9, file.c_str()), 9);
    EXPECT_EQ(OrmixIniReadInt("S", "A", 9, nullptr), 9);
    EXPECT_EQ(
        OrmixIniReadSection(
            nullptr, [](void *, const char *, const char *) { return 0; }, nullptr, file.c_str()),
        0);
}

// ------------------------------------------------------------ batches

class IniBatchTest : public ::testing::Test {
   protected:
    void SetUp() override {
        if (!OnPosix()) GTEST_SKIP() << "the system's profile functions read the file every time";
        file_ = dir_.Child("batch.ini").string();
        ASSERT_TRUE(WriteWholeFile(file_, kContent));
    }
    // Runs even when an ASSERT ended the test early, so an armed allocation failure cannot leak
    // into the next test.
    void TearDown() override { platform::FailAllocationAfter(0); }
    // Gives 5 from the file or its parse and -7 when there is no file, which is how these tests
    // tell where an answer came from.
    int32_t ReadA() const { return platform::IniReadInt("S", "A", kIntegerDefault, file_.c_str()); }
    void Remove() const { ASSERT_EQ(std::remove(file_.c_str()), 0); }

    static constexpr const char *kContent = "[S]\nA=5\n";
    TempDir dir_;
    std::string file_;
};

TEST_F(IniBatchTest, FileRemovedDuringBatchChangesNothing) {
    platform::IniBeginBatch(file_.c_str());
    Remove();
    EXPECT_EQ(ReadA(), 5);
    EXPECT_EQ(ReadText(file_, "S", "A", "DEF", 8).text, "5");
    platform::IniEndBatch();
    EXPECT_EQ(ReadA(), kIntegerDefault);
}

TEST_F(IniBatchTest, BatchesNestAndTheOutermostHoldsTheParse) {
    platform::IniBeginBatch(file_.c_str());
    platform::IniBeginBatch(file_.c_str());
    platform::IniEndBatch();
    // The inner end has already run, so the 5 read next can only come from the parse that the
    // outer batch still holds.
    Remove();
    EXPECT_EQ(ReadA(), 5);
    platform::IniEndBatch();
    EXPECT_EQ(ReadA(), kIntegerDefault);
    platform::IniEndBatch();  // unbalanced: harmless
    EXPECT_EQ(ReadA(), kIntegerDefault);
}

TEST_F(IniBatchTest, FileMissingAtStartStaysMissing) {
    Remove();
    // The batch remembers that there was no file, so the file written next stays invisible until
    // the batch ends.
    platform::IniBeginBatch(file_.c_str());
    ASSERT_TRUE(WriteWholeFile(file_, kContent));
    EXPECT_EQ(ReadA(), kIntegerDefault);
    platform::IniEndBatch();
    EXPECT_EQ(ReadA(), 5);
}

TEST_F(IniBatchTest, OtherFilesAreReadDirectly) {
    std::string other = dir_.Child("other.ini").string();
    ASSERT_TRUE(WriteWholeFile(other, "[S]\nA=6\n"));
    platform::IniBeginBatch(file_.c_str());
    EXPECT_EQ(platform::IniReadInt("S", "A", kIntegerDefault, other.c_str()), 6);
    EXPECT_EQ(ReadA(), 5);
    platform::IniEndBatch();
}

// Wherever the batch runs out of memory, it gives up and every read goes to
// the file itself, with the same answers.
TEST_F(IniBatchTest, NoMemoryFallsBackToReadingTheFile) {
    std::string content = "[S]\nA=5\n";
    // Enough sections to make the batch's tables grow, so that allocations made while growing fail
    // in their turn too.
    for (int i = 0; i < 300; ++i)
        content += "[Sec" + std::to_string(i) + "]\nK=" + std::to_string(i) + "\n";
    ASSERT_TRUE(WriteWholeFile(file_, content));
    platform::FailAllocationAfter(0);
    platform::IniBeginBatch(file_.c_str());
    // A first run without failures counts the allocations of one batch start; the loop then makes
    // each of them fail once.
    uint32_t needed = platform::AllocationsAttempted();
    platform::IniEndBatch();
    ASSERT_GT(needed, 4u);  // the text, two tables, and their growth

    for (uint32_t n = 1; n <= needed; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        // Written anew in each round because the round before removed it.
        ASSERT_TRUE(WriteWholeFile(file_, content));
        platform::FailAllocationAfter(n);
        platform::IniBeginBatch(file_.c_str());
        // Switched off right after the start, so the failure hits the batch alone and not the
        // reads that follow.
        platform::FailAllocationAfter(0);
        EXPECT_EQ(platform::IniReadInt("Sec299", "K", kIntegerDefault, file_.c_str()), 299);
        // Removing the file while the batch is open shows that no parse was kept: A would still
        // read as 5 from one.
        Remove();
        EXPECT_EQ(ReadA(), kIntegerDefault);  // read from the (now missing) file
        platform::IniEndBatch();
    }
}

}  // namespace
}  // namespace ormix
