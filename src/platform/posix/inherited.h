// What a forked child inherits from its parent's threads, and how the POSIX
// platform layer gives it back: the child has only the forking thread, so a
// lock held by another thread would never be released there, and a timer
// thread is not there to be stopped or joined.
#pragma once

namespace ormix {
namespace platform {

// The gate is free in the child unless the forking thread itself holds it
// (its call goes on in the child and releases it).
void ForgetInheritedGate();
// No timer runs in the child: the table is empty again, and stopping an
// inherited timer reports failure instead of joining a thread that is not
// there.
void ForgetInheritedTimers();

}  // namespace platform
}  // namespace ormix
