/* A minimal protocol library, to start a library of your own from.
 *
 * ormix_protocol.h is the contract: when each entry point is called, with
 * which arguments, whether the manager's lock is held, and what the manager
 * does with each code returned. This library keeps it in the simplest way:
 * every call succeeds and an exchange answers with its command. Replace the
 * parts marked "your reader" with the talk to your readers, then check the
 * result with `ormix probe`.
 *
 * Threads: ProInit, ProExchange and the ProDisconnect of the unload come
 * without the manager's lock, possibly from several threads at once. This
 * library writes shared data only in ProInit, before any channel call can
 * come; state that changes later (one link per channel, say) needs a lock of
 * its own or per-channel data. */
#include <stdio.h>
#include <string.h>

#include "ormix_protocol.h"
#include "ormix_protocol_ini.h"

/* This library's own failure codes: in the range kept for them, they never
 * read as one of the manager's codes. */
#define TEMPLATE_RC_ANSWER_TOO_LONG ((uint16_t)(ORMIX_PROTOCOL_CODE_FIRST + 1))
#define TEMPLATE_RC_BAD_SETTING ((uint16_t)(ORMIX_PROTOCOL_CODE_FIRST + 2))

/* The protocol number this copy serves, from ProInit. */
static uint16_t g_protocol;

/* This library's settings, read by ProInit from its own section of the
 * installation file, [Template<protocol>] ([Template7]):
 *   Device=<text>     where your reader is reached (up to 127 characters)
 *   TimeoutMs=<n>     how long an exchange may take, 1 or more (1000)
 * ormix_protocol_ini.h reads them with the manager's rules of that file. */
static char g_device[128];
static int32_t g_timeoutMs;

uint16_t ProIdentify(uint8_t *identification) {
    /* The manager reads only the version (bytes 102 to 105); the bytes
     * before it are free for a description. Nothing outside the 112 bytes
     * may be written. */
    static const char kDescription[] = "ORMIX protocol template";
    memcpy(identification, kDescription, sizeof kDescription);
    memcpy(identification + ORMIX_IDENTIFICATION_VERSION_OFFSET, "0100",
           ORMIX_IDENTIFICATION_VERSION_SIZE); /* version 01.00 */
    return 0;
}

uint16_t ProInit(uint16_t protocol, const char *iniPath, uint32_t reserved) {
    /* Your reader: your settings are read here, once; iniPath is valid only
     * during the call, so keep what you read, not the pointer. */
    char section[32];
    (void)reserved; /* always 0 */
    snprintf(section, sizeof section, "Template%u", (unsigned)protocol);
    OrmixIniReadString(section, "Device", "", g_device, sizeof g_device, iniPath);
    g_timeoutMs = OrmixIniReadInt(section, "TimeoutMs", 1000, iniPath);
    if (g_timeoutMs < 1) return TEMPLATE_RC_BAD_SETTING;
    g_protocol = protocol;
    return 0; /* anything else: the protocol stays unusable, no ProTermin */
}

uint16_t ProConnect(uint8_t channelType, uint8_t port, const uint8_t *characteristics) {
    /* Your reader: open the link to channel (channelType, port); the 30
     * bytes are the channel's Caracteristiques (zero-filled, not
     * terminated when all 30 are used). */
    (void)channelType;
    (void)port;
    (void)characteristics;
    return 0; /* anything else becomes RC_CONNECT_FAILED */
}

uint16_t ProSetExclusivity(uint8_t channelType, uint8_t port, uint8_t pad) {
    (void)channelType;
    (void)port;
    (void)pad;
    return 0;
}

uint16_t ProExchange(uint8_t channelType, uint8_t port, uint8_t pad, uint16_t exchangeParameter,
                     const void *command, uint32_t commandLength, void *answer,
                     uint32_t *answerLength) {
    uint32_t capacity = *answerLength;
    (void)channelType;
    (void)port;
    (void)pad;
    (void)exchangeParameter;
    /* Your reader: send the command, receive the answer. Write at most
     * `capacity` bytes, and set *answerLength on every return: the caller
     * sees what is left there, also when the exchange fails. */
    if (commandLength > capacity) {
        *answerLength = 0;
        return TEMPLATE_RC_ANSWER_TOO_LONG;
    }
    if (commandLength > 0) memcpy(answer, command, commandLength);
    *answerLength = commandLength;
    return 0;
}

uint16_t ProReleaseExclusivity(uint8_t channelType, uint8_t port, uint8_t pad) {
    (void)channelType;
    (void)port;
    (void)pad;
    return 0;
}

uint16_t ProDisconnect(uint8_t channelType, uint8_t port) {
    /* Your reader: close the link ProConnect opened. */
    (void)channelType;
    (void)port;
    return 0;
}

void ProTermin(void) {
    /* Your reader: release what ProInit took. Nothing else comes after. */
    g_protocol = 0;
    g_device[0] = '\0';
}

uint16_t ProGetStatus(void) {
    /* Never called; it must be exported all the same. */
    return 0;
}
