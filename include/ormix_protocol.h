/* ORMIX reader access manager: the interface of a reader protocol library.
 *
 * This header is the contract between the manager and a protocol library,
 * and the reference for writing one. C99 and C++.
 *
 * A protocol library serves every channel of one protocol number (the
 * Protocole of a [Canal<n>] section; [Protocole<p>] NomLib names its file).
 * It is a DLL (Linux: a shared object) that exports the nine entry points
 * below with C linkage and their plain names: a .def file on Windows; on
 * Linux build with -fvisibility=hidden, the declarations below give the nine
 * default visibility. examples/protocol-template/ is a library to start
 * from, and `ormix probe LIB` checks a built library against this contract.
 * What a protocol library writes to standard output while the tool runs it
 * (as it loads, from its entry points, as it unloads) goes to the tool's
 * standard error; standard output holds the tool's own output alone.
 *
 * Loading. The manager loads the library from <library directory>/<NomLib>
 * when the first call (or InitOrmix) initialises it, once per process and
 * protocol number (see "Protocol library names" in ormix.h): the path must be
 * a regular file, and a path holding "w16" or "W16" is never loaded. On an
 * x64 machine a name that does not load is tried once more with its rightmost
 * "W32.dll" (W, d, l of any case) as "W64.dll". A library missing any of the
 * nine entry points is refused at initialisation as one whose ProInit failed
 * (below), with RC_MISSING_ENTRY_POINT (0x8014) as its code. A loaded library
 * stays loaded until the manager is unloaded.
 *
 * Calls and the manager's lock. Calls made with the lock held are never
 * concurrent with each other. ProInit, ProExchange and the ProDisconnect of
 * the unload are made with the lock given up: they may run on several
 * threads at once, alongside the calls made with the lock held. A library
 * must therefore be thread-safe. The manager never calls ProDisconnect for
 * a channel while a ProExchange on that channel is running, and never calls
 * ProReleaseExclusivity for the exclusivity a running ProExchange relies on
 * (the release waits for it); the release of another exclusivity of the
 * same channel, even with the same pad, may come meanwhile.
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
 * Such a call may reach the library again on the same thread, inside its
 * ProExchange: a session's ProConnect, a ProSetExclusivity, a nested
 * ProExchange.
 *
 * Arguments. All integers are unsigned. A channel is addressed by its type
 * (Tcanal, low 8 bits) and its port (the leading decimal number of its
 * Index, low 8 bits; 1 to 63 for a usable channel). Pointers are valid only
 * during the call: keep a copy, never the pointer.
 *
 * Codes. Every entry point but ProTermin returns a 16-bit code, 0 for
 * success. The manager passes most codes on to its callers unchanged, in the
 * same 16-bit space as its own codes (ormix.h): a caller cannot tell 0x0004
 * from a library from the manager's RC_EXCLUSIVITY_CONFLICT. Take a
 * library's own failure codes from ORMIX_PROTOCOL_CODE_FIRST to
 * ORMIX_PROTOCOL_CODE_LAST: none of the manager's codes lies there. */
#ifndef ORMIX_PROTOCOL_H
#define ORMIX_PROTOCOL_H

#include <stdint.h>

#if defined(_WIN32)
#define ORMIX_PROTOCOL_ENTRY
#else
#define ORMIX_PROTOCOL_ENTRY __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The identification record that ProIdentify fills, byte by byte:
 *   0 to 101    ignored by the manager: the library's own (a NUL-terminated
 *               description of the library is a good use), or left as given
 *   102 to 105  the version text: 4 characters MMmm, 2 digits of major and 2
 *               of minor version ("0300" is 03.00), no terminator. The
 *               manager copies them as they are into its version table
 *               (LireVersion); for protocol numbers of 100 and above (which
 *               no installation file admits) it refuses a major version
 *               other than 03 with RC_BAD_VERSION
 *   106 to 111  ignored by the manager, as 0 to 101
 * The manager hands over 112 zero bytes of its own. Nothing may be written
 * outside them. */
#define ORMIX_IDENTIFICATION_RECORD_SIZE 112
#define ORMIX_IDENTIFICATION_VERSION_OFFSET 102
#define ORMIX_IDENTIFICATION_VERSION_SIZE 4

/* ProConnect receives this many characteristics bytes. */
#define ORMIX_CHARACTERISTICS_SIZE 30

/* The range for a library's own failure codes. */
#define ORMIX_PROTOCOL_CODE_FIRST ((uint16_t)0x7000)
#define ORMIX_PROTOCOL_CODE_LAST ((uint16_t)0x7FFF)

/* The types of the nine entry points, as the manager resolves them. */
typedef uint16_t (*ProInitFn)(uint16_t protocol, const char *iniPath, uint32_t reserved);
typedef void (*ProTerminFn)(void);
typedef uint16_t (*ProGetStatusFn)(void);
typedef uint16_t (*ProIdentifyFn)(uint8_t *identification);
typedef uint16_t (*ProExchangeFn)(uint8_t channelType, uint8_t port, uint8_t pad,
                                  uint16_t exchangeParameter, const void *command,
                                  uint32_t commandLength, void *answer, uint32_t *answerLength);
typedef uint16_t (*ProSetExclusivityFn)(uint8_t channelType, uint8_t port, uint8_t pad);
typedef uint16_t (*ProReleaseExclusivityFn)(uint8_t channelType, uint8_t port, uint8_t pad);
typedef uint16_t (*ProConnectFn)(uint8_t channelType, uint8_t port, const uint8_t *characteristics);
typedef uint16_t (*ProDisconnectFn)(uint8_t channelType, uint8_t port);

/* The entry points, in the order a library meets them. */

/* Right after loading, once, with the lock held; before ProInit.
 *   identification  in/out  the 112-byte record above
 * 0: the version is taken. Any other code only keeps the library out of the
 * version table (LireVersion lists no version for it); the library stays
 * loaded and its channels usable. */
ORMIX_PROTOCOL_ENTRY uint16_t ProIdentify(uint8_t *identification);

/* Once per process for the protocol number, at initialisation (the first
 * call of an application, or InitOrmix), with the lock given up: the
 * application's other calls may run meanwhile (they find the protocol not
 * yet initialised and answer RC_NOT_INITIALISED).
 *   protocol  in  the protocol number, 0 to 99
 *   iniPath   in  the installation file's path, NUL-terminated, at most 259
 *                 characters (a private copy: read it during the call); the
 *                 library may keep settings of its own in that file, in
 *                 sections of its own: ormix_protocol_ini.h reads them with
 *                 the manager's rules of the file (OrmixIniReadString,
 *                 OrmixIniReadInt, OrmixIniReadSection)
 *   reserved  in  always 0
 * 0: the protocol is initialised, and ProTermin will come. Another code
 * leaves it uninitialised: its channels answer RC_NOT_INITIALISED, no
 * ProTermin follows, and the code is the initialisation's result (latched,
 * every call answers it) when the channel is the selected one or the last
 * one initialised. */
ORMIX_PROTOCOL_ENTRY uint16_t ProInit(uint16_t protocol, const char *iniPath, uint32_t reserved);

/* When a channel gets its first session (OuvrirSession), with the lock
 * held.
 *   channelType, port  in
 *   characteristics    in  ORMIX_CHARACTERISTICS_SIZE bytes: the first 30
 *                          characters of the channel's Caracteristiques,
 *                          then zeros; no terminator when all 30 are used
 * Any code other than 0 becomes RC_CONNECT_FAILED (0x800C) for the caller,
 * and no session is opened. */
ORMIX_PROTOCOL_ENTRY uint16_t ProConnect(uint8_t channelType, uint8_t port,
                                         const uint8_t *characteristics);

/* When exclusive use of a channel, PAD or LAD is taken (DebutExclusivite),
 * with the lock held, once per item of the exclusivity.
 *   channelType, port  in
 *   pad                in  the number of the item's PAD; the channel's type
 *                          when that number is 0
 * A code other than 0 reaches the caller unchanged, and the manager then
 * gives the whole exclusivity back as FinExclusivite does, this item's
 * marks included: FinExclusivite calls ProReleaseExclusivity once per
 * channel, PAD or LAD holding the number, and for a channel once per
 * distinct PAD argument it was set with. 4
 * reads as RC_EXCLUSIVITY_CONFLICT, and the manager also hands the caller
 * the name of the session's resource as the one held. */
ORMIX_PROTOCOL_ENTRY uint16_t ProSetExclusivity(uint8_t channelType, uint8_t port, uint8_t pad);

/* Once per Echange of a session that holds the exclusivity, with the lock
 * given up: other exchanges (on other channels, or on the same one) and
 * other calls may run at the same time.
 *   channelType, port, pad  in
 *   exchangeParameter       in      the application's, unchanged
 *   command                 in      commandLength readable bytes (not null;
 *                                   read nothing when commandLength is 0)
 *   commandLength           in
 *   answer                  out     *answerLength writable bytes (not null)
 *   answerLength            in/out  in: the answer area's capacity (0 is
 *                                   possible); out: the length of the answer
 *                                   written, at most the capacity after a
 *                                   success
 * The code reaches the caller unchanged (0 sets the LAD's exchangeState to
 * 0, any other code to 1). The caller sees *answerLength as the library left
 * it, on success and on failure alike: set it on every return (0 when no
 * answer was written), or the caller reads its own capacity back.
 * After a success, an answer length above the size given is cut to that
 * size and the code becomes RC_BAD_LENGTH (0x0010). After a failure, the
 * protocol library's code and answer length reach the caller as the library
 * wrote them (the length may exceed the size given, such as the size the
 * library needed); a caller must not read the answer after a failure.
 * The manager writes neither answer nor, apart from that cut,
 * answerLength. */
ORMIX_PROTOCOL_ENTRY uint16_t ProExchange(uint8_t channelType, uint8_t port, uint8_t pad,
                                          uint16_t exchangeParameter, const void *command,
                                          uint32_t commandLength, void *answer,
                                          uint32_t *answerLength);

/* When an exclusivity is given back (FinExclusivite, or the release after a
 * failed ProSetExclusivity), with the lock held, with the channel type,
 * port and pad its ProSetExclusivity calls sent. FinExclusivite calls
 * ProReleaseExclusivity once per channel, PAD or LAD holding the number,
 * and for a channel once per distinct PAD argument it was set with: two
 * items that marked one PAD or LAD give one release.
 * The code reaches the caller unchanged, and the release stops there. */
ORMIX_PROTOCOL_ENTRY uint16_t ProReleaseExclusivity(uint8_t channelType, uint8_t port, uint8_t pad);

/* When a channel's last session ends (FermerSession, or an OuvrirSession
 * that fails after ProConnect), with the lock held: its code reaches
 * FermerSession unchanged. At unload, for each channel that still has
 * sessions, with the lock given up: its code only decides whether the
 * trace file is deleted.
 *   channelType, port  in */
ORMIX_PROTOCOL_ENTRY uint16_t ProDisconnect(uint8_t channelType, uint8_t port);

/* At unload (the manager's library unloaded, or, on Linux, the process
 * ending), with the lock held, after the channels' ProDisconnect and before
 * the library is unloaded; only when ProInit returned 0. Nothing is read
 * back. At process end on Linux the whole teardown, this call included, is
 * skipped when another thread still holds the lock after 2 seconds, or is
 * still inside a protocol library 2 seconds more; the end of the process
 * waits for the teardown 7 seconds at most. A ProExchange that ends the
 * process itself is not waited for (it never returns): the teardown runs at
 * once and disconnects its channel too. On Windows the loader detaches
 * the protocol libraries before the manager hears that the process ends:
 * nothing is called then. */
ORMIX_PROTOCOL_ENTRY void ProTermin(void);

/* Never called, but it must be exported: a library without it is refused. */
ORMIX_PROTOCOL_ENTRY uint16_t ProGetStatus(void);

#ifdef __cplusplus
}
#endif

#endif /* ORMIX_PROTOCOL_H */
