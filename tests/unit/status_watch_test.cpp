// ormix status --watch: the report again every period for as long as it is
// wanted, redrawn in place on a terminal, printed again elsewhere, and a
// service that goes away told on every round without ending the watch.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "commands.h"
#include "installation.h"
#include "protocol_ini.h"
#include "service_process.h"
#include "sim_log.h"

namespace ormix_test {
namespace {

size_t Occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(StatusWatch, RedrawsInPlaceOnATerminalAndRepeatsElsewhere) {
    Installation installation;
    ASSERT_TRUE(installation.InstallBuiltFile(SimLibraryFileName()));
    ASSERT_TRUE(
        installation.WriteIni(ProtocolIni({{2, "3", 7, "GATE"}}, {{7, SimLibraryFileName()}}, "")));
    ServiceProcess service;
    ASSERT_TRUE(service.Start(ServiceProcess::NewAddress())) << service.Error();

    struct Case {
        bool redraw;
        bool json;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        ormix_tool::StatusOptions options;
        options.watch = true;
        options.redraw = c.redraw;
        options.json = c.json;
        options.address = service.Address();
        options.period = std::chrono::milliseconds(5);
        int rounds = 0;
        options.keepGoing = [&rounds] { return ++rounds < 3; };
        std::ostringstream out, err;
        EXPECT_EQ(ormix_tool::WatchStatus(options, out, err), ormix_tool::kExitOk) << err.str();
        const std::string text = out.str();
        if (c.json) {
            EXPECT_EQ(Occurrences(text, "{\"served\":true"), 3u) << text;
            EXPECT_EQ(Occurrences(text, "\n"), 3u) << "one document per line";
        } else {
            EXPECT_EQ(Occurrences(text, "service at " + service.Address()), 3u) << text;
        }
        // Cursor home and erase below: only on a terminal.
        EXPECT_EQ(Occurrences(text, "\x1b[H"), c.redraw ? 3u : 0u);
        EXPECT_EQ(Occurrences(text, "\x1b[J"), c.redraw ? 3u : 0u);
        if (!c.redraw && !c.json) {
            EXPECT_EQ(Occurrences(text, "\n\nservice at "), 2u);
        }
    }

    // Gone: every round says so, and the watch goes on.
    service.Stop();
    ormix_tool::StatusOptions options;
    options.watch = true;
    options.address = service.Address();
    options.period = std::chrono::milliseconds(5);
    int rounds = 0;
    options.keepGoing = [&rounds] { return ++rounds < 2; };
    std::ostringstream out, err;
    EXPECT_EQ(ormix_tool::WatchStatus(options, out, err), ormix_tool::kExitFailure);
    EXPECT_EQ(Occurrences(err.str(), "no service answers at"), 2u) << err.str();
}

}  // namespace
}  // namespace ormix_test
