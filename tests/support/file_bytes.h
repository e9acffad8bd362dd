// Whole-file helpers for tests: write bytes, read bytes back.
#pragma once

#include <filesystem>
#include <string>

namespace ormix_test {

// Writes `content` as it stands (no line-end conversion); creates missing
// parent directories. False when the file cannot be written.
bool WriteWholeFile(const std::filesystem::path &path, const std::string &content);
// The file's bytes; empty when it cannot be read (see FileExists).
std::string ReadWholeFile(const std::filesystem::path &path);
bool FileExists(const std::filesystem::path &path);

}  // namespace ormix_test
