#include "built_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "file_bytes.h"
#include "installation.h"
#include "temp_dir.h"

namespace ormix_test {

namespace fs = std::filesystem;

namespace {

std::string WithoutCarriageReturns(std::string text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') out += c;
    }
    return out;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace

std::vector<std::string> ProgramRun::ErrLines() const {
    return Lines(err);
}
std::vector<std::string> ProgramRun::OutLines() const {
    return Lines(out);
}

ProgramRun RunBuiltProgram(const std::string &name, const std::vector<std::string> &args) {
    fs::path program = Installation::BuildDirectory() / (name + ".exe");
    if (!FileExists(program)) program = Installation::BuildDirectory() / name;
    TempDir capture;
    fs::path outPath = capture.Child("out");
    fs::path errPath = capture.Child("err");

    // One command line that both the POSIX shell and the Windows command
    // interpreter read the same way: the program first and unquoted (the
    // Windows interpreter strips the outer quotes of a line that starts with
    // one), every argument and file in double quotes.
    std::string command = program.string();
    EXPECT_EQ(command.find(' '), std::string::npos) << "the build directory has a blank in it";
    for (const std::string &arg : args) {
        EXPECT_EQ(arg.find('"'), std::string::npos) << arg;
        command += " \"" + arg + "\"";
    }
    command += " > \"" + outPath.string() + "\" 2> \"" + errPath.string() + "\"";

    int status = std::system(command.c_str());
    ProgramRun run;
    // POSIX hands back a wait status with the exit code in bits 8 to 15 and
    // a signal number below; Windows hands back the exit code itself. Exit
    // codes below 256 and no signal read the same on both through this.
    run.exitCode = status >= 256 && (status & 0xFF) == 0 ? status >> 8 : status;
    run.out = WithoutCarriageReturns(ReadWholeFile(outPath));
    run.err = WithoutCarriageReturns(ReadWholeFile(errPath));
    return run;
}

}  // namespace ormix_test
