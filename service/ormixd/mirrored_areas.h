// The service's answers to the manager's caller-memory tests. The service
// runs each call on copies of the caller's areas (mirrors); the caller's
// process tested the real areas and sent its verdicts, and every test the
// call makes of a mirror is answered from them, so each verdict reaches the
// code at the very step it would in the caller's process. Memory that is no
// mirror is the service's own and always usable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ormix {
namespace service {

struct Mirror {
    char *base;         // null for a null pointer of the caller
    uint32_t capacity;  // bytes of the area
    uint32_t readable;  // its first `readable` bytes can be read
    uint32_t writable;  // and its first `writable` bytes written
    size_t allocated;   // bytes held at base
    bool reserved;      // held as reserved address space
};

// The mirrors the calling thread's call runs on (null, 0 after the call).
void UseMirrors(const Mirror *mirrors, size_t count);

}  // namespace service
}  // namespace ormix
