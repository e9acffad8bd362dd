// Standard output set aside while a tool runs code it cannot trust (a
// protocol library loaded into the tool's own process, or the probe's child
// process): what that code writes to standard output goes to standard error,
// so that the tool's own document on standard output (a JSON one) stays
// whole. Tools only; the library itself calls none of this.
#pragma once

#include <cstdint>

namespace ormix {
namespace sandbox {

// From its construction to its destruction, standard output of this process
// is standard error: the descriptor (POSIX) or the standard handle and the C
// runtime's descriptor 1 (Windows), which every module that uses them
// shares, so that text a library writes from its constructor while it is
// loaded, from its functions or from its destructor while it is unloaded
// lands there. The C streams are flushed on construction (the tool's own
// text goes where it belongs) and again on destruction (what the library
// left in their buffers goes to standard error too). When standard error is
// not open, that output is discarded. Not for several threads at once.
class StandardOutputAside {
   public:
    StandardOutputAside();
    ~StandardOutputAside();
    StandardOutputAside(const StandardOutputAside &) = delete;
    StandardOutputAside &operator=(const StandardOutputAside &) = delete;

   private:
    intptr_t saved_ = -1;  // standard output as it was, or -1 when it was not open
    bool placed_ = false;  // standard output is standard error (or nowhere) now
};

}  // namespace sandbox
}  // namespace ormix
