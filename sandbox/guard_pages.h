// Memory with guards, the one way the tool and the tests make areas that a
// caller cannot give: an area that ends right where readable memory ends,
// with unreadable pages before and after it, and a page that can only be
// read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ormix {
namespace sandbox {

// The pages, in order: one that cannot be touched, the area's pages (the
// area ends where they end; the bytes before it are filled with kFiller, so
// that a write before the area shows), one that cannot be touched, one that
// can only be read.
class GuardPages {
   public:
    static constexpr uint8_t kFiller = 0xA5;

    // An area of one page.
    GuardPages();
    ~GuardPages();
    GuardPages(const GuardPages &) = delete;
    GuardPages &operator=(const GuardPages &) = delete;

    // Gives back what was there and makes an area of `length` bytes. With a
    // `what` ("the answer area (capacity 1024)"), the areas before, inside
    // and past the end of it are labelled for a reporting child's fault line.
    bool Make(size_t length, const std::string &what = std::string());
    bool Ok() const { return ok_; }

    uint8_t *data() const { return data_; }
    size_t length() const { return length_; }
    // The page right after the area: nothing can touch it.
    void *Unreadable() const { return data_ + length_; }
    // A page that can only be read.
    void *ReadOnly() const { return data_ + length_ + pageSize_; }
    // The last `bytes` bytes before the unreadable page.
    void *BeforeGuard(size_t bytes) const { return data_ + length_ - bytes; }
    // `text` placed so that it ends right before the unreadable page, with
    // its terminator or without it.
    const char *TextAtGuard(const std::string &text, bool terminated) const;
    size_t PageSize() const { return pageSize_; }

    // No more writing: the area's pages become read-only.
    bool MakeReadOnly();
    // Filler bytes before the area that were overwritten.
    size_t WrittenBefore() const;

   private:
    void Unmap();

    uint8_t *base_ = nullptr;
    size_t pages_ = 0;
    size_t pageSize_ = 0;
    uint8_t *first_ = nullptr;  // the area's first page
    uint8_t *data_ = nullptr;
    size_t length_ = 0;
    bool ok_ = false;
};

}  // namespace sandbox
}  // namespace ormix
