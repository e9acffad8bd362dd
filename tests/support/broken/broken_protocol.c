/* Protocol libraries that break the contract on purpose, one fault per
 * build (BROKEN_FAULT names it), for the tests of the ormix tool. Apart from
 * its fault, each behaves as a well-behaved library: every call succeeds and
 * an exchange echoes its command, cut at the answer capacity. */
#include <stdint.h>
#include <string.h>

#define FAULT_MISSING_EXPORT 1    /* no ProDisconnect */
#define FAULT_BAD_VERSION 2       /* version text "3.0a" */
#define FAULT_IDENTIFY_OVERFLOW 3 /* writes the byte after the 112-byte record */
#define FAULT_ANSWER_OVERFLOW 4   /* writes one byte past the answer capacity */
#define FAULT_ANSWER_LENGTH 5     /* reports one byte more than the capacity */
#define FAULT_EXCHANGE_CRASH 6    /* writes through a null pointer in ProExchange */
#define FAULT_EXCHANGE_HANG 7     /* never returns from ProExchange */
#define FAULT_UNRESOLVED 8        /* needs a function no library provides */
#define FAULT_CHATTY 9            /* prints to standard output at every turn */
#define FAULT_ANSWER_PAST_SMALL \
    10                          /* writes its whole 8-byte answer into any area but an empty one */
#define FAULT_LENGTH_UNSET 11   /* fails a too small area without setting the answer length */
#define FAULT_CRASH_AND_HANG 12 /* crashes on a 1000-byte command, never returns from ProTermin */

#ifndef BROKEN_FAULT
#error BROKEN_FAULT names the fault of this build
#endif
#ifndef BROKEN_EXPORT
#define BROKEN_EXPORT
#endif

#if BROKEN_FAULT == FAULT_UNRESOLVED
/* Defined nowhere: the loader cannot bind it. */
extern int ormix_broken_missing_function(void);
#endif

#if BROKEN_FAULT == FAULT_CHATTY
#include <stdio.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

/* Past the C streams, straight to the standard output descriptor or handle. */
static void Raw(const char *text) {
#ifdef _WIN32
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)strlen(text), &written, NULL);
#else
    ssize_t written = write(1, text, strlen(text));
    (void)written;
#endif
}

/* Text flushed at once, text written past the C streams, and text left in
 * the stream's buffer (no line end, no flush) for whoever flushes it. */
#define CHATTER(what)                               \
    do {                                            \
        printf("chatty %s {\"not\": json\n", what); \
        fflush(stdout);                             \
        Raw("chatty raw " what "\n");               \
        printf("chatty buffered %s ", what);        \
    } while (0)

__attribute__((constructor)) static void Loaded(void) {
    CHATTER("loaded");
}
__attribute__((destructor)) static void Unloaded(void) {
    CHATTER("unloaded");
}
#else
#define CHATTER(what) \
    do {              \
    } while (0)
#endif

BROKEN_EXPORT uint16_t ProInit(uint16_t protocol, const char *iniPath, uint32_t reserved) {
    (void)protocol;
    (void)iniPath;
    (void)reserved;
    CHATTER("ProInit");
#if BROKEN_FAULT == FAULT_UNRESOLVED
    return (uint16_t)ormix_broken_missing_function();
#else
    return 0;
#endif
}

BROKEN_EXPORT void ProTermin(void) {
    CHATTER("ProTermin");
#if BROKEN_FAULT == FAULT_CRASH_AND_HANG
    {
        volatile int forever = 1;
        while (forever) {
        }
    }
#endif
}

BROKEN_EXPORT uint16_t ProGetStatus(void) {
    return 0;
}

BROKEN_EXPORT uint16_t ProIdentify(uint8_t *identification) {
    CHATTER("ProIdentify");
#if BROKEN_FAULT == FAULT_BAD_VERSION
    memcpy(identification + 102, "3.0a", 4);
#elif BROKEN_FAULT == FAULT_IDENTIFY_OVERFLOW
    memset(identification, 0, 113);
    memcpy(identification + 102, "0300", 4);
#else
    memcpy(identification + 102, "0300", 4);
#endif
    return 0;
}

BROKEN_EXPORT uint16_t ProExchange(uint8_t channelType, uint8_t port, uint8_t pad,
                                   uint16_t exchangeParameter, const void *command,
                                   uint32_t commandLength, void *answer, uint32_t *answerLength) {
    uint32_t capacity = *answerLength;
    uint32_t n = commandLength < capacity ? commandLength : capacity;
    (void)channelType;
    (void)port;
    (void)pad;
    (void)exchangeParameter;
#if BROKEN_FAULT == FAULT_EXCHANGE_CRASH
    {
        volatile uint8_t *nowhere = (volatile uint8_t *)0;
        *nowhere = 1;
    }
#elif BROKEN_FAULT == FAULT_EXCHANGE_HANG
    {
        volatile int forever = 1;
        while (forever) {
        }
    }
#elif BROKEN_FAULT == FAULT_CRASH_AND_HANG
    if (commandLength == 1000) {
        volatile uint8_t *nowhere = (volatile uint8_t *)0;
        *nowhere = 1;
    }
#elif BROKEN_FAULT == FAULT_ANSWER_PAST_SMALL
    if (capacity == 0) return 0x7E30;
    memcpy(answer, "\x90\x00ANSWER", 8);
    *answerLength = 8;
    return 0;
#elif BROKEN_FAULT == FAULT_LENGTH_UNSET
    if (capacity < commandLength) return 0x7E20;
#endif
    if (n > 0) memcpy(answer, command, n);
#if BROKEN_FAULT == FAULT_ANSWER_OVERFLOW
    memset((uint8_t *)answer + n, 0, capacity - n + 1);
#endif
    *answerLength = n;
#if BROKEN_FAULT == FAULT_ANSWER_LENGTH
    *answerLength = capacity + 1;
#endif
    return 0;
}

BROKEN_EXPORT uint16_t ProSetExclusivity(uint8_t channelType, uint8_t port, uint8_t pad) {
    (void)channelType;
    (void)port;
    (void)pad;
    return 0;
}

BROKEN_EXPORT uint16_t ProReleaseExclusivity(uint8_t channelType, uint8_t port, uint8_t pad) {
    (void)channelType;
    (void)port;
    (void)pad;
    return 0;
}

BROKEN_EXPORT uint16_t ProConnect(uint8_t channelType, uint8_t port,
                                  const uint8_t *characteristics) {
    (void)channelType;
    (void)port;
    (void)characteristics;
    return 0;
}

#if BROKEN_FAULT != FAULT_MISSING_EXPORT
BROKEN_EXPORT uint16_t ProDisconnect(uint8_t channelType, uint8_t port) {
    (void)channelType;
    (void)port;
    return 0;
}
#endif
