/* ORMIX reader access manager: the public C interface.
 *
 * Applications load ORMIXW64 (ORMIXW64.dll on Windows, libORMIXW64.so on
 * Linux) and call these ten functions. Every function returns one of the
 * RC_ codes below (or a code passed through from a protocol library). */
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

/* Return codes. A code is one value, never a combination of bits. */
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

/* Sizes of the raw records handed out by usDump and written to the trace. */
#define ORMIX_APPLICATION_RECORD_SIZE 60
#define ORMIX_SESSION_RECORD_SIZE 68
#define ORMIX_CHANNEL_RECORD_SIZE 90
#define ORMIX_PAD_RECORD_SIZE 44
#define ORMIX_LAD_RECORD_SIZE 54
#define ORMIX_NAME_RECORD_SIZE 11
/* One entry of the version table returned by LireVersion. */
#define ORMIX_VERSION_ENTRY_SIZE 8

/* Ordinal 1 */
ORMIX_API uint16_t OuvrirSession(const char *applicationName, const char *resourceName,
                                 uint16_t *sessionNumber, uint8_t *ladNumber);
/* Ordinal 2 */
ORMIX_API uint16_t FermerSession(uint16_t sessionNumber, uint16_t *heldExclusivity);
/* Ordinal 3 */
ORMIX_API uint16_t DebutExclusivite(const char *resourceList, char *holderApplication,
                                    char *holderResource, uint16_t *exclusivityNumber);
/* Ordinal 4 */
ORMIX_API uint16_t FinExclusivite(uint16_t exclusivityNumber);
/* Ordinal 5 */
ORMIX_API uint16_t EcritContexte(uint16_t contextKind, uint16_t sessionNumber,
                                 const void *contextBuffer, const uint16_t *contextLength);
/* Ordinal 6 */
ORMIX_API uint16_t LitContexte(uint16_t contextKind, uint16_t sessionNumber, void *contextBuffer,
                               uint16_t *contextLength);
/* Ordinal 7 */
ORMIX_API uint16_t usDump(uint16_t dumpTree, uint16_t sessionNumber, uint16_t *nodeIndex,
                          uint16_t *recordLength, void *recordBuffer);
/* Ordinal 8 */
ORMIX_API uint16_t Echange(uint16_t sessionNumber, uint16_t exchangeParameter, const void *command,
                           const uint32_t *commandLength, void *answer, uint32_t *answerLength);
/* Ordinal 9 */
ORMIX_API uint16_t LireVersion(uint8_t *version, uint16_t *count, uint8_t *table);
/* Ordinal 10 */
ORMIX_API uint16_t InitOrmix(uint16_t channelType, uint16_t port, uint16_t *propagErr);

#ifdef __cplusplus
}
#endif

#endif /* ORMIX_H */
