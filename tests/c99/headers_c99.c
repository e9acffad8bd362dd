/* The public headers as a C99 program sees them: this file is compiled with
 * -std=c99 -pedantic and every warning an error, and uses a piece of each
 * header so that an inline function that is not C99 fails the build. */
#include "ormix.h"
#include "ormix_protocol.h"
#include "ormix_protocol_ini.h"

int OrmixHeadersCompileAsC99(const uint8_t *record);

static int CountKey(void *context, const char *key, const char *value) {
    (void)key;
    *(int *)context += value != 0;
    return 0;
}

int OrmixHeadersCompileAsC99(const uint8_t *record) {
    const char *name = OrmixCodeName(RC_BAD_LENGTH);
    char setting[8];
    int keys = 0;
    keys += OrmixIniReadSection("S", CountKey, &keys, "x.ini");
    keys += (int)OrmixIniReadString("S", "K", "", setting, sizeof setting, "x.ini");
    return keys + OrmixIniReadInt("S", "N", 0, "x.ini") + (name != 0) + OrmixSessionNumber(record) +
           (int)OrmixRecordU64(record, 0) + (OrmixNameText(record)[0] != '\0') +
           OrmixChannelCharacteristicsLength(record);
}
