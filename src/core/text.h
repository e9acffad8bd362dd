// Small text helpers every layer above the platform uses: every copy is
// bounded by its buffer, and nothing is written past it.
#pragma once

#include <cstddef>

namespace ormix {

// A blank as the C library's isspace sees it in the "C" locale: space, tab,
// line feed, vertical tab, form feed, carriage return.
inline bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Bytes that `text` takes in a buffer of `capacity` (> 0) bytes: the text cut
// to capacity - 1 characters, and its terminator.
size_t CutTextBytes(const char *text, size_t capacity);

// `text` cut to capacity - 1 characters, and a terminator, into `out`; a null
// text gives the empty one. `capacity` > 0.
void CopyTextCut(const char *text, char *out, size_t capacity);

// `first` followed directly by `second` into `out`, terminated. False, with
// `out` untouched, when the two do not fit in `capacity` bytes: a cut path
// would name another file.
bool JoinTexts(const char *first, const char *second, char *out, size_t capacity);

}  // namespace ormix
