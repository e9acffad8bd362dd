// Thread-local variables of the library live in the static TLS block
// (initial-exec): the library is loaded with dlopen, and the dynamic TLS
// block of a library that is unloaded again leaves an entry that tools
// walking every thread's TLS at exit (the leak checker) crash on. The few
// bytes the library keeps per thread fit the room the loader sets aside for
// libraries loaded so.
#pragma once

#define ORMIX_THREAD_LOCAL __attribute__((tls_model("initial-exec"))) thread_local
