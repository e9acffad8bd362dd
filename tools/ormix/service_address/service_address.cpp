/*
 * Picks the address from the environment or the INI file; a variable that is set wins even when
 * its value is too long to use, and the file is then not read.
 */
#include "service_address/service_address.h"

#include "platform/platform.h"

namespace ormix_tool {

ServiceAddress FindServiceAddress(const std::string &iniPath) {
    namespace platform = ormix::platform;
    ServiceAddress found;
    // Stays the empty text when the variable is unset and no INI file can be opened.
    char value[260] = {};
    if (platform::EnvironmentIsSet("ORMIX_SERVICE")) {
        found.fromVariable = true;
        // Longer than an address can be: none, as the library takes it.
        if (platform::EnvironmentValue("ORMIX_SERVICE", value, sizeof value) >= sizeof value)
            value[0] = '\0';
    } else if (!iniPath.empty() && platform::IniFileCanBeOpened(iniPath.c_str())) {
        platform::IniReadString("SERVICE", "Address", "", value, sizeof value, iniPath.c_str());
    }
    found.address = value;
    return found;
}

}  // namespace ormix_tool
