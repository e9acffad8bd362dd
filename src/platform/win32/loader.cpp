// Loader entry of the shipped DLL.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH: ormix::OnProcessAttach(); break;
        case DLL_PROCESS_DETACH:
            // A non-null `reserved` means the process is ending: the other
            // threads are gone (and may have left the gate taken), and the
            // libraries loaded after this one were detached before it.
            ormix::OnProcessDetach(reserved != nullptr
                                       ? ormix::platform::Departure::kProcessTerminated
                                       : ormix::platform::Departure::kUnload);
            ormix::platform::ReleaseThreadValues();
            break;
        default:  // thread attach and detach: nothing to do
            break;
    }
    return TRUE;
}
