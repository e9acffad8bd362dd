// The trace file's bytes produced the literal way: one n-th-node lookup per
// entry, as the file's order is defined. Tests and benchmarks compare the
// library's one-pass dump against it.
#pragma once

#include <string>

namespace ormix_test {

// Marker and record of every node of the session tree, then of the
// configuration tree, found with FindNthSessionTreeNode / FindNthConfigNode
// and copied with the record-copy accessors. Runs on the core's trees.
std::string LiteralTraceBytes();

}  // namespace ormix_test
