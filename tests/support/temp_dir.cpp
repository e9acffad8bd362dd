/*
 * Owns one directory for the life of the object: the constructor creates it or ends the process,
 * so path_ names a created directory afterwards. The destructor removes the tree unless Keep was
 * called.
 */
#include "temp_dir.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

namespace ormix_test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // Shared by the instances in this process; the atomic step gives concurrent constructors
    // different numbers.
    static std::atomic<unsigned> serial{0};
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    // Falls back to the working directory when the system names no temporary one.
    if (error) base = fs::current_path();
    // Several test processes run at once: the name mixes the clock, a random
    // number and a serial, and creation is retried on a clash.
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned long long stamp = static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        char name[96];
        std::snprintf(name, sizeof name, "ormix-test-%llx-%x-%u", stamp & 0xFFFFFFFFFFull,
                      entropy(), serial.fetch_add(1));
        fs::path candidate = base / name;
        // An existing directory returns false without an error; requiring true means this object
        // created it.
        if (fs::create_directory(candidate, error) && !error) {
            path_ = candidate;
            return;
        }
    }
    std::fprintf(stderr, "TempDir: cannot create a directory under %s\n", base.string().c_str());
    std::abort();
}

TempDir::~TempDir() {
    if (keep_) {
        std::fprintf(stderr, "TempDir kept: %s\n", path_.string().c_str());
        return;
    }
    // Collects a removal error instead of throwing from the destructor.
    std::error_code error;
    fs::remove_all(path_, error);
}

fs::path TempDir::Child(const std::string &relative) const {
    return (path_ / fs::path(relative)).make_preferred();
}

}  // namespace ormix_test
