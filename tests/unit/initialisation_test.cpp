// The initialisation sequence as one table run by one loop: an observer sees
// every step that runs, in the table's order, with its code and the INI
// section and key it read last; a skipped step is left out; the first
// failure ends the run and is latched.
#include "api/initialisation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/library_state.h"
#include "installation.h"
#include "ormix.h"
#include "platform/platform.h"
#include "protocol/adapters.h"
#include "protocol/loading.h"
#include "protocol_ini.h"
#include "sim_log.h"
#include "test_platform.h"
#include "trace/system_log.h"
#include "tree/tree.h"

namespace ormix {
namespace {

// Holds strings of its own, so what was seen can be compared after the run without relying on the
// outcome handed to Record().
struct Seen {
    std::string name;
    uint16_t code;
    std::string lastSection, lastKey;
};

// Passed through the observer as its untyped context; SkipTrace() and Record() cast it back, so
// nothing else may be given as context with them.
struct Watch {
    std::vector<std::string> skipped;
    std::vector<Seen> seen;
};

// Returning true leaves the step out. Its name goes into a separate list, because a skipped step
// does not reach Record().
bool SkipTrace(void *context, const InitialisationStep &step) {
    if (step.step != InitStep::StartTraceTimer) return false;
    static_cast<Watch *>(context)->skipped.push_back(step.name);
    return true;
}

void Record(void *context, const StepOutcome &outcome) {
    static_cast<Watch *>(context)->seen.push_back(
        {outcome.step->name, outcome.code, outcome.lastSection, outcome.lastKey});
}

class InitialisationTest : public ::testing::Test {
   protected:
    void SetUp() override {
        platform::UnsetEnvironmentValue(ormix_test::kSimLogVariable);
        // The simulated library is installed as p7.lib, the name that the INI files of these tests
        // give for protocol 7.
        ASSERT_TRUE(installation_.InstallBuiltFile(ormix_test::SimLibraryFileName(), "p7.lib"));
    }
    // The libraries are unloaded while the gate taken in Run() is still held. The trees and tables
    // are then released so that the next test does not start with this one's configuration.
    void TearDown() override {
        UnloadProtocolLibraries();
        platform::GateRelease();
        FreeConfigTree();
        FreeSessionTree();
        ResetProtocolTables();
    }
    // The INI file must exist before the steps run, and the gate is taken before
    // RunInitialisation() and left held for TearDown() to release. The observer is a local, which
    // is enough because it is needed only during the run.
    uint16_t Run(const std::string &ini, Watch *watch) {
        EXPECT_TRUE(installation_.WriteIni(ini));
        OnProcessAttach();
        platform::GateAcquire();
        InitialisationObserver observer{watch, SkipTrace, Record};
        return RunInitialisation(&observer);
    }
    ormix_test::Installation installation_;
};

TEST_F(InitialisationTest, TheObserverSeesEveryStepOfTheTableInOrder) {
    Watch watch;
    ASSERT_EQ(Run(ormix_test::ProtocolIni({{1, "1", 7, "READER"}}, {{7, "p7.lib"}}), &watch),
              RC_OK);
    uint32_t count = 0;
    const InitialisationStep *steps = InitialisationSteps(&count);
    std::vector<std::string> expected;
    // The expected names are taken from the table itself, so a step added to it is covered without
    // a change here.
    for (uint32_t i = 0; i < count; ++i) {
        if (steps[i].step != InitStep::StartTraceTimer) expected.push_back(steps[i].name);
    }
    std::vector<std::string> names;
    for (const Seen &s : watch.seen) {
        names.push_back(s.name);
        EXPECT_EQ(s.code, RC_OK) << s.name;
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(watch.skipped, std::vector<std::string>{"StartTraceTimer"});
    EXPECT_EQ(InitStatus, RC_OK);
    EXPECT_FALSE(ReinitPending);
}

TEST_F(InitialisationTest, TheFirstFailureEndsTheRunWithWhereItWasRead) {
    Watch watch;
    // DOORBELLS has nine letters, too many for a NomLAD, so reading the channels fails at a known
    // key.
    std::string broken = ormix_test::ProtocolIni({{1, "1", 7, "DOORBELLS"}}, {{7, "p7.lib"}});
    ASSERT_EQ(Run(broken, &watch), RC_BAD_NAME);
    // The failing step is recorded as the third and last: the observer is told of the failure, and
    // no step after it runs.
    ASSERT_EQ(watch.seen.size(), 3u);
    EXPECT_EQ(watch.seen[0].name, "StartCallLog");
    EXPECT_EQ(watch.seen[1].name, "ReadDirExe");
    EXPECT_EQ(watch.seen[2].name, "LoadChannelConfig");
    EXPECT_EQ(watch.seen[2].code, RC_BAD_NAME);
    EXPECT_EQ(watch.seen[2].lastSection, "Canal1.PAD1.LAD1");
    EXPECT_EQ(watch.seen[2].lastKey, "NomLAD");
    EXPECT_EQ(InitStatus, RC_BAD_NAME);
    // The configuration was not loaded: the automatic initialisation is still due.
    EXPECT_TRUE(ReinitPending);
}

// The system-log line: off by default, one line per failed initialisation
// of the library's own with SystemLog=1, naming the code, where it stopped
// and the file, and none for a run that succeeds.
std::vector<std::string> gSystemLines;
void KeepSystemLine(const char *line) {
    gSystemLines.push_back(line);
}

TEST_F(InitialisationTest, AFailureIsSaidInTheSystemsLogOnlyWhenAsked) {
    SetSystemLogHook(KeepSystemLine);
    std::string broken = ormix_test::ProtocolIni({{1, "1", 7, "DOORBELLS"}}, {{7, "p7.lib"}});
    // The gate is held for every run, as the library runs it (and given
    // back at the end by the fixture).
    platform::GateAcquire();
    for (const char *setting : {"", "[TRACE]\nSystemLog=0\n", "[TRACE]\nSystemLog=1\n"}) {
        SCOPED_TRACE(setting);
        gSystemLines.clear();
        ASSERT_TRUE(installation_.WriteIni(broken + setting));
        OnProcessAttach();
        EXPECT_EQ(Initialise(), RC_BAD_NAME);
        FreeConfigTree();
        bool on = std::string(setting).find("SystemLog=1") != std::string::npos;
        ASSERT_EQ(gSystemLines.size(), on ? 1u : 0u);
        if (on) {
            EXPECT_EQ(gSystemLines[0],
                      "ORMIX initialisation failed: 0x8011 RC_BAD_NAME at [Canal1.PAD1.LAD1] "
                      "NomLAD of " +
                          installation_.IniPathText() + " (process " +
                          std::to_string(platform::CurrentProcessNumber()) + ")");
            // No value of the file goes into it.
            EXPECT_EQ(gSystemLines[0].find("DOORBELLS"), std::string::npos);
        }
    }
    SetSystemLogHook(nullptr);
    // A line longer than its buffer is cut, terminated.
    char small[24];
    EXPECT_EQ(FormatSystemLogLine(small, sizeof small, RC_BAD_NAME, "S", "K", "/f", 1), 23u);
    EXPECT_EQ(std::string(small), "ORMIX initialisation fa");
}

}  // namespace
}  // namespace ormix
