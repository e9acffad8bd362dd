/*
 * Passes the arguments after the program name to RunTool and turns an escaping std::exception into
 * kExitFailure.
 */
#include <exception>
#include <iostream>

#include "commands.h"

int main(int argc, char **argv) {
    ormix_tool::Arguments args(argv + 1, argv + argc);
    try {
        return ormix_tool::RunTool(args, std::cout, std::cerr);
    } catch (const std::exception &error) {
        std::cerr << "ormix: " << error.what() << "\n";
        return ormix_tool::kExitFailure;
    }
}
