// What the tool says of a protocol library as the manager loads it: the
// names of its nine entry points and why a load gave no library. Used by
// `check` (the libraries of an installation) and `probe` (one library).
#pragma once

#include <cstddef>
#include <string>

#include "protocol/loading.h"

namespace ormix_tool {

// The entry points in the order the manager resolves them.
constexpr size_t kEntryPointCount = 9;
extern const char *const kEntryPointNames[kEntryPointCount];

// Why library loading gave no library for an attempt, in a few words (the
// system loader's own, when it refused).
std::string LoadRefusalText(const ormix::LoadAttempt &attempt);

}  // namespace ormix_tool
