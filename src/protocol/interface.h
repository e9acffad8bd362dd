// The nine entry points a protocol library exports (C linkage). Every one
// except ProTermin reports a 16-bit status, 0 for success.
#pragma once

#include <cstdint>

namespace ormix {

constexpr uint32_t kIdentificationRecordSize = 112;
constexpr uint32_t kIdentificationVersionOffset = 102;  // 4 characters: MMmm

extern "C" {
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
}

}  // namespace ormix
