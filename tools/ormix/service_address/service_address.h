// Where the installation's service is, as the library in an application
// finds it: ORMIX_SERVICE when it is set (the empty text: none), else
// [SERVICE] Address= of the installation file. Shared by check and status.
#pragma once

#include <string>

namespace ormix_tool {

struct ServiceAddress {
    std::string address;  // empty: none, the library runs in-process
    bool fromVariable = false;
};

ServiceAddress FindServiceAddress(const std::string &iniPath);

}  // namespace ormix_tool
