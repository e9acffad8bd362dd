// The labelled areas of a reporting child and the text of its fault line,
// shared by both platforms' fault handlers. Nothing here allocates or
// locks: it runs inside a fault handler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ormix {
namespace sandbox {

// The label of the area holding `address`, or null.
const char *FaultAreaLabel(uintptr_t address);

// A fixed buffer that a fault handler fills piece by piece.
struct FaultText {
    char text[256];
    size_t length;
};
void AppendText(FaultText *line, const char *text);
void AppendDecimal(FaultText *line, uint64_t value);
void AppendHex(FaultText *line, uint64_t value, int digits);
// "F\t" + what + the area's label when `address` lies in one + "\n", written
// to the report stream.
void ReportFault(const char *what, bool hasAddress, uintptr_t address);

}  // namespace sandbox
}  // namespace ormix
