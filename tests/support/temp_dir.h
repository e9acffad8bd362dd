// A fresh temporary directory per test, removed with everything in it when
// the test ends unless the test asks to keep it (to look at it afterwards).
#pragma once

#include <filesystem>
#include <string>

namespace ormix_test {

class TempDir {
   public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    // The directory as the library expects it: native form, no final separator.
    std::string str() const { return path_.string(); }
    // `relative` below the directory ('/' separates the parts on every platform).
    std::filesystem::path Child(const std::string &relative) const;
    // Leaves the directory in place at the end (its path is printed).
    void Keep() { keep_ = true; }

   private:
    std::filesystem::path path_;
    bool keep_ = false;
};

}  // namespace ormix_test
