// Memory with guards over the sandbox's pages.
#include "sandbox/guard_pages.h"

#include <algorithm>
#include <cstring>

#include "sandbox/child.h"
#include "sandbox/pages.h"

namespace ormix {
namespace sandbox {

GuardPages::GuardPages() {
    Make(sandbox::PageSize());
}

GuardPages::~GuardPages() {
    Unmap();
}

void GuardPages::Unmap() {
    if (base_ != nullptr) UnmapPages(base_, pages_);
    base_ = first_ = data_ = nullptr;
    pages_ = length_ = 0;
    ok_ = false;
}

bool GuardPages::Make(size_t length, const std::string &what) {
    Unmap();
    pageSize_ = sandbox::PageSize();
    size_t dataPages = std::max<size_t>(1, (length + pageSize_ - 1) / pageSize_);
    pages_ = dataPages + 3;
    base_ = static_cast<uint8_t *>(MapPages(pages_));
    if (base_ == nullptr) return false;
    uint8_t *after = base_ + (dataPages + 1) * pageSize_;
    first_ = base_ + pageSize_;
    data_ = after - length;
    length_ = length;
    std::memset(first_, kFiller, static_cast<size_t>(data_ - first_));
    if (!MakePageUnreadable(base_) || !MakePageUnreadable(after) ||
        !MakePageReadOnly(after + pageSize_)) {
        return false;
    }
    if (!what.empty()) {
        LabelFaultArea(after, pageSize_, ("past the end of " + what).c_str());
        LabelFaultArea(base_, pageSize_, ("before " + what).c_str());
        LabelFaultArea(data_, length, ("inside " + what).c_str());
    }
    ok_ = true;
    return true;
}

const char *GuardPages::TextAtGuard(const std::string &text, bool terminated) const {
    size_t bytes = text.size() + (terminated ? 1 : 0);
    char *at = static_cast<char *>(BeforeGuard(bytes));
    std::memcpy(at, text.data(), text.size());
    if (terminated) at[text.size()] = '\0';
    return at;
}

bool GuardPages::MakeReadOnly() {
    for (uint8_t *p = first_; p < data_ + length_; p += pageSize_) {
        if (!MakePageReadOnly(p)) return false;
    }
    return true;
}

size_t GuardPages::WrittenBefore() const {
    size_t changed = 0;
    for (const uint8_t *p = first_; p < data_; ++p) changed += *p != kFiller;
    return changed;
}

}  // namespace sandbox
}  // namespace ormix
