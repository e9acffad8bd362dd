/* ORMIX reader access manager: the public C interface.
 *
 * Applications load ORMIXW64 (ORMIXW64.dll on Windows, libORMIXW64.so on
 * Linux) and call these ten functions. This header is the reference for
 * them: each function below lists its arguments (in, out or in/out, their
 * sizes and who owns them) and every code it returns, in the order in which
 * its checks run, so the first check that fails gives the code.
 *
 * Language. The header needs C99 (it uses stdint.h and static inline
 * functions) or C++, and compiles cleanly as strict C99 (-std=c99
 * -pedantic) and as C++.
 *
 * What is shared, and with whom. Without a service, the manager arbitrates
 * between the applications (threads, modules) of ONE process: each process
 * that loads the library gets a manager of its own, with its own sessions
 * and exclusivities, and knows nothing of the others. Two processes given the
 * same installation both believe they hold the same LAD. To share readers
 * between processes, run the service, ormixd (see ormixd(8)).
 *
 * Client mode. When ormix.ini has [SERVICE] Address= (a Unix-domain socket's
 * path on Linux, a pipe name \\.\pipe\NAME on Windows), or ORMIX_SERVICE
 * names an address (it overrides the file; empty: no service), the library
 * is a client of the service there, decided at its first call: every
 * function is served by the service's one manager, with the results, output
 * bytes, records and codes the library gives in-process. The caller's memory
 * is tested in the caller's process, each verdict deciding the code at the
 * same step as in-process. Session and exclusivity numbers are the
 * service's, unique across processes; usDump shows the sessions of every
 * process. A call blocks only the thread that made it. When a client process
 * ends or unloads the library, the service releases the exclusivities it
 * took and closes the sessions it opened, as FinExclusivite and
 * FermerSession would, once its calls still running have come back. These
 * differ in client mode:
 *   - the service initialises at its start, every channel selected; a
 *     client's InitOrmix does not run another selection: it returns RC_OK
 *     and hands back PropagErrABMAT; only while the service's
 *     initialisation has failed does it run that initialisation again;
 *   - a service that cannot be reached (not started, stopped, restarted
 *     during the call) gives RC_NOT_INITIALISED (0x8009) at once, and the
 *     next call tries again; after a restart, the numbers of before give
 *     RC_NO_SUCH_NUMBER. A service of another protocol version gives
 *     RC_BAD_VERSION (0x800E), with a message on standard error;
 *   - a service that has its [SERVICE] MaxClients (default 64) client
 *     processes gives RC_NO_RESOURCE (0x0002) to the calls of one more;
 *     OuvrirSession of a client that holds MaxSessionsPerClient (default
 *     256) sessions gives RC_NO_RESOURCE and changes nothing;
 *   - Echange hands back the answer's bytes, the first *answerLength bytes
 *     at most the size given (and any other byte the protocol library wrote
 *     before its last non-zero one); nothing else of the area is changed;
 *   - an exclusivity list longer than 65,536 characters is sent as the items
 *     it holds; what the call finds in it is the same;
 *   - the protocol libraries, the trace file and the call log of the calls
 *     run in the service; a client's call log shows its own calls; a forked
 *     client is a client of its own.
 *
 * Forked processes. A process forked from one whose library had loaded its
 * configuration (whole or in part) or a protocol library, had a session open
 * or had an initialisation under way refuses every call with
 * RC_NOT_INITIALISED (0x8009), changes nothing, and at its end leaves the
 * parent's sessions and connections alone. A process forked before that (from
 * a parent that never called the library, or whose initialisation stopped
 * before its first channel, as at a missing ormix.ini) uses the library as a
 * process of its own: its first call initialises it, or gives the parent's
 * latched code until InitOrmix runs the initialisation again.
 *
 * Initialisation. Loading the library only resolves where the installation
 * file (ormix.ini) and the protocol libraries are. The first call of any
 * function, or InitOrmix, runs the whole initialisation. Its result is
 * latched: after a failure every call answers with that code at once,
 * before looking at its arguments (LireVersion still fills its outputs),
 * until InitOrmix runs the initialisation again.
 *
 * Unloading. Unloading the library (FreeLibrary, the last dlclose) waits
 * for every call still running, however long, then disconnects, terminates
 * and unloads the protocol libraries.
 * Every unload tears down and takes the library out of the process, whichever
 * thread unloads it and whether the trace timer runs, and the next load
 * starts afresh; loading and unloading it again and again uses up none of the
 * process's thread-local storage. (On Windows, in a process that forbids code
 * made at run time, an unload from another thread than the one that
 * initialised, with the trace timer on, keeps the library mapped for good,
 * and later unloads in that process tear nothing down.)
 *
 * ORMIX_INI. When the environment variable ORMIX_INI is set and not empty,
 * it names the ormix.ini to use, as it is (a relative path starts from the
 * current directory), in place of both usual locations. The initialisation
 * of the first call and of each InitOrmix looks at it, until one of them has
 * loaded a configuration; from then on that file stays the one in use. It is
 * opened as the usual locations are (a regular file of at most 4 MiB, never
 * waited for): a file that cannot be opened, a directory, a device, or a
 * value longer than 259 characters gives RC_NO_CONFIG_FILE, and no other
 * location is tried. Unset or empty, the usual locations are used. ormix
 * check, given no file, checks the one ORMIX_INI names.
 *
 * Protocol library names. NomLib names a file in the library directory or
 * below it: a plain file name or a relative path, in which / and \ both
 * separate components on both targets and become the platform's separator
 * (sub\p.so loads sub/p.so on Linux). A value that may leave the directory is
 * refused before anything is opened, and its library counts as one that
 * cannot be loaded: an absolute path (starting with / or \), a : anywhere (a
 * drive or device prefix or an alternate data stream on Windows; refused on
 * both targets, so that one ormix.ini gives one result), an empty value or an
 * empty component (sub//p.so, a trailing separator), a .. component (or one
 * of dots and blanks only with two dots or more, such as ..., which Windows
 * may read as ..), and a component that names a device (CON, PRN, AUX, NUL,
 * COM0 to COM9, LPT0 to LPT9, CONIN$, CONOUT$, in any case, with or without
 * an extension). ormix check names the cause of a refusal.
 *
 * Channels. The initialisation walks the channels from the last channel
 * section of the file to [Canal1], the reverse of the file's order (as
 * usDump shows them). A channel that the selection of InitOrmix does not
 * match is marked unusable; a selection that matches no channel is no
 * error: the initialisation returns RC_OK and every OuvrirSession gets
 * RC_CHANNEL_UNAVAILABLE. The initialisation's result is the outcome of the
 * last channel walked, [Canal1] (RC_OK for one not selected); only the
 * failure of a protocol's initialisation on the channel that the selection
 * names exactly (its Tcanal and port both those of InitOrmix) stops the
 * walk there. An earlier channel's failure is not reported: that channel is
 * left unusable, or, after a failed protocol initialisation, as it was.
 *
 * A protocol library that cannot be loaded is looked for once, for the
 * first channel walked that names its protocol. That channel is marked
 * unusable, so its sessions get RC_CHANNEL_UNAVAILABLE; when its port is the
 * selected port (0 at a first call without InitOrmix, which no port 1 to 63
 * matches) the initialisation fails with RC_NO_LIBRARY. Every further
 * channel of that protocol stays usable in the records; the first of them
 * that is selected gets RC_NO_LIBRARY from its protocol's initialisation,
 * which by the rule above is the initialisation's result (latched) when that
 * channel is [Canal1] or the one the selection names exactly. Otherwise the
 * initialisation goes on, and the first session on such a channel gets
 * RC_NO_LIBRARY from OuvrirSession. So one channel on a missing library
 * gives RC_CHANNEL_UNAVAILABLE on its sessions, and two channels on it, one
 * of them [Canal1], latch RC_NO_LIBRARY for every call.
 *
 * Threads. Any thread may call any function at any time; the calls are
 * served one at a time under one lock, in no particular order. Echange
 * gives the lock up while the protocol library talks to the reader, so
 * calls on other readers go on meanwhile.
 *
 * Calls from a protocol library. A protocol library should not call the
 * manager's functions from inside its entry points. From ProIdentify,
 * ProConnect, ProSetExclusivity, ProReleaseExclusivity, ProDisconnect and
 * ProTermin, which run with the lock held, every call returns RC_FAILED at
 * once and does nothing; so does every call from ProInit but LireVersion,
 * which answers. From ProExchange, which runs with the lock given up, a
 * call is served as another thread's would be, except InitOrmix and a call
 * that would wait for an exchange in flight (FinExclusivite of the
 * exclusivity such an exchange relies on, Echange under an exclusivity
 * whose release waits): those return RC_FAILED at once and do nothing.
 *
 * Texts. Every text is 8-bit and NUL-terminated. Application names and LAD
 * names are compared byte for byte, case included ("GATE1" is not
 * "gate1"); the section and key names of ormix.ini are not case-sensitive.
 * A file that starts with a byte order mark is text in UTF-8 (EF BB BF) or
 * UTF-16 (FF FE little endian, FE FF big endian) and is read on both
 * systems as Windows reads it: its values come back in the Windows-1252
 * code page, a character that code page lacks as a look-alike or as ?, and
 * only ASCII characters count as blanks, syntax or digits. Any other file
 * is read as bytes.
 *
 * Pointers. A caller's area is tested before it is used: an area that
 * cannot be read (or written, where the manager writes) for its stated size
 * gives the code that the function lists, never a crash. Outputs are
 * written only where a function says so. An area that maps a file can be
 * used only as far as the file reaches: an area that runs past the end of
 * the file it maps cannot be used. The caller owns every area it
 * passes; the manager keeps no pointer after the call returns.
 *
 * Trace file. With [TRACE] FreqEnreg above 0 the state is dumped to the
 * trace file at initialisation and every FreqEnreg seconds.
 * Each dump replaces the trace file: it is written to a new file beside it
 * and moved over its name, and a file that was there keeps its owner and
 * mode (on Windows its owner, group, access list and attributes).
 * Where no new file can be created there, given that owner or moved (a
 * directory the process may not write), the dump rewrites the existing trace
 * file in place, if that is a regular file of one name; a link, a FIFO or a
 * device there is never followed, waited for or written.
 *
 * The trace file is deleted when the library is unloaded, or the process
 * ends, after a clean teardown: a trace timer ran and the disconnection of
 * the channel walked last reported 0. On Windows the protocol libraries are
 * finalised before the manager hears that the process ends, so no channel is
 * disconnected then, and the file is deleted only when the channel walked
 * last holds no session. */
#ifndef ORMIX_H
#define ORMIX_H

#include <stdint.h>

#if defined(_WIN32)
#define ORMIX_API
#else
#define ORMIX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------ return codes
 *
 * A code is one value, never a combination of bits. Codes below 0x8000 are
 * found by a call. Codes from 0x8001 on come from the initialisation and
 * are latched (see above), except these, which also or only come from one
 * channel and concern that channel alone: RC_NO_CHARACTERISTICS and
 * RC_CONNECT_FAILED only from OuvrirSession connecting a channel;
 * RC_BAD_PROTOCOL, RC_NO_LIBRARY and RC_NOT_INITIALISED also from
 * OuvrirSession connecting a channel, FermerSession disconnecting it, and
 * Echange on it (RC_NO_LIBRARY, RC_NOT_INITIALISED). Protocol
 * libraries' own codes share the same 16-bit space and are passed through by
 * DebutExclusivite, FinExclusivite, Echange and FermerSession.
 *
 * ORMIX_RETURN_CODES is the one list of the codes with their names and
 * meanings: OrmixCodeName below, the `ormix codes` tool and the README's
 * table are all made from it. */
#define ORMIX_RETURN_CODES(X)                                                                      \
    X(RC_OK, 0x0000, "success")                                                                    \
    X(RC_FAILED, 0x0001,                                                                           \
      "the operation failed: initialisation was run again after it got past the first "            \
      "channel, the trace timer was refused, an exclusivity was held by no channel, PAD or "       \
      "LAD, no memory for a context, or a call a protocol library made from inside one of its "    \
      "entry points was refused")                                                                  \
    X(RC_NO_RESOURCE, 0x0002,                                                                      \
      "memory cannot be allocated, or no session or exclusivity number is free")                   \
    X(RC_EXCLUSIVITY_CONFLICT, 0x0004, "the session or its resource is held under an exclusivity") \
    X(RC_EXCLUSIVITY_MISMATCH, 0x0008,                                                             \
      "the session does not hold the exclusivity required, or its application already holds one")  \
    X(RC_BAD_LENGTH, 0x0010,                                                                       \
      "a name is too long, or a buffer is unreadable or too small for the data (LitContexte and "  \
      "usDump write the size needed back; LireVersion leaves its count as it was)")                \
    X(RC_NO_DATA, 0x0020, "no context is stored, or no node at the requested position")            \
    X(RC_CHANNEL_UNAVAILABLE, 0x0200, "the channel carrying the named LAD is marked unavailable")  \
    X(RC_ALREADY_OPEN, 0x0800,                                                                     \
      "the application already has a session on that LAD under one of its names")                  \
    X(RC_NO_SUCH_NUMBER, 0x1000, "no open session or exclusivity has that number")                 \
    X(RC_NO_SUCH_NAME, 0x2000, "the name is no LAD name or alias of the configuration")            \
    X(RC_BAD_ARGUMENT, 0x4000,                                                                     \
      "a required pointer is null, a name is empty, a mode or list is invalid, or a buffer is "    \
      "unreadable")                                                                                \
    X(RC_NO_CONFIG_FILE, 0x8001, "the configuration file cannot be opened for reading")            \
    X(RC_BAD_COUNT, 0x8003,                                                                        \
      "NbCanaux, NbPAD, NbLAD or NbAlias is out of range or missing, or no memory to build the "   \
      "configuration")                                                                             \
    X(RC_NO_PROTOCOL, 0x8004, "a channel section has no Protocole key, or it is 65535")            \
    X(RC_BAD_PROTOCOL, 0x8005,                                                                     \
      "a channel's Protocole is above 99, or its protocol number cannot be read")                  \
    X(RC_NO_LIBRARY, 0x8006, "the protocol library of the channel cannot be loaded")               \
    X(RC_BAD_CHANNEL, 0x8007,                                                                      \
      "a channel has Tcanal 0 or an empty Index, its port is outside 1 to 63, or its section "     \
      "cannot be found again")                                                                     \
    X(RC_NO_CHARACTERISTICS, 0x8008, "the characteristics of the channel cannot be read")          \
    X(RC_NOT_INITIALISED, 0x8009,                                                                  \
      "the protocol library is loaded but its initialisation never succeeded")                     \
    X(RC_CONNECT_FAILED, 0x800C, "the protocol library refused to connect the channel")            \
    X(RC_BAD_CONFIG, 0x800D, "PropagErrABMAT is neither 0 nor 1, or NbCanaux is missing")          \
    X(RC_BAD_VERSION, 0x800E,                                                                      \
      "a protocol numbered 100 or more reports a major version other than 03")                     \
    X(RC_BAD_PAD, 0x800F, "a PAD number is missing or outside 0 to 255")                           \
    X(RC_BAD_LAD, 0x8010, "a LAD number is missing or outside 0 to 255")                           \
    X(RC_BAD_NAME, 0x8011, "a LAD name or alias is missing, empty or longer than 8 characters")    \
    X(RC_MISSING_ENTRY_POINT, 0x8014, "a protocol library lacks one of the nine entry points")

#define ORMIX_DEFINE_CODE_NAME_(name, value, meaning) \
    case value: return #name;

/* The name of a code ("RC_BAD_NAME"), or a null pointer for a code the
 * manager never produces (a protocol library's own code). Inline, so that
 * the library keeps exactly its ten exports. */
static inline const char *OrmixCodeName(uint16_t code) {
    switch (code) {
        ORMIX_RETURN_CODES(ORMIX_DEFINE_CODE_NAME_)
        default: return 0;
    }
}

/* The same values as constants. */
#define RC_OK ((uint16_t)0x0000)
#define RC_FAILED ((uint16_t)0x0001)
#define RC_NO_RESOURCE ((uint16_t)0x0002)
#define RC_EXCLUSIVITY_CONFLICT ((uint16_t)0x0004)
#define RC_EXCLUSIVITY_MISMATCH ((uint16_t)0x0008)
#define RC_BAD_LENGTH ((uint16_t)0x0010)
#define RC_NO_DATA ((uint16_t)0x0020)
#define RC_CHANNEL_UNAVAILABLE ((uint16_t)0x0200)
#define RC_ALREADY_OPEN ((uint16_t)0x0800)
#define RC_NO_SUCH_NUMBER ((uint16_t)0x1000)
#define RC_NO_SUCH_NAME ((uint16_t)0x2000)
#define RC_BAD_ARGUMENT ((uint16_t)0x4000)
#define RC_NO_CONFIG_FILE ((uint16_t)0x8001)
#define RC_BAD_COUNT ((uint16_t)0x8003)
#define RC_NO_PROTOCOL ((uint16_t)0x8004)
#define RC_BAD_PROTOCOL ((uint16_t)0x8005)
#define RC_NO_LIBRARY ((uint16_t)0x8006)
#define RC_BAD_CHANNEL ((uint16_t)0x8007)
#define RC_NO_CHARACTERISTICS ((uint16_t)0x8008)
#define RC_NOT_INITIALISED ((uint16_t)0x8009)
#define RC_CONNECT_FAILED ((uint16_t)0x800C)
#define RC_BAD_CONFIG ((uint16_t)0x800D)
#define RC_BAD_VERSION ((uint16_t)0x800E)
#define RC_BAD_PAD ((uint16_t)0x800F)
#define RC_BAD_LAD ((uint16_t)0x8010)
#define RC_BAD_NAME ((uint16_t)0x8011)
#define RC_MISSING_ENTRY_POINT ((uint16_t)0x8014)

/* ------------------------------------------------------------------ limits */

/* Longest application name, in characters (OuvrirSession). */
#define ORMIX_MAX_APPLICATION_NAME 16
/* Longest LAD name or alias, in characters (OuvrirSession; NomLAD and
 * NomAlias%d of ormix.ini). */
#define ORMIX_MAX_RESOURCE_NAME 8
/* Sizes of the holder buffers of DebutExclusivite, terminator included. */
#define ORMIX_HOLDER_APPLICATION_SIZE 17
#define ORMIX_HOLDER_RESOURCE_SIZE 9
/* Largest stored context, in bytes (EcritContexte, LitContexte). */
#define ORMIX_MAX_CONTEXT_SIZE 65535
/* Most items of an exclusivity list (DebutExclusivite). */
#define ORMIX_MAX_EXCLUSIVITY_ITEMS 256
/* The library version written by LireVersion: four ASCII characters, no
 * terminator. */
#define ORMIX_VERSION_SIZE 4
#define ORMIX_VERSION "0345"
/* The same version as numbers, for tests at compile time
 * (#if ORMIX_VERSION_MAJOR == 3 && ORMIX_VERSION_MINOR >= 45). These two
 * lines are the one place the version is defined: the build reads them for
 * the shared object's name, the DLL's version resource, the packages and
 * the CMake package, and refuses to compile when ORMIX_VERSION disagrees. */
#define ORMIX_VERSION_MAJOR 3
#define ORMIX_VERSION_MINOR 45

/* One entry of the version table returned by LireVersion: the protocol
 * number (32 bits, little-endian), then its four version characters. */
#define ORMIX_VERSION_ENTRY_SIZE 8
/* Most entries of the version table: one per protocol number 0 to 99. A
 * table of this many entries never gets RC_BAD_LENGTH. */
#define ORMIX_MAX_VERSION_ENTRIES 100

/* Context kinds (EcritContexte, LitContexte). */
#define ORMIX_CONTEXT_SESSION 1 /* the session's own context */
#define ORMIX_CONTEXT_LAD 2     /* the context of the session's LAD; needs an exclusivity */
/* Trees of usDump. */
#define ORMIX_DUMP_SESSIONS 1      /* applications and their sessions */
#define ORMIX_DUMP_CONFIGURATION 2 /* channels, PADs, LADs and names */
/* Levels of an exclusivity list item "session:level". */
#define ORMIX_LEVEL_CHANNEL 1
#define ORMIX_LEVEL_PAD 2
#define ORMIX_LEVEL_LAD 3

/* ------------------------------------------------------- records of usDump
 *
 * usDump hands out one record per call, byte for byte as the manager keeps
 * it (the trace file holds the same records). A record's size tells its
 * kind. Records are packed: each field follows the previous one without a
 * gap, multi-byte integers are little-endian whatever the processor, and a
 * text is 8-bit, NUL-terminated inside its area, the area's bytes after the
 * NUL zero. Bytes marked "always zero" are written as zero and are kept for
 * later fields. Read fields through the offsets below, or the readers that
 * follow them, never by casting the buffer to a structure of your own.
 *
 * Application record, ORMIX_APPLICATION_RECORD_SIZE (60) bytes, one per
 * application with at least one open session:
 *    0  17  text  the application name given to OuvrirSession (1 to 16)
 *   17   2  u16   the exclusivity number the application holds; 0 = none
 *   19  41        always zero
 *
 * Session record, ORMIX_SESSION_RECORD_SIZE (68) bytes, after its
 * application's record:
 *    0   2  u16   the session number
 *    2   9  text  the LAD name or alias given to OuvrirSession, as given
 *   11   8  u64   the manager's handle of the session's stored context;
 *                 0 = none stored (only "zero or not" means anything)
 *   19   2  u16   the size of the stored context, in bytes
 *   21   2        always zero
 *   23   2  u16   the exclusivity number the session holds; 0 = none
 *   25  43        always zero
 *
 * Channel record, ORMIX_CHANNEL_RECORD_SIZE (90) bytes, one per [Canal%d]:
 *    0   1  u8    Tcanal, the channel type
 *    1  40  text  Index, the channel's port or index (1 to 39 characters)
 *   41   2  u16   Tconnexion, the channel's connection type as ormix.ini
 *                 gives it (1 when absent): the manager never acts on it and
 *                 only shows it here, for an application that tells its
 *                 channels apart by it
 *   43   2  u16   Protocole, the protocol number (0 to 99)
 *   45   2  u16   the exclusivity number held on the whole channel; 0 = none
 *   47   2  u16   1 = the channel is unusable (sessions on it get
 *                 RC_CHANNEL_UNAVAILABLE), 0 = usable
 *   49   2  u16   the number of sessions open on the channel's LADs
 *   51   2  u16   how many bytes of the characteristics count (0 to 30)
 *   53  30  bytes the channel's Caracteristiques, as handed to ProConnect
 *                 (no terminator when all 30 count)
 *   83   7        always zero
 *
 * PAD record, ORMIX_PAD_RECORD_SIZE (44) bytes, after its channel:
 *    0   1  u8    the PAD number
 *    1   2  u16   the exclusivity number held on the PAD; 0 = none
 *    3  41        always zero
 *
 * LAD record, ORMIX_LAD_RECORD_SIZE (54) bytes, after its PAD:
 *    0   1  u8    the LAD number
 *    1   2  u16   the exclusivity number held on the LAD; 0 = none
 *    3   8  u64   the manager's handle of the LAD's stored context; 0 = none
 *   11   2  u16   the size of the stored context, in bytes
 *   13   2  u16   the last exchange on the LAD: ORMIX_EXCHANGE_OK (also
 *                 before the first one), _FAILED, or _RUNNING (an exchange
 *                 is in the protocol library now, or the last one stopped
 *                 before reaching it)
 *   15  39        always zero
 *
 * Name record, ORMIX_NAME_RECORD_SIZE (11) bytes, after its LAD, one for
 * its NomLAD and one for each NomAlias%d:
 *    0   2  u16   0 for the NomLAD name, n for NomAlias<n>
 *    2   9  text  the name (1 to 8 characters)
 */
#define ORMIX_APPLICATION_RECORD_SIZE 60
#define ORMIX_SESSION_RECORD_SIZE 68
#define ORMIX_CHANNEL_RECORD_SIZE 90
#define ORMIX_PAD_RECORD_SIZE 44
#define ORMIX_LAD_RECORD_SIZE 54
#define ORMIX_NAME_RECORD_SIZE 11
/* The largest record: a usDump buffer of this size never gets RC_BAD_LENGTH
 * for being too small. */
#define ORMIX_MAX_RECORD_SIZE 90

/* Offsets of the fields, in bytes from the start of their record, and the
 * sizes of the text and byte areas. */
#define ORMIX_APPLICATION_NAME_OFFSET 0
#define ORMIX_APPLICATION_NAME_SIZE 17
#define ORMIX_APPLICATION_EXCLUSIVITY_OFFSET 17
#define ORMIX_SESSION_NUMBER_OFFSET 0
#define ORMIX_SESSION_RESOURCE_OFFSET 2
#define ORMIX_SESSION_RESOURCE_SIZE 9
#define ORMIX_SESSION_CONTEXT_OFFSET 11
#define ORMIX_SESSION_CONTEXT_SIZE_OFFSET 19
#define ORMIX_SESSION_EXCLUSIVITY_OFFSET 23
#define ORMIX_CHANNEL_TCANAL_OFFSET 0
#define ORMIX_CHANNEL_INDEX_OFFSET 1
#define ORMIX_CHANNEL_INDEX_SIZE 40
#define ORMIX_CHANNEL_TCONNEXION_OFFSET 41
#define ORMIX_CHANNEL_PROTOCOLE_OFFSET 43
#define ORMIX_CHANNEL_EXCLUSIVITY_OFFSET 45
#define ORMIX_CHANNEL_UNAVAILABLE_OFFSET 47
#define ORMIX_CHANNEL_SESSION_COUNT_OFFSET 49
#define ORMIX_CHANNEL_CHARACTERISTICS_LENGTH_OFFSET 51
#define ORMIX_CHANNEL_CHARACTERISTICS_OFFSET 53
#define ORMIX_CHANNEL_CHARACTERISTICS_SIZE 30
#define ORMIX_PAD_NUMBER_OFFSET 0
#define ORMIX_PAD_EXCLUSIVITY_OFFSET 1
#define ORMIX_LAD_NUMBER_OFFSET 0
#define ORMIX_LAD_EXCLUSIVITY_OFFSET 1
#define ORMIX_LAD_CONTEXT_OFFSET 3
#define ORMIX_LAD_CONTEXT_SIZE_OFFSET 11
#define ORMIX_LAD_EXCHANGE_STATE_OFFSET 13
#define ORMIX_NAME_ALIAS_INDEX_OFFSET 0
#define ORMIX_NAME_TEXT_OFFSET 2
#define ORMIX_NAME_TEXT_SIZE 9

/* Values of a LAD record's exchange state. */
#define ORMIX_EXCHANGE_OK 0
#define ORMIX_EXCHANGE_FAILED 1
#define ORMIX_EXCHANGE_RUNNING 2

/* Each record's last field ends where its always-zero tail starts, and the
 * tail ends with the record (checked when this header is compiled). */
typedef char OrmixRecordLayoutCheck_
    [(ORMIX_APPLICATION_EXCLUSIVITY_OFFSET + 2 + 41 == ORMIX_APPLICATION_RECORD_SIZE &&
      ORMIX_SESSION_EXCLUSIVITY_OFFSET + 2 + 43 == ORMIX_SESSION_RECORD_SIZE &&
      ORMIX_CHANNEL_CHARACTERISTICS_OFFSET + ORMIX_CHANNEL_CHARACTERISTICS_SIZE + 7 ==
          ORMIX_CHANNEL_RECORD_SIZE &&
      ORMIX_PAD_EXCLUSIVITY_OFFSET + 2 + 41 == ORMIX_PAD_RECORD_SIZE &&
      ORMIX_LAD_EXCHANGE_STATE_OFFSET + 2 + 39 == ORMIX_LAD_RECORD_SIZE &&
      ORMIX_NAME_TEXT_OFFSET + ORMIX_NAME_TEXT_SIZE == ORMIX_NAME_RECORD_SIZE)
         ? 1
         : -1];

/* Readers of a record handed out by usDump: `record` points at its first
 * byte. They read the bytes, so they work on any processor and at any
 * alignment. A text reader returns a pointer into the record (the text is
 * terminated inside its area). Inline, like OrmixCodeName. */
static inline uint16_t OrmixRecordU16(const void *record, unsigned offset) {
    const uint8_t *p = (const uint8_t *)record + offset;
    return (uint16_t)(p[0] | (p[1] << 8));
}
static inline uint64_t OrmixRecordU64(const void *record, unsigned offset) {
    const uint8_t *p = (const uint8_t *)record + offset;
    uint64_t value = 0;
    int i;
    for (i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}
static inline const char *OrmixRecordText(const void *record, unsigned offset) {
    return (const char *)record + offset;
}

static inline const char *OrmixApplicationName(const void *r) {
    return OrmixRecordText(r, ORMIX_APPLICATION_NAME_OFFSET);
}
static inline uint16_t OrmixApplicationExclusivity(const void *r) {
    return OrmixRecordU16(r, ORMIX_APPLICATION_EXCLUSIVITY_OFFSET);
}
static inline uint16_t OrmixSessionNumber(const void *r) {
    return OrmixRecordU16(r, ORMIX_SESSION_NUMBER_OFFSET);
}
static inline const char *OrmixSessionResource(const void *r) {
    return OrmixRecordText(r, ORMIX_SESSION_RESOURCE_OFFSET);
}
/* 1 when the session has a stored context, else 0. */
static inline int OrmixSessionHasContext(const void *r) {
    return OrmixRecordU64(r, ORMIX_SESSION_CONTEXT_OFFSET) != 0;
}
static inline uint16_t OrmixSessionContextSize(const void *r) {
    return OrmixRecordU16(r, ORMIX_SESSION_CONTEXT_SIZE_OFFSET);
}
static inline uint16_t OrmixSessionExclusivity(const void *r) {
    return OrmixRecordU16(r, ORMIX_SESSION_EXCLUSIVITY_OFFSET);
}
static inline uint8_t OrmixChannelTcanal(const void *r) {
    return ((const uint8_t *)r)[ORMIX_CHANNEL_TCANAL_OFFSET];
}
static inline const char *OrmixChannelIndex(const void *r) {
    return OrmixRecordText(r, ORMIX_CHANNEL_INDEX_OFFSET);
}
static inline uint16_t OrmixChannelTconnexion(const void *r) {
    return OrmixRecordU16(r, ORMIX_CHANNEL_TCONNEXION_OFFSET);
}
static inline uint16_t OrmixChannelProtocole(const void *r) {
    return OrmixRecordU16(r, ORMIX_CHANNEL_PROTOCOLE_OFFSET);
}
static inline uint16_t OrmixChannelExclusivity(const void *r) {
    return OrmixRecordU16(r, ORMIX_CHANNEL_EXCLUSIVITY_OFFSET);
}
/* 1 when the channel is unusable, else 0. */
static inline int OrmixChannelUnavailable(const void *r) {
    return OrmixRecordU16(r, ORMIX_CHANNEL_UNAVAILABLE_OFFSET) != 0;
}
static inline uint16_t OrmixChannelSessionCount(const void *r) {
    return OrmixRecordU16(r, ORMIX_CHANNEL_SESSION_COUNT_OFFSET);
}
/* The characteristics' bytes and how many of them count (never above
 * ORMIX_CHANNEL_CHARACTERISTICS_SIZE). */
static inline const uint8_t *OrmixChannelCharacteristics(const void *r) {
    return (const uint8_t *)r + ORMIX_CHANNEL_CHARACTERISTICS_OFFSET;
}
static inline uint16_t OrmixChannelCharacteristicsLength(const void *r) {
    uint16_t length = OrmixRecordU16(r, ORMIX_CHANNEL_CHARACTERISTICS_LENGTH_OFFSET);
    return length > ORMIX_CHANNEL_CHARACTERISTICS_SIZE
               ? (uint16_t)ORMIX_CHANNEL_CHARACTERISTICS_SIZE
               : length;
}
static inline uint8_t OrmixPadNumber(const void *r) {
    return ((const uint8_t *)r)[ORMIX_PAD_NUMBER_OFFSET];
}
static inline uint16_t OrmixPadExclusivity(const void *r) {
    return OrmixRecordU16(r, ORMIX_PAD_EXCLUSIVITY_OFFSET);
}
static inline uint8_t OrmixLadNumber(const void *r) {
    return ((const uint8_t *)r)[ORMIX_LAD_NUMBER_OFFSET];
}
static inline uint16_t OrmixLadExclusivity(const void *r) {
    return OrmixRecordU16(r, ORMIX_LAD_EXCLUSIVITY_OFFSET);
}
/* 1 when the LAD has a stored context, else 0. */
static inline int OrmixLadHasContext(const void *r) {
    return OrmixRecordU64(r, ORMIX_LAD_CONTEXT_OFFSET) != 0;
}
static inline uint16_t OrmixLadContextSize(const void *r) {
    return OrmixRecordU16(r, ORMIX_LAD_CONTEXT_SIZE_OFFSET);
}
static inline uint16_t OrmixLadExchangeState(const void *r) {
    return OrmixRecordU16(r, ORMIX_LAD_EXCHANGE_STATE_OFFSET);
}
static inline uint16_t OrmixNameAliasIndex(const void *r) {
    return OrmixRecordU16(r, ORMIX_NAME_ALIAS_INDEX_OFFSET);
}
static inline const char *OrmixNameText(const void *r) {
    return OrmixRecordText(r, ORMIX_NAME_TEXT_OFFSET);
}

/* --------------------------------------------------------------- functions
 *
 * Every function first runs the initialisation when it is due; the eight
 * session functions (ordinals 1 to 8) then return the latched code of a
 * failed initialisation at once. "Latched code" below stands for that. */

/* Ordinal 1. Opens a session of an application on a LAD. The first session
 * on a channel connects the channel through its protocol library.
 *   applicationName  in   1 to ORMIX_MAX_APPLICATION_NAME characters
 *   resourceName     in   a LAD name or alias, 1 to ORMIX_MAX_RESOURCE_NAME
 *                         characters, case-sensitive
 *   sessionNumber    out  the new session's number (16 bits)
 *   ladNumber        out  the number of the LAD that carries the name
 * Returns, in the order checked:
 *   latched code;
 *   RC_BAD_ARGUMENT          a null pointer, a name that cannot be read,
 *                            an output that cannot be written, or an empty
 *                            name;
 *   RC_BAD_LENGTH            a name too long (17 or 9 characters and more);
 *   RC_ALREADY_OPEN          the application already has a session on that
 *                            LAD, under this or another of its names;
 *   RC_NO_SUCH_NAME          the name is no LAD name or alias;
 *   RC_CHANNEL_UNAVAILABLE   the channel is marked unavailable;
 *   RC_NO_RESOURCE           all 255 session numbers in use;
 *   the connection's code    (RC_BAD_PROTOCOL, RC_NO_LIBRARY,
 *                            RC_NOT_INITIALISED, RC_NO_CHARACTERISTICS,
 *                            RC_CONNECT_FAILED) for the first session;
 *   RC_NO_RESOURCE           no memory for the session;
 *   RC_OK                    both outputs written.
 * Outputs are written only on RC_OK. */
ORMIX_API uint16_t OuvrirSession(const char *applicationName, const char *resourceName,
                                 uint16_t *sessionNumber, uint8_t *ladNumber);

/* Ordinal 2. Closes a session. The last session on a channel disconnects
 * it. A session that holds an exclusivity is not closed: release it first
 * with FinExclusivite.
 *   sessionNumber    in   the session
 *   heldExclusivity  out  the exclusivity the session holds, else 0
 * Returns: latched code; RC_BAD_ARGUMENT (heldExclusivity null or not
 *   writable);
 *   RC_NO_SUCH_NUMBER (no such session); RC_EXCLUSIVITY_CONFLICT (the
 *   session holds an exclusivity, whose number is written; the session stays
 *   open); for the channel's last session the disconnection's code (the
 *   protocol library's own, or RC_BAD_PROTOCOL, RC_NO_LIBRARY,
 *   RC_NOT_INITIALISED; the session is closed all the same, and 0 is
 *   written); RC_OK (0 written). */
ORMIX_API uint16_t FermerSession(uint16_t sessionNumber, uint16_t *heldExclusivity);

/* Ordinal 3. Gives sessions exclusive use of their channel, PAD or LAD under
 * one new exclusivity number.
 *   resourceList       in   "session:level,session:level,..." in decimal;
 *                           level ORMIX_LEVEL_CHANNEL, _PAD or _LAD; empty
 *                           items are skipped; at most
 *                           ORMIX_MAX_EXCLUSIVITY_ITEMS items; not changed
 *   holderApplication  out  optional (may be null); room for
 *                           ORMIX_HOLDER_APPLICATION_SIZE bytes: on a
 *                           conflict the application holding the resource,
 *                           on RC_OK the empty text
 *   holderResource     out  optional (may be null); room for
 *                           ORMIX_HOLDER_RESOURCE_SIZE bytes: on a conflict
 *                           the resource name of the holding session, on
 *                           RC_OK the empty text
 *   exclusivityNumber  out  the new exclusivity number, on RC_OK
 * Returns, in the order checked:
 *   latched code;
 *   RC_BAD_ARGUMENT    resourceList or exclusivityNumber null, the list
 *                      cannot be read, or exclusivityNumber cannot be
 *                      written;
 *   RC_NO_RESOURCE     no memory to check the list;
 *   then, item by item in the order of the list, the first fault found:
 *   RC_NO_SUCH_NUMBER  an item whose number is written as 0 ("0:1");
 *   RC_BAD_ARGUMENT    an item whose number is not a number, a number
 *                      listed twice, an item without ":", a level other
 *                      than 1 to 3, more than ORMIX_MAX_EXCLUSIVITY_ITEMS
 *                      items;
 *   RC_BAD_ARGUMENT    a list without items;
 *   then, item by item in the order of the list:
 *   RC_NO_SUCH_NUMBER  a session that is not open;
 *   RC_EXCLUSIVITY_MISMATCH  the session's application already holds
 *                      an exclusivity (holder texts name its session);
 *   RC_EXCLUSIVITY_CONFLICT  the session's resource, or one inside a
 *                      requested channel or PAD, is held (holder texts name
 *                      the holder);
 *                      (RC_BAD_ARGUMENT instead when a holder buffer given
 *                      cannot be written for the holder's name);
 *   RC_NO_RESOURCE     no free exclusivity number;
 *   RC_BAD_ARGUMENT    a holder buffer given cannot be written;
 *   the protocol library's code when it refuses to set the exclusivity:
 *                      everything marked is released again (for its code 4,
 *                      holderResource names the caller's own resource);
 *   RC_OK. */
ORMIX_API uint16_t DebutExclusivite(const char *resourceList, char *holderApplication,
                                    char *holderResource, uint16_t *exclusivityNumber);

/* Ordinal 4. Releases an exclusivity: every session, application, channel,
 * PAD and LAD marked with it. Any caller that passes the number releases it.
 * FinExclusivite calls ProReleaseExclusivity once per channel, PAD or LAD
 * holding the number, and for a channel once per distinct PAD argument it
 * was set with.
 * A FinExclusivite waits only while an Echange relies on the exclusivity it
 * releases (the one held on that exchange's LAD, PAD or channel), and
 * returns once that exchange has come back; an Echange under that
 * exclusivity that comes meanwhile waits behind the release. The release of
 * any other exclusivity, on the same channel too, does not wait, and no
 * Echange under another exclusivity waits for it. Called from inside an
 * exchange (a protocol library's ProExchange), a release that would wait is
 * refused with RC_FAILED instead, nothing changed.
 *   exclusivityNumber  in
 * Returns: latched code; RC_NO_SUCH_NUMBER (0, or held by no session);
 *   RC_FAILED (a release that would wait, called from inside an exchange;
 *   nothing changed);
 *   the protocol library's code when it refuses a release (the release stops
 *   there; the sessions' marks are already cleared); RC_FAILED (no channel,
 *   PAD or LAD held the number; the sessions' marks are cleared); RC_OK. */
ORMIX_API uint16_t FinExclusivite(uint16_t exclusivityNumber);

/* Ordinal 5. Stores a copy of the caller's bytes as the session's context
 * (kind ORMIX_CONTEXT_SESSION) or its LAD's context (ORMIX_CONTEXT_LAD),
 * replacing what was stored. A session context goes with its session; a LAD
 * context stays until the library is unloaded. The LAD kind needs the
 * session to hold the exclusivity under which its LAD, PAD or channel is
 * held (DebutExclusivite first).
 *   contextKind    in   1 or 2
 *   sessionNumber  in
 *   contextBuffer  in   contextLength bytes
 *   contextLength  in   1 to ORMIX_MAX_CONTEXT_SIZE (only read)
 * Returns, in the order checked: latched code; RC_BAD_ARGUMENT (a null
 *   pointer, or contextLength cannot be read); RC_BAD_LENGTH (length 0, or
 *   the bytes cannot be read);
 *   RC_NO_SUCH_NUMBER; RC_FAILED (no memory for the block); RC_NO_SUCH_NAME,
 *   RC_EXCLUSIVITY_MISMATCH (LAD kind: no matching exclusivity);
 *   RC_BAD_ARGUMENT (a kind other than 1 or 2); RC_OK. A failure changes
 *   nothing that was stored. */
ORMIX_API uint16_t EcritContexte(uint16_t contextKind, uint16_t sessionNumber,
                                 const void *contextBuffer, const uint16_t *contextLength);

/* Ordinal 6. Copies a stored context back.
 *   contextKind    in      1 or 2, as for EcritContexte
 *   sessionNumber  in
 *   contextBuffer  out     the context's bytes
 *   contextLength  in/out  in: the size of contextBuffer; out: the size of
 *                          the stored context (on RC_OK and RC_BAD_LENGTH)
 * Returns, in the order checked: latched code; RC_BAD_ARGUMENT (a null
 *   pointer, or contextLength cannot be written); RC_BAD_LENGTH
 *   (contextBuffer cannot be read for the size given; contextLength
 *   unchanged); RC_NO_SUCH_NUMBER; RC_NO_SUCH_NAME,
 *   RC_EXCLUSIVITY_MISMATCH (LAD kind: no matching exclusivity);
 *   RC_BAD_ARGUMENT (a kind other than 1 or 2); RC_NO_DATA (nothing stored;
 *   contextLength unchanged); RC_BAD_LENGTH (the buffer is smaller than the
 *   context, or cannot be written for the context's bytes: nothing copied,
 *   the size needed written to contextLength);
 *   RC_OK. */
ORMIX_API uint16_t LitContexte(uint16_t contextKind, uint16_t sessionNumber, void *contextBuffer,
                               uint16_t *contextLength);

/* Ordinal 7. Hands out the manager's state one raw record per call, in the
 * depth-first order of a tree (the records and their sizes: above). Any
 * open session may ask.
 *   dumpTree       in      ORMIX_DUMP_SESSIONS or ORMIX_DUMP_CONFIGURATION
 *   sessionNumber  in      any open session
 *   nodeIndex      in/out  in: the position wanted, from 1; out: the next
 *                          position, or 0 after the last node. Positions
 *                          reach the first 65,535 nodes of a tree.
 *   recordLength   in/out  in: the size of recordBuffer; out: the record's
 *                          size (which tells its type), 0 when there is no
 *                          node at the position
 *   recordBuffer   out     the record's bytes
 * Returns, in the order checked: RC_NO_RESOURCE (no memory for the work
 *   buffer, before anything else); latched code; RC_BAD_ARGUMENT (a null
 *   pointer, position 0, or nodeIndex or recordLength cannot be written);
 *   RC_BAD_LENGTH (recordBuffer cannot be read for the size given; nothing
 *   written back); RC_NO_SUCH_NUMBER; RC_BAD_ARGUMENT (a
 *   tree other than 1 or 2); RC_NO_DATA (no node at the position;
 *   recordLength 0, nodeIndex unchanged); RC_BAD_LENGTH (the buffer is
 *   smaller than the record, or cannot be written for the record's bytes:
 *   nothing copied, the size needed written back,
 *   nodeIndex already advanced: retry with the previous position); RC_OK. */
ORMIX_API uint16_t usDump(uint16_t dumpTree, uint16_t sessionNumber, uint16_t *nodeIndex,
                          uint16_t *recordLength, void *recordBuffer);

/* Ordinal 8. Sends a command to the reader of a session and receives the
 * answer, through the channel's protocol library. The session must hold the
 * exclusivity under which its LAD, PAD or channel is held. The lock is given
 * up while the protocol library works.
 *   sessionNumber      in
 *   exchangeParameter  in      handed to the protocol library unchanged
 *   command            in      *commandLength bytes (0 allowed)
 *   commandLength      in
 *   answer             out     room for *answerLength bytes
 *   answerLength       in/out  in: the size of answer; out: the answer's
 *                              length as the protocol library set it
 * Returns, in the order checked: latched code; RC_BAD_ARGUMENT (a null
 *   pointer, or the command or answer area cannot be used for its length);
 *   RC_NO_SUCH_NUMBER; RC_EXCLUSIVITY_MISMATCH (the session holds no
 *   exclusivity); RC_EXCLUSIVITY_CONFLICT (not the one held on its
 *   resource); RC_FAILED (called from inside an exchange while a release of
 *   the session's exclusivity waits, which it would wait behind; nothing
 *   changed); RC_NO_RESOURCE (no memory); RC_NOT_INITIALISED (the
 *   channel's protocol library never initialised); RC_NO_LIBRARY (it has no
 *   exchange entry point loaded); otherwise the protocol
 *   library's result.
 * After a success, an answer length above the size given is cut to that
 * size and the code becomes RC_BAD_LENGTH (0x0010). After a failure, the
 * protocol library's code and answer length reach the caller as the library
 * wrote them (the length may exceed the size given, such as the size the
 * library needed); a caller must not read the answer after a failure. */
ORMIX_API uint16_t Echange(uint16_t sessionNumber, uint16_t exchangeParameter, const void *command,
                           const uint32_t *commandLength, void *answer, uint32_t *answerLength);

/* Ordinal 9. The library version and the version of each protocol library.
 *   version  out     ORMIX_VERSION_SIZE bytes: '0' '3' '4' '5', no terminator
 *   count    in/out  in: the capacity of table, in entries; out: the number
 *                    of entries of the version table
 *   table    out     *count entries of ORMIX_VERSION_ENTRY_SIZE bytes
 * The version table has at most ORMIX_MAX_VERSION_ENTRIES entries, one per
 * protocol number whose library was loaded and answered ProIdentify, in the
 * order in which the channels walked first name each protocol.
 * Runs the initialisation when it is due, even with bad arguments. Returns:
 *   RC_BAD_ARGUMENT (a null pointer, or an area that cannot be used); then,
 *   with version written and as many entries copied as fit:
 *   RC_BAD_LENGTH when the table holds more entries than *count (*count is
 *   left as it was; call again with a larger table, at most
 *   ORMIX_MAX_VERSION_ENTRIES); otherwise *count is set
 *   and the result is the initialisation's code (RC_OK when it succeeded). */
ORMIX_API uint16_t LireVersion(uint8_t *version, uint16_t *count, uint8_t *table);

/* Ordinal 10. (Re)runs the initialisation, for the channels of one channel
 * type and port, or for all.
 *   channelType  in   the Tcanal to drive; 0 drives every channel type
 *   port         in   the port (the number at the start of Index) to drive;
 *                     0 drives every port. InitOrmix(0, 0, p) selects
 *                     every channel.
 *   propagErr    out  optional: PropagErrABMAT of [CONFIG] (1 when absent),
 *                     a flag that the installation sets for the application
 *                     and that the manager never acts on: it only checks
 *                     that it is 0 or 1 and hands it back here.
 * A selection that matches no channel is no error: RC_OK, and every channel
 * is unusable (see Channels above).
 * The selection also names the trace file ("ormix%u%02u.trc") and is folded
 * into the session and exclusivity numbers. Returns the initialisation's
 * code, and latches it. An initialisation that got past the first channel
 * is not undone: a second InitOrmix then returns RC_FAILED; only one that
 * failed before (RC_NO_CONFIG_FILE, a [CONFIG] error) can succeed when run
 * again. From inside a protocol library's entry point, ProExchange
 * included, it returns RC_FAILED at once and does nothing (see Calls from a
 * protocol library above). In a forked process it follows the rule given at
 * the top of this file (Forked processes). */
ORMIX_API uint16_t InitOrmix(uint16_t channelType, uint16_t port, uint16_t *propagErr);

#ifdef __cplusplus
}
#endif

#endif /* ORMIX_H */
