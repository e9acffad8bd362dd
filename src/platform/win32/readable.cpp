// The system's own readability and writability tests.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

namespace ormix {
namespace platform {

int IsBadReadArea(const void *area, size_t length) {
    if (length == 0) return 0;
    if (area == nullptr) return 1;
    return IsBadReadPtr(area, length) ? 1 : 0;
}

int IsBadWriteArea(void *area, size_t length) {
    if (length == 0) return 0;
    if (area == nullptr) return 1;
    return IsBadWritePtr(area, length) ? 1 : 0;
}

}  // namespace platform
}  // namespace ormix
