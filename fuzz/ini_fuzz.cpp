// Fuzz target for the profile reader (over POSIX files). The input is the file. Every read is
// answered twice, by the streaming reader (outside a batch) and from the
// indexed batch parse; the two are written independently, so any difference
// is a fault of one of them. Each text read goes into a heap block of exactly
// the size given, so that the address sanitizer sees any byte written past
// it, and the bytes after the terminator must stay as they were.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

using ormix::platform::IniBeginBatch;
using ormix::platform::IniEndBatch;
using ormix::platform::IniReadInt;
using ormix::platform::IniReadString;

const uint32_t kSizes[] = {1, 2, 9, 300};
constexpr size_t kMaxNames = 6;
constexpr unsigned char kUntouched = 0xA5;

struct Answer {
    uint32_t length;
    std::string text;
    int32_t integer;
    bool operator==(const Answer &other) const {
        return length == other.length && text == other.text && integer == other.integer;
    }
};

std::string FilePath() {
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/ormix-ini-fuzz-%ld.ini", static_cast<long>(getpid()));
    return path;
}

// Names to ask for: fixed ones, and pieces of the input that look like
// section headers and key names (the reader trims what it is given).
void CollectNames(const uint8_t *data, size_t size, std::vector<std::string> *sections,
                  std::vector<std::string> *keys) {
    sections->assign({"", "S", "config"});
    keys->assign({"A", "key"});
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != '\n' && data[i] != '\r') continue;
        std::string line(reinterpret_cast<const char *>(data + start), i - start);
        start = i + 1;
        // Stop at a NUL as the reader's names do; C strings cannot hold one.
        line = line.c_str();
        size_t open = line.find('[');
        size_t close = line.rfind(']');
        if (open != std::string::npos && close != std::string::npos && close > open &&
            sections->size() < kMaxNames) {
            sections->push_back(line.substr(open + 1, close - open - 1));
        }
        size_t equals = line.find('=');
        if (keys->size() < kMaxNames) keys->push_back(line.substr(0, equals));
        if (sections->size() >= kMaxNames && keys->size() >= kMaxNames) break;
    }
}

Answer Read(const char *section, const char *key, uint32_t size, const char *file) {
    unsigned char *out = static_cast<unsigned char *>(std::malloc(size));
    std::memset(out, kUntouched, size);
    Answer answer;
    answer.length =
        IniReadString(section, key, "\"dflt\" ", reinterpret_cast<char *>(out), size, file);
    if (answer.length >= size || out[answer.length] != '\0' ||
        std::strlen(reinterpret_cast<char *>(out)) != answer.length) {
        std::abort();  // not a terminated text of the length given back
    }
    for (uint32_t i = answer.length + 1; i < size; ++i) {
        if (out[i] != kUntouched) std::abort();  // written after the terminator
    }
    answer.text.assign(reinterpret_cast<char *>(out), answer.length);
    std::free(out);
    answer.integer = IniReadInt(section, key, -12345, file);
    return answer;
}

void ReadAll(const std::vector<std::string> &sections, const std::vector<std::string> &keys,
             const char *file, std::vector<Answer> *answers) {
    answers->clear();
    for (const std::string &section : sections) {
        for (const std::string &key : keys) {
            for (uint32_t size : kSizes)
                answers->push_back(Read(section.c_str(), key.c_str(), size, file));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = FilePath();
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);

    std::vector<std::string> sections, keys;
    CollectNames(data, size, &sections, &keys);

    std::vector<Answer> streamed, batched;
    ReadAll(sections, keys, path.c_str(), &streamed);
    IniBeginBatch(path.c_str());
    IniBeginBatch(path.c_str());  // nested: the outer one holds the parse
    ReadAll(sections, keys, path.c_str(), &batched);
    IniEndBatch();
    IniEndBatch();
    if (!(streamed == batched)) {
        for (size_t i = 0; i < streamed.size(); ++i) {
            if (!(streamed[i] == batched[i])) {
                std::fprintf(stderr, "read %zu: stream \"%s\" (%u, %d), batch \"%s\" (%u, %d)\n", i,
                             streamed[i].text.c_str(), streamed[i].length, streamed[i].integer,
                             batched[i].text.c_str(), batched[i].length, batched[i].integer);
            }
        }
        std::abort();
    }
    return 0;
}
