// ormix check run in this process, its output and exit status kept.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "commands.h"

namespace ormix_test {

struct CheckRun {
    int exit;
    std::string out, err;
    std::vector<std::string> ErrLines() const {
        std::vector<std::string> lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

inline CheckRun Check(const std::vector<std::string> &args = {}) {
    std::ostringstream out, err;
    int exit = ormix_tool::RunCheck(args, out, err);
    return CheckRun{exit, out.str(), err.str()};
}

}  // namespace ormix_test
