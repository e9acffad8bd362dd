// Standard output set aside on Windows: the C runtime's descriptor 1 made a
// copy of descriptor 2 (or of NUL) and the process's standard output handle
// set to it, so that writes through the C runtime, through the handle and
// through a C runtime that a library starts while it is loaded all go there.
#include "sandbox/standard_output.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

namespace ormix {
namespace sandbox {

namespace {

bool Open(int descriptor) {
    return _get_osfhandle(descriptor) != -1;
}

void HandToDescriptorOne() {
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
}

}  // namespace

StandardOutputAside::StandardOutputAside() {
    std::fflush(nullptr);
    saved_ = Open(1) ? _dup(1) : -1;
    if (Open(2)) {
        placed_ = _dup2(2, 1) == 0;
    } else {
        int nowhere = _open("NUL", _O_WRONLY | _O_BINARY);
        if (nowhere >= 0) {
            placed_ = _dup2(nowhere, 1) == 0;
            _close(nowhere);
        }
    }
    if (placed_) HandToDescriptorOne();
}

StandardOutputAside::~StandardOutputAside() {
    std::fflush(nullptr);
    if (saved_ >= 0) {
        _dup2(static_cast<int>(saved_), 1);
        _close(static_cast<int>(saved_));
        HandToDescriptorOne();
    } else if (placed_) {
        _close(1);  // closed before, closed again
        SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    }
}

}  // namespace sandbox
}  // namespace ormix
