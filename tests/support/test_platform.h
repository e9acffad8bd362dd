// Platform services that only the test suites (and the benchmarks and fuzz
// targets) need: they let the same test sources run on every platform. The
// library calls none of them and ships none of them; the halves are in
// posix/ and win32/ beside this file. Pages, guard pages and child processes
// are the sandbox's (sandbox/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ormix {
namespace platform {

// Arms the allocation-failure hook of Allocate and AllocateMovable, compiled
// into every build but the shipped library (platform/allocation_hook.h): the n-th allocation
// counted from this call fails (1 = the next one); 0 switches failures off.
// When `repeat` is set, every allocation from the n-th on fails.
void FailAllocationAfter(uint32_t n, bool repeat = false);
// Number of allocations attempted since the last FailAllocationAfter call.
uint32_t AllocationsAttempted();

// Sets a variable for this process.
void SetEnvironmentValue(const char *name, const char *value);
// Removes a variable from this process.
void UnsetEnvironmentValue(const char *name);

// Directory of the running executable with a final separator (tests and
// tools find the built libraries next to themselves). Empty on failure.
void ExecutableDirectory(char *out, size_t capacity);

// Broken rules of CallGate (ReportBrokenRule) end the process from now on:
// the test suites turn this on before any test runs.
void EnforceRules();
// While `counting` is set, broken rules are counted instead (from 0 at each
// call); unset, they end the process again.
void CountBrokenRules(bool counting);
uint32_t BrokenRulesCounted();

// `pages` pages mapped shared, for reading and writing, from the file at
// `path`, which is made `fileBytes` long first (created when missing). Null
// when that cannot be done, and where the system maps no page past the end
// of a file (Windows: there `fileBytes` must cover the pages).
void *MapTestFile(const char *path, size_t pages, size_t fileBytes);
// Gives back pages of MapTestFile.
void UnmapTestFile(void *first, size_t pages);
// How many of `pages` pages from `first` are held in memory (touched since
// they were mapped); SIZE_MAX where the platform does not say.
size_t ResidentTestPages(void *first, size_t pages);
// The highest resident memory of this process so far, in bytes; 0 where
// the system does not tell it (or a sanitizer's own memory would make it
// meaningless).
uint64_t PeakResidentBytes();
// Of another process (a Program's `process`): the memory it holds now (on
// Windows its committed private memory, reserved address space left out; on
// POSIX its resident memory) and its highest resident memory so far, in
// bytes; 0 where the system does not tell them.
uint64_t ProcessHeldBytes(intptr_t process);
uint64_t ProcessPeakResidentBytes(intptr_t process);
// The memory this process holds now, as ProcessHeldBytes tells it.
uint64_t OwnHeldBytes();

// True when the manager's teardown at process end reaches the protocol
// libraries (POSIX: it runs before they are finalised); false where they are
// finalised before the manager hears of the end (Windows).
bool ProcessEndReachesProtocolLibraries();
// Ends the process at once with `code`, the way a program does when it
// returns from main or calls the system's process exit (exit on POSIX,
// ExitProcess on Windows): loaded libraries see the process end.
[[noreturn]] void EndProcess(int code);

// File name of a shared library built by this project from `baseName`
// ("ORMIXW64" gives ORMIXW64.dll or libORMIXW64.so). Empty when it does not
// fit.
void SharedLibraryFileName(const char *baseName, char *out, size_t capacity);
// True when the library at `path` is mapped in this process (without
// loading it).
bool IsDynamicLibraryLoaded(const char *path);

// How many thread-local storage slots this process can still take (Windows
// TLS indexes, POSIX thread-specific keys); each is taken and given back
// again to count it.
size_t FreeThreadSlots();

// Makes a FIFO (named pipe in the file system) at `path`; false where the
// system has no such thing (Windows) or it cannot be made.
bool MakeFifo(const char *path);

// Takes from the calling thread, and from the threads it starts afterwards,
// a privileged account's power to pass over file permissions (on Linux the
// capabilities to override access checks and file ownership), so that a
// read-only directory stops it as it stops anyone. True when nothing is
// left to take or it was taken.
bool DropFilePermissionOverride();
// The owner, group and permission bits (the low 12 bits of the mode) of the
// file at `path`, not following a link; false where files have no such
// thing (Windows) or it cannot be read.
bool FileOwnerAndMode(const char *path, uint32_t *owner, uint32_t *group, uint32_t *mode);
// Gives the file at `path` that owner and group; false where it cannot.
bool SetFileOwner(const char *path, uint32_t owner, uint32_t group);
// The owner, group and access list of the file at `path` as one text
// ("O:...G:...D:..."), and whether it is hidden, not following a link;
// false where files have no access lists (POSIX) or they cannot be read.
bool FileAccessList(const char *path, std::string *text, bool *hidden);
// Gives the file at `path` an access list of its own, kept from inheriting
// its directory's: full access for this account and the system, reading
// and writing for everyone (a list that Wine, which keeps lists as
// permission bits, can hold too); hides it where `hide` is set. False where
// it cannot.
bool GiveFileAnAccessListOfItsOwn(const char *path, bool hide);

// Runs `body(context)` on this thread but on another stack than the
// thread's own: in a signal handler on an alternate signal stack (POSIX), in
// a fiber (Windows). False when that cannot be arranged.
bool RunOnAnotherStack(void (*body)(void *), void *context);

}  // namespace platform
}  // namespace ormix
