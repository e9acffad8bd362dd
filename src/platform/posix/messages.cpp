// POSIX has no thread message queue: the trace timer has its own thread.
#include <chrono>
#include <thread>

#include "platform/platform.h"

namespace ormix {
namespace platform {

void DispatchThreadMessages(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool TimerTicksNeedDispatch() {
    return false;
}

}  // namespace platform
}  // namespace ormix
