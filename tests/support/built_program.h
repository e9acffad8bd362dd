// Runs a program of the build (the ormix tool) as a child process and
// collects what it printed and its exit status. The child inherits this
// process's environment, so an Installation made beforehand is what it sees.
#pragma once

#include <string>
#include <vector>

namespace ormix_test {

struct ProgramRun {
    int exitCode = -1;
    std::string out;  // standard output, line ends as '\n'
    std::string err;  // standard error, the same
    // The lines of `err` (or `out`), without their line ends.
    std::vector<std::string> ErrLines() const;
    std::vector<std::string> OutLines() const;
};

// `name` is the program's name without extension ("ormix"); it is looked for
// next to the running test program. Arguments must not contain double quotes.
ProgramRun RunBuiltProgram(const std::string &name, const std::vector<std::string> &args);

}  // namespace ormix_test
