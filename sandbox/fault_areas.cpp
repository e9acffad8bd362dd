// Labelled areas of a reporting child and its fault line.
#include "sandbox/fault_areas.h"

#include <atomic>
#include <cstring>

#include "sandbox/child.h"

namespace ormix {
namespace sandbox {

namespace {

constexpr size_t kAreaCapacity = 64;
constexpr size_t kLabelCapacity = 96;

struct Area {
    uintptr_t start;
    size_t length;
    char label[kLabelCapacity];
};

Area g_areas[kAreaCapacity];
// Areas are added by the child's main thread before the calls they watch;
// a handler on another thread reads at most this many.
std::atomic<size_t> g_areaCount{0};

}  // namespace

void LabelFaultArea(const void *start, size_t length, const char *label) {
    size_t n = g_areaCount.load();
    if (n >= kAreaCapacity) return;
    Area &area = g_areas[n];
    area.start = reinterpret_cast<uintptr_t>(start);
    area.length = length;
    size_t copied = std::strlen(label);
    if (copied >= kLabelCapacity) copied = kLabelCapacity - 1;
    std::memcpy(area.label, label, copied);
    area.label[copied] = '\0';
    g_areaCount.store(n + 1);
}

void ClearFaultAreas() {
    g_areaCount.store(0);
}

const char *FaultAreaLabel(uintptr_t address) {
    size_t n = g_areaCount.load();
    for (size_t i = 0; i < n; ++i) {
        const Area &area = g_areas[i];
        if (address >= area.start && address - area.start < area.length) return area.label;
    }
    return nullptr;
}

void AppendText(FaultText *line, const char *text) {
    while (*text != '\0' && line->length + 1 < sizeof line->text)
        line->text[line->length++] = *text++;
    line->text[line->length] = '\0';
}

void AppendDecimal(FaultText *line, uint64_t value) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char text[24];
    for (size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = '\0';
    AppendText(line, text);
}

void AppendHex(FaultText *line, uint64_t value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    char text[20];
    text[0] = '0';
    text[1] = 'x';
    for (int i = 0; i < digits; ++i) text[2 + i] = kDigits[(value >> (4 * (digits - 1 - i))) & 0xF];
    text[2 + digits] = '\0';
    AppendText(line, text);
}

void ReportFault(const char *what, bool hasAddress, uintptr_t address) {
    FaultText line{};
    AppendText(&line, "F\t");
    AppendText(&line, what);
    if (hasAddress) {
        const char *label = FaultAreaLabel(address);
        if (label != nullptr) {
            AppendText(&line, ", an access ");
            AppendText(&line, label);
        } else if (address < 4096) {
            AppendText(&line, ", an access through a null pointer");
        } else {
            AppendText(&line, ", an access at ");
            AppendHex(&line, address, 16);
        }
    }
    AppendText(&line, "\n");
    WriteChildReport(line.text, line.length);
}

}  // namespace sandbox
}  // namespace ormix
