// Two work buffers an operation takes together from the platform's fallible
// allocation and gives back together when it ends. When either cannot be
// had neither is kept: the operation sees Ready() false and answers what an
// operation without its work memory answers (RC_NO_RESOURCE, or its own code).
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace ormix {

struct WorkBufferPair {
    WorkBufferPair(size_t firstSize, size_t secondSize)
        : first(static_cast<char *>(platform::Allocate(firstSize))),
          second(static_cast<char *>(platform::Allocate(secondSize))) {
        if (first == nullptr || second == nullptr) Give();
    }
    ~WorkBufferPair() { Give(); }
    WorkBufferPair(const WorkBufferPair &) = delete;
    WorkBufferPair &operator=(const WorkBufferPair &) = delete;

    bool Ready() const { return first != nullptr; }

    char *first;
    char *second;

   private:
    void Give() {
        platform::Release(first);
        platform::Release(second);
        first = nullptr;
        second = nullptr;
    }
};

}  // namespace ormix
