// Thread timers without a window deliver their ticks through the message
// loop of the thread that started them.
#include <windows.h>

#include "platform/platform.h"

namespace ormix {
namespace platform {

void DispatchThreadMessages(uint32_t milliseconds) {
    ULONGLONG end = GetTickCount64() + milliseconds;
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        ULONGLONG now = GetTickCount64();
        if (now >= end) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    }
}

bool TimerTicksNeedDispatch() {
    return true;
}

}  // namespace platform
}  // namespace ormix
