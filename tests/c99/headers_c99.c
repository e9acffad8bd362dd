/* The public headers as a C99 program sees them: this file is compiled with
 * -std=c99 -pedantic and every warning an error, and uses a piece of each
 * header so that an inline function that is not C99 fails the build. */
#include "ormix.h"
#include "ormix_protocol.h"

int OrmixHeadersCompileAsC99(const uint8_t *record);

int OrmixHeadersCompileAsC99(const uint8_t *record) {
    const char *name = OrmixCodeName(RC_BAD_LENGTH);
    return (name != 0) + OrmixSessionNumber(record) + (int)OrmixRecordU64(record, 0) +
           (OrmixNameText(record)[0] != '\0') + OrmixChannelCharacteristicsLength(record);
}
