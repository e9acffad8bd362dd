/* ORMIX reader access manager: the interface of a reader protocol library.
 *
 * A protocol library serves every channel of one protocol number. It exports
 * the nine entry points below with C linkage and their plain names (a .def
 * file on Windows, default visibility on Linux). Every entry point except
 * ProTermin reports a 16-bit status, 0 for success. C99 and C++. */
#ifndef ORMIX_PROTOCOL_H
#define ORMIX_PROTOCOL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ProIdentify fills a record of this size; the 4 characters at the offset
 * are the version: 2 digits of major, 2 of minor version, no terminator. */
#define ORMIX_IDENTIFICATION_RECORD_SIZE 112
#define ORMIX_IDENTIFICATION_VERSION_OFFSET 102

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

/* The entry points themselves, for a library to define. */
uint16_t ProInit(uint16_t protocol, const char *iniPath, uint32_t reserved);
void ProTermin(void);
uint16_t ProGetStatus(void);
uint16_t ProIdentify(uint8_t *identification);
uint16_t ProExchange(uint8_t channelType, uint8_t port, uint8_t pad, uint16_t exchangeParameter,
                     const void *command, uint32_t commandLength, void *answer,
                     uint32_t *answerLength);
uint16_t ProSetExclusivity(uint8_t channelType, uint8_t port, uint8_t pad);
uint16_t ProReleaseExclusivity(uint8_t channelType, uint8_t port, uint8_t pad);
uint16_t ProConnect(uint8_t channelType, uint8_t port, const uint8_t *characteristics);
uint16_t ProDisconnect(uint8_t channelType, uint8_t port);

#ifdef __cplusplus
}
#endif

#endif /* ORMIX_PROTOCOL_H */
