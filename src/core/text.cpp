/*
 * Measures before writing: the copy shortens a text to fit, the join refuses it whole.
 */
#include "core/text.h"

#include <cstring>

namespace ormix {

size_t CutTextBytes(const char *text, size_t capacity) {
    size_t length = 0;
    while (length + 1 < capacity && text[length] != '\0') ++length;
    // Capacity 4 and "abcdef" stop at length 3, giving 4.
    return length + 1;
}

void CopyTextCut(const char *text, char *out, size_t capacity) {
    size_t bytes = text == nullptr ? 1 : CutTextBytes(text, capacity);
    if (bytes > 1) std::memcpy(out, text, bytes - 1);
    out[bytes - 1] = '\0';
}

bool JoinTexts(const char *first, const char *second, char *out, size_t capacity) {
    size_t firstLength = std::strlen(first);
    size_t secondLength = std::strlen(second);
    // Equality fails because the terminator needs a byte: 3 + 4 characters fit in 8, 4 + 4 do not.
    if (firstLength + secondLength >= capacity) return false;
    std::memcpy(out, first, firstLength);
    std::memcpy(out + firstLength, second, secondLength + 1);
    return true;
}

}  // namespace ormix
