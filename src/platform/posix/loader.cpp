// Loader entry of the shipped shared object: its constructor runs at dlopen
// (or program start), its destructor at the last dlclose (or exit).
//
// Nothing tells the destructor whether it runs for a dlclose or at exit, so
// an exit handler says it: at exit, the handlers registered while the
// library was loaded run before any library's destructor; at dlclose they
// run too, but only after this library's destructor. Whichever comes first
// decides how the library leaves; the other finds it gone.
#include <pthread.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/posix/inherited.h"

namespace {

// 0 while loaded; then the Departure + 1 of the way it left, set once.
std::atomic<int> g_departure{0};

void Leave(ormix::platform::Departure departure) {
    int expected = 0;
    if (g_departure.compare_exchange_strong(expected, static_cast<int>(departure) + 1)) {
        ormix::OnProcessDetach(departure);
        ormix::platform::ReleaseThreadValues();
    }
}

void AtProcessExit() {
    Leave(ormix::platform::Departure::kProcessExit);
}

// The parent's other threads do not exist in the child: what they held is
// given back before anything of the library runs there.
void InForkedChild() {
    ormix::platform::ForgetInheritedGate();
    ormix::platform::ForgetInheritedTimers();
    ormix::OnForkedChild();
}

__attribute__((constructor)) void OrmixLoaded() {
    ormix::OnProcessAttach();
    ormix::platform::InstallProcessEndHandler(AtProcessExit);
    // A library opened by dlopen is told of the process end from now on; one
    // the program was linked with starts before the runtime's own exit
    // handler, so its first initialisation registers the handler again.
    ormix::platform::WatchProcessEnd();
    pthread_atfork(nullptr, nullptr, InForkedChild);
}

__attribute__((destructor)) void OrmixUnloaded() {
    Leave(ormix::platform::Departure::kUnload);
}

}  // namespace
