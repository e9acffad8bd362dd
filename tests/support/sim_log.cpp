/*
 * Turns the text log of simulated library calls into records that tests can search, and builds the
 * file names of that library's variants. ReadSimLog parses each finished line into a SimCall,
 * whose getters convert a field from its decoded text when asked. The filters and counters work on
 * such a snapshot, while WaitForSimCalls rereads the file until enough calls are there.
 */
#include "sim_log.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "test_platform.h"

namespace ormix_test {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes the library's %XX encoding of texts.
std::string Decode(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must be present and valid, or the percent sign is kept as an ordinary
        // character. "%41" gives 4 * 16 + 1 = 65, the letter A.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The first word is the entry point; later words count only when they hold an equals sign, and the
// first one splits key from value.
SimCall ParseLine(const std::string &line) {
    SimCall call;
    call.line = line;
    std::istringstream tokens(line);
    tokens >> call.entryPoint;
    std::string token;
    while (tokens >> token) {
        size_t equals = token.find('=');
        if (equals == std::string::npos) continue;
        // Decoding comes after the split into words, so an encoded blank or equals sign stays
        // inside its value.
        call.fields.emplace_back(token.substr(0, equals), Decode(token.substr(equals + 1)));
    }
    // Text and Number search the fields, so these two can be set only after the loop has filled
    // them.
    call.library = call.Text("lib");
    uint64_t protocol = call.Number("protocol");
    call.protocol = protocol == kNoNumber ? kNoProtocol : static_cast<int>(protocol);
    return call;
}

// An empty entry point and kAnyProtocol each match everything.
bool Matches(const SimCall &call, const std::string &entryPoint, int protocol) {
    return (entryPoint.empty() || call.entryPoint == entryPoint) &&
           (protocol == kAnyProtocol || call.protocol == protocol);
}

}  // namespace

// Keeps everything from the first dot of the built name, so the stem "copy" becomes "copy.so" on
// POSIX.
std::string SimLibraryCopyName(const std::string &stem) {
    std::string full = SimLibraryFileName();
    return stem + full.substr(full.find('.'));
}

std::string SimLibraryFileName(SimVariant variant) {
    // The path separator tells the two targets apart without a build switch.
    const char *suffix = ormix::platform::PathSeparator() == '\\' ? ".dll" : ".so";
    switch (variant) {
        case SimVariant::kNoGetStatus: return std::string("ormixsim_nostatus") + suffix;
        case SimVariant::kNoIdentify: return std::string("ormixsim_noidentify") + suffix;
        case SimVariant::kFull: break;
    }
    return std::string("ormixsim") + suffix;
}

std::filesystem::path SimLibraryPath(SimVariant variant) {
    char directory[1024];
    ormix::platform::ExecutableDirectory(directory, sizeof directory);
    // When the directory cannot be found it is empty, and the result is the bare file name.
    return std::filesystem::path(directory) / SimLibraryFileName(variant);
}

bool SimCall::Has(const std::string &key) const {
    for (const auto &field : fields) {
        if (field.first == key) return true;
    }
    return false;
}

// The first field of that name wins. A missing key and an empty value both give an empty string;
// Has tells them apart.
std::string SimCall::Text(const std::string &key) const {
    for (const auto &field : fields) {
        if (field.first == key) return field.second;
    }
    return std::string();
}

// Reads decimal, or hexadecimal after 0x: "0x1F" gives 1 * 16 + 15 = 31. A missing or empty field,
// or any character that is no digit of the base, gives kNoNumber.
uint64_t SimCall::Number(const std::string &key) const {
    std::string text = Text(key);
    // A bare "0x" is too short to count as hexadecimal; it is then read as decimal and fails at
    // the x.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    size_t at = hex ? 2 : 0;
    if (at == text.size()) return kNoNumber;
    uint64_t value = 0;
    for (; at < text.size(); ++at) {
        int digit = HexValue(text[at]);
        if (digit < 0 || (!hex && digit > 9)) return kNoNumber;
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    }
    return value;
}

// Takes two digits per byte, so "A0FF" gives 160 and 255. It stops at the first invalid pair,
// keeping the bytes before it, and leaves out an odd last digit.
std::vector<uint8_t> SimCall::Bytes(const std::string &key) const {
    std::string text = Text(key);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        int high = HexValue(text[i]), low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) break;
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::ostream &operator<<(std::ostream &out, const SimCall &call) {
    return out << call.line;
}

// A file that cannot be opened reads as empty and gives no calls, so a log not yet created is no
// error.
std::vector<SimCall> ReadSimLog(const std::filesystem::path &path) {
    std::vector<SimCall> calls;
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A line without its end is still being written: it does not count yet.
    size_t start = 0;
    for (size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = content.substr(start, end - start);
        // Binary mode leaves carriage returns in place, so the one before a line end is removed
        // here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) calls.push_back(ParseLine(line));
    }
    return calls;
}

std::vector<SimCall> SimCallsOf(const std::vector<SimCall> &calls, const std::string &entryPoint,
                                int protocol) {
    std::vector<SimCall> found;
    for (const SimCall &call : calls) {
        if (Matches(call, entryPoint, protocol)) found.push_back(call);
    }
    return found;
}

size_t CountSimCalls(const std::vector<SimCall> &calls, const std::string &entryPoint,
                     int protocol) {
    size_t count = 0;
    for (const SimCall &call : calls) count += Matches(call, entryPoint, protocol) ? 1 : 0;
    return count;
}

std::vector<std::string> SimCallNames(const std::vector<SimCall> &calls, int protocol) {
    std::vector<std::string> names;
    for (const SimCall &call : calls) {
        if (Matches(call, "", protocol)) names.push_back(call.entryPoint);
    }
    return names;
}

bool WaitForSimCalls(const std::filesystem::path &path, const std::string &entryPoint, size_t count,
                     int timeoutMilliseconds) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    for (;;) {
        // Counting comes before the deadline check, so even a time-out of 0 looks at the log once.
        if (CountSimCalls(ReadSimLog(path), entryPoint) >= count) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ClearSimLog(const std::filesystem::path &path) {
    std::error_code ignored;
    // The error code overload does not throw on a failed removal, and a missing file is fine.
    std::filesystem::remove(path, ignored);
}

std::string SimHex(const void *bytes, size_t length) {
    static const char kDigits[] = "0123456789ABCDEF";
    const uint8_t *b = static_cast<const uint8_t *>(bytes);
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        // High half first, in capitals: the byte 0x5A becomes "5A", a form that SimCall::Bytes
        // reads back.
        text += kDigits[b[i] >> 4];
        text += kDigits[b[i] & 0x0F];
    }
    return text;
}

std::string SimHex(const std::vector<uint8_t> &bytes) {
    return SimHex(bytes.data(), bytes.size());
}

}  // namespace ormix_test
