// Loader entry of the shipped shared object: its constructor runs at dlopen
// (or program start), its destructor at the last dlclose (or exit).
#include "platform/platform.h"

namespace {

__attribute__((constructor)) void OrmixLoaded() {
    ormix::OnProcessAttach();
}

// Nothing tells an exit from a dlclose here; the teardown bounds its own
// wait for the gate either way.
__attribute__((destructor)) void OrmixUnloaded() {
    ormix::OnProcessDetach(false);
}

}  // namespace
