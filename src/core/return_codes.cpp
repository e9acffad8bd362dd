#include "core/return_codes.h"

namespace ormix {

namespace {

const ReturnCodeInfo kCodes[] = {
    {RC_OK, "RC_OK", "success"},
    {RC_FAILED, "RC_FAILED",
     "the operation failed: initialisation was run again after it got past the first channel, the "
     "trace timer was refused, an exclusivity was held by no channel, PAD or LAD, or no memory for "
     "a context"},
    {RC_NO_RESOURCE, "RC_NO_RESOURCE",
     "memory cannot be allocated, or no session or exclusivity number is free"},
    {RC_EXCLUSIVITY_CONFLICT, "RC_EXCLUSIVITY_CONFLICT",
     "the session or its resource is held under an exclusivity"},
    {RC_EXCLUSIVITY_MISMATCH, "RC_EXCLUSIVITY_MISMATCH",
     "the session does not hold the exclusivity required, or its application already holds one"},
    {RC_BAD_LENGTH, "RC_BAD_LENGTH",
     "a name is too long, or a buffer is unreadable or too small for the data"},
    {RC_NO_DATA, "RC_NO_DATA", "no context is stored, or no node at the requested position"},
    {RC_CHANNEL_UNAVAILABLE, "RC_CHANNEL_UNAVAILABLE",
     "the channel carrying the named LAD is marked unavailable"},
    {RC_ALREADY_OPEN, "RC_ALREADY_OPEN",
     "the application already has a session on that LAD under one of its names"},
    {RC_NO_SUCH_NUMBER, "RC_NO_SUCH_NUMBER", "no open session or exclusivity has that number"},
    {RC_NO_SUCH_NAME, "RC_NO_SUCH_NAME", "the name is no LAD name or alias of the configuration"},
    {RC_BAD_ARGUMENT, "RC_BAD_ARGUMENT",
     "a required pointer is null, a name is empty, a mode or list is invalid, or a buffer is "
     "unreadable"},
    {RC_NO_CONFIG_FILE, "RC_NO_CONFIG_FILE", "the configuration file cannot be opened for reading"},
    {RC_BAD_COUNT, "RC_BAD_COUNT",
     "NbCanaux, NbPAD, NbLAD or NbAlias is out of range or missing, or no memory to build the "
     "configuration"},
    {RC_NO_PROTOCOL, "RC_NO_PROTOCOL", "a channel section has no Protocole key, or it is 65535"},
    {RC_BAD_PROTOCOL, "RC_BAD_PROTOCOL",
     "a channel's Protocole is above 99, or its protocol number cannot be read"},
    {RC_NO_LIBRARY, "RC_NO_LIBRARY", "the protocol library of the channel cannot be loaded"},
    {RC_BAD_CHANNEL, "RC_BAD_CHANNEL",
     "a channel has Tcanal 0 or an empty Index, its port is outside 1 to 63, or its section "
     "cannot be found again"},
    {RC_NO_CHARACTERISTICS, "RC_NO_CHARACTERISTICS",
     "the characteristics of the channel cannot be read"},
    {RC_NOT_INITIALISED, "RC_NOT_INITIALISED",
     "the protocol library is loaded but its initialisation never succeeded"},
    {RC_CONNECT_FAILED, "RC_CONNECT_FAILED", "the protocol library refused to connect the channel"},
    {RC_BAD_CONFIG, "RC_BAD_CONFIG", "PropagErrABMAT is neither 0 nor 1, or NbCanaux is missing"},
    {RC_BAD_VERSION, "RC_BAD_VERSION",
     "a protocol numbered 100 or more reports a major version other than 03"},
    {RC_BAD_PAD, "RC_BAD_PAD", "a PAD number is missing or outside 0 to 255"},
    {RC_BAD_LAD, "RC_BAD_LAD", "a LAD number is missing or outside 0 to 255"},
    {RC_BAD_NAME, "RC_BAD_NAME", "a LAD name is missing, empty or longer than 8 characters"},
    {RC_MISSING_ENTRY_POINT, "RC_MISSING_ENTRY_POINT",
     "a protocol library lacks one of the nine entry points"},
};

const ReturnCodeInfo *Find(uint16_t code) {
    for (const ReturnCodeInfo &info : kCodes) {
        if (info.code == code) return &info;
    }
    return nullptr;
}

}  // namespace

const ReturnCodeInfo *ReturnCodeTable(uint32_t *count) {
    if (count != nullptr) *count = sizeof(kCodes) / sizeof(kCodes[0]);
    return kCodes;
}

const char *ReturnCodeName(uint16_t code) {
    const ReturnCodeInfo *info = Find(code);
    return info != nullptr ? info->name : nullptr;
}

const char *ReturnCodeMeaning(uint16_t code) {
    const ReturnCodeInfo *info = Find(code);
    return info != nullptr ? info->meaning : nullptr;
}

}  // namespace ormix
