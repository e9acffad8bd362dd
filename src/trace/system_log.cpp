/*
 * Turns a failed initialisation into one line of text and hands it to the system's log, or to a
 * hook set in its place. The report first reads its switch from the configuration file, then
 * formats into a stack buffer. The atomic hook pointer is the only state kept here.
 */
#include "trace/system_log.h"

#include <atomic>
#include <cstdio>

#include "config/ini_keys.h"
#include "config/ini_read.h"
#include "core/library_state.h"
#include "core/return_codes.h"
#include "platform/platform.h"

namespace ormix {

namespace {

std::atomic<SystemLogHook> gHook{nullptr};

}  // namespace

size_t FormatSystemLogLine(char *out, size_t capacity, uint16_t code, const char *section,
                           const char *key, const char *iniPath, uint64_t process) {
    if (capacity == 0) return 0;
    const char *name = ReturnCodeName(code);
    int n = std::snprintf(out, capacity, "ORMIX initialisation failed: 0x%04X %s", code,
                          name != nullptr ? name : "(a code of a protocol library)");
    size_t length = n < 0 ? 0 : static_cast<size_t>(n);
    auto more = [&](const char *format, const char *a, const char *b) {
        // snprintf returns the uncut length, so length can pass capacity, and capacity - length
        // would then wrap to a huge size. With capacity 40, a 47-character start stops all
        // appending and the function returns 39.
        if (length >= capacity) return;
        int m = std::snprintf(out + length, capacity - length, format, a, b);
        if (m > 0) length += static_cast<size_t>(m);
    };
    if (section[0] != '\0') more(" at [%s] %s", section, key);
    more(" of %s%s", iniPath, "");
    char pid[32];
    std::snprintf(pid, sizeof pid, "%llu", static_cast<unsigned long long>(process));
    more(" (process %s)%s", pid, "");
    return length < capacity ? length : capacity - 1;
}

void ReportInitialisationFailure(uint16_t code) {
    // Without a file that opens, the switch cannot be read and nothing is reported.
    if (!platform::IniFileCanBeOpened(IniFilePath)) return;
    const IniKeyRule &rule = RuleOf(IniKey::kSystemLog);
    if (platform::IniReadInt(SectionFormText(rule.section), rule.name, rule.defaultNumber,
                             IniFilePath) != 1) {
        return;
    }
    char line[3 * kPathCapacity];
    FormatSystemLogLine(line, sizeof line, code, LastIniSection(), LastIniKey(), IniFilePath,
                        platform::CurrentProcessNumber());
    // Loaded once, so the pointer tested is the pointer called even if SetSystemLogHook runs in
    // between.
    SystemLogHook hook = gHook.load();
    if (hook != nullptr) {
        hook(line);
    } else {
        platform::WriteSystemLog(line);
    }
}

void SetSystemLogHook(SystemLogHook hook) {
    gHook.store(hook);
}

}  // namespace ormix
