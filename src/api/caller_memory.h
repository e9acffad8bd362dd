// Reading a caller's texts and testing a caller's areas without ever touching
// memory the caller cannot give us: an exported call that is handed a bad
// pointer refuses it with a code instead of crashing the caller's process.
#pragma once

#include <cstddef>

namespace ormix {

// Length of the caller's NUL-terminated `text`, looking no further than its
// terminator or its first `limit` + 1 characters (so a text longer than
// `limit` gives `limit` + 1). False when a byte that must be looked at cannot
// be read: the text crosses into memory that is not readable before it ends.
bool CallerTextLength(const char *text, size_t limit, size_t *length);

// True when the caller's `area` of `size` bytes can be read (respectively
// read and written); a null area never can.
bool CallerCanRead(const void *area, size_t size);
bool CallerCanWrite(void *area, size_t size);

}  // namespace ormix
