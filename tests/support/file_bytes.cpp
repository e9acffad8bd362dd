/*
 * Moves whole files through binary streams and reports a failed open or write by return value.
 */
#include "file_bytes.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace ormix_test {

namespace fs = std::filesystem;

bool WriteWholeFile(const fs::path &path, const std::string &content) {
    std::error_code error;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // The flush comes before the result because buffered bytes may fail only on their way out; the
    // stream state then covers both the write and the flush.
    return static_cast<bool>(out.flush());
}

std::string ReadWholeFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const fs::path &path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace ormix_test
