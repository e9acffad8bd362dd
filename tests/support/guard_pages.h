// Fresh pages of memory with a guard: what tests hand to calls as areas a
// caller cannot give (unreadable, read-only) and as areas that end right
// where readable memory ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/testing.h"

namespace ormix_test {

// Three fresh pages: the first can be read and written, the second cannot be
// touched at all, the third can only be read. An area that ends where the
// first page ends is followed by memory that cannot be read.
class GuardPages {
   public:
    GuardPages() {
        size_ = ormix::platform::PageSize();
        base_ = static_cast<uint8_t *>(ormix::platform::MapTestPages(3));
        if (base_ == nullptr) return;
        ok_ = ormix::platform::MakePageUnreadable(base_ + size_) &&
              ormix::platform::MakePageReadOnly(base_ + 2 * size_);
    }
    ~GuardPages() { ormix::platform::UnmapTestPages(base_, 3); }
    GuardPages(const GuardPages &) = delete;
    GuardPages &operator=(const GuardPages &) = delete;

    bool Ok() const { return base_ != nullptr && ok_; }
    void *Unreadable() const { return base_ + size_; }
    void *ReadOnly() const { return base_ + 2 * size_; }
    // The last `bytes` bytes before the unreadable page.
    void *BeforeGuard(size_t bytes) const { return base_ + size_ - bytes; }
    // `text` placed so that it ends right before the unreadable page, with its
    // terminator or without it.
    const char *TextAtGuard(const std::string &text, bool terminated) const {
        size_t bytes = text.size() + (terminated ? 1 : 0);
        char *at = static_cast<char *>(BeforeGuard(bytes));
        std::memcpy(at, text.data(), text.size());
        if (terminated) at[text.size()] = '\0';
        return at;
    }
    size_t PageSize() const { return size_; }

   private:
    uint8_t *base_ = nullptr;
    size_t size_ = 0;
    bool ok_ = false;
};

}  // namespace ormix_test
