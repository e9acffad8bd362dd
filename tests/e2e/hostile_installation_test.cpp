// Installations made to attack the manager: protocol library names that lead
// out of the library directory, FIFOs, directories and devices where files
// belong, configuration files of gigabytes, a link planted as the trace file.
// Each must give its documented code at once, load no code from elsewhere
// and write nothing through a link.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "built_program.h"
#include "file_bytes.h"
#include "installation.h"
#include "lifecycle_e2e_fixture.h"
#include "ormix.h"
#include "ormix_library.h"
#include "platform/platform.h"
#include "test_platform.h"

namespace ormix_test {
namespace {

namespace fs = std::filesystem;

bool OnPosix() {
    return platform::PathSeparator() == '/';
}

std::string MarkerLibraryFileName() {
    return std::string("loadmarker") + (OnPosix() ? ".so" : ".dll");
}

// Copies the marker library to `where` (directories made as needed).
bool PlantMarkerLibrary(const fs::path &where) {
    std::error_code error;
    fs::create_directories(where.parent_path(), error);
    fs::copy_file(Installation::BuildDirectory() / MarkerLibraryFileName(), where,
                  fs::copy_options::overwrite_existing, error);
    return !error;
}

// Runs `call` on a thread of its own. A call that has not returned within
// `seconds` hangs the library: the test process ends at once as a failure
// (the blocked thread could not be ended otherwise).
void MustReturnWithin(int seconds, const char *what, std::function<void()> call) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([call, done] {
        call();
        done->set_value();
    }).detach();
    if (finished.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return within %d s\n", what, seconds);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

// One channel (Index 3: port 3) of protocol 7 served by `nomLib`.
std::string IniWithNomLib(const std::string &nomLib) {
    return "[CONFIG]\nPropagErrABMAT=0\nNbCanaux=1\n"
           "[Protocole7]\nNomLib=" +
           nomLib +
           "\n"
           "[Canal1]\nTcanal=1\nIndex=3\nProtocole=7\nNbPAD=1\n"
           "[Canal1.PAD1]\nPAD=0\nNbLAD=1\n"
           "[Canal1.PAD1.LAD1]\nLAD=0\nNomLAD=LECT1\n";
}

class HostileTest : public ::testing::Test {
   protected:
    void SetUp() override {
        platform::SetEnvironmentValue("ORMIX_LOAD_MARKER", MarkerPath().string().c_str());
    }
    fs::path MarkerPath() const { return installation_.Root().Child("marker"); }
    bool Marked() const { return FileExists(MarkerPath()); }
    // Loads the manager and initialises it for port 3, where a library that
    // cannot be loaded is fatal.
    uint16_t InitialiseForPort3() {
        uint16_t code = 0xFFFF;
        MustReturnWithin(10, "loading and initialising", [this, &code] {
            if (!ormix_.Load()) return;
            uint16_t propagErr = 0;
            code = ormix_.InitOrmix(1, 3, &propagErr);
        });
        return code;
    }

    Installation installation_;
    OrmixLibrary ormix_;
};

// ------------------------------------------------------------ NomLib

struct NomLibCase {
    const char *name;
    // Plants the marker library where the value would lead and returns the
    // value. `library` is the library directory, `outside` a directory
    // beside the installation.
    std::function<std::string(const fs::path &library, const fs::path &outside)> plant;
    // What `ormix check` names as the cause.
    const char *cause;
};

class NomLibTest : public HostileTest, public ::testing::WithParamInterface<NomLibCase> {};

TEST_P(NomLibTest, NamesThatMayLeaveTheLibraryDirectoryAreRefusedBeforeAnythingIsOpened) {
    fs::path library = installation_.LibraryDirectory();
    fs::path outside = installation_.Root().Child("elsewhere");
    std::string value = GetParam().plant(library, outside);
    ASSERT_TRUE(installation_.WriteIni(IniWithNomLib(value)));
    EXPECT_EQ(InitialiseForPort3(), RC_NO_LIBRARY) << value;
    EXPECT_FALSE(Marked()) << "a library was loaded from " << value;
    ormix_.Unload();

    // The tool loads nothing either, and says why.
    ProgramRun run = RunBuiltProgram("ormix", {"check"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(
        run.err.find(std::string("names no file of the library directory (") + GetParam().cause),
        std::string::npos)
        << run.err;
    EXPECT_FALSE(Marked()) << "ormix check loaded a library from " << value;
}

std::string Planted(const fs::path &where, const std::string &value) {
    EXPECT_TRUE(PlantMarkerLibrary(where)) << where;
    return value;
}

// Planted where the system can have such a file (not on Windows, for a
// stream or a device name).
std::string PlantedWherePossible(const fs::path &where, const std::string &value) {
    std::error_code error;
    fs::create_directories(where.parent_path(), error);
    fs::copy_file(Installation::BuildDirectory() / MarkerLibraryFileName(), where, error);
    return value;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, NomLibTest,
    ::testing::Values(
        NomLibCase{"ParentsWithSlashes",
                   [](const fs::path &, const fs::path &outside) {
                       return Planted(outside / MarkerLibraryFileName(),
                                      "../../../elsewhere/" + MarkerLibraryFileName());
                   },
                   "it has a '..' component"},
        // A separator on every target: on POSIX too it leads out.
        NomLibCase{"ParentsWithBackslashes",
                   [](const fs::path &, const fs::path &outside) {
                       return Planted(outside / MarkerLibraryFileName(),
                                      "..\\..\\..\\elsewhere\\" + MarkerLibraryFileName());
                   },
                   "it has a '..' component"},
        NomLibCase{"ParentBelowASubdirectory",
                   [](const fs::path &library, const fs::path &) {
                       return Planted(library.parent_path() / MarkerLibraryFileName(),
                                      "sub/../../" + MarkerLibraryFileName());
                   },
                   "it has a '..' component"},
        NomLibCase{"AbsolutePath",
                   [](const fs::path &, const fs::path &outside) {
                       fs::path where = outside / MarkerLibraryFileName();
                       return Planted(where, fs::absolute(where).make_preferred().string());
                   },
                   OnPosix() ? "it is an absolute path" : "it holds ':'"},
        NomLibCase{"RootedPath",
                   [](const fs::path &, const fs::path &outside) {
                       fs::path where = outside / MarkerLibraryFileName();
                       std::string text = fs::absolute(where).string();
                       // Without its drive on Windows: rooted in the current drive.
                       size_t root = text.find_first_of("/\\");
                       return Planted(where, text.substr(root));
                   },
                   "it is an absolute path"},
        NomLibCase{"Colon",
                   [](const fs::path &library, const fs::path &) {
                       // A stream of a file on Windows.
                       std::string value = "x:" + MarkerLibraryFileName();
                       return PlantedWherePossible(library / value, value);
                   },
                   "it holds ':'"},
        NomLibCase{"EmptyComponent",
                   [](const fs::path &library, const fs::path &) {
                       return Planted(library / "sub" / MarkerLibraryFileName(),
                                      "sub//" + MarkerLibraryFileName());
                   },
                   "it has an empty component"},
        NomLibCase{"DeviceName",
                   [](const fs::path &library, const fs::path &) {
                       return PlantedWherePossible(library / "sub" / "Nul.so", "sub/Nul.so");
                   },
                   "it names a device"},
        NomLibCase{"Parent", [](const fs::path &, const fs::path &) { return std::string(".."); },
                   "it has a '..' component"}),
    [](const ::testing::TestParamInfo<NomLibCase> &info) { return std::string(info.param.name); });

// A plain name, and a relative path below the library directory with either
// separator, load (on POSIX a backslash is a separator too, as a slash);
// `ormix check` loads the same file.
TEST_F(HostileTest, NamesInTheLibraryDirectoryAndBelowItLoad) {
    const std::string file = MarkerLibraryFileName();
    const char separator = platform::PathSeparator();
    const struct {
        std::string value;
        std::string planted;  // below the library directory
    } cases[] = {
        {file, file},
        {"sub/" + file, std::string("sub") + separator + file},
        {"sub\\" + file, std::string("sub") + separator + file},
        {"a/b\\./" + file, std::string("a") + separator + "b" + separator + "." + separator + file},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        std::error_code error;
        fs::remove_all(installation_.LibraryDirectory(), error);
        fs::remove(MarkerPath(), error);
        ASSERT_TRUE(PlantMarkerLibrary(installation_.LibraryDirectory() / c.planted));
        ASSERT_TRUE(installation_.WriteIni(IniWithNomLib(c.value)));
        // Loaded, then refused for its missing entry points.
        EXPECT_EQ(InitialiseForPort3(), RC_MISSING_ENTRY_POINT);
        EXPECT_TRUE(Marked());
        ormix_.Unload();
        ProgramRun run = RunBuiltProgram("ormix", {"check"});
        std::string loaded =
            "loaded from " + installation_.LibraryDirectoryText() + c.planted + ", ";
        EXPECT_NE((run.out + run.err).find(loaded), std::string::npos) << run.out << run.err;
    }
}

// ------------------------------------------------------------ special files

enum class Special { kFifo, kDirectory, kDevice };
enum class Place { kIni, kFallbackIni, kLibrary };

struct SpecialCase {
    const char *name;
    Special special;
    Place place;
};

// Makes the special file; false where the system cannot have it.
bool MakeSpecial(Special special, const fs::path &where) {
    std::error_code error;
    fs::create_directories(where.parent_path(), error);
    switch (special) {
        case Special::kFifo: return platform::MakeFifo(where.string().c_str());
        case Special::kDirectory: return fs::create_directory(where, error);
        case Special::kDevice:
            // Reads of it never end. Windows has devices only under their
            // reserved names (see DeviceNameAsLibrary).
            if (!OnPosix()) return false;
            fs::create_symlink("/dev/zero", where, error);
            return !error;
    }
    return false;
}

class SpecialFileTest : public HostileTest, public ::testing::WithParamInterface<SpecialCase> {};

TEST_P(SpecialFileTest, GivesItsCodeAtOnceAndNothingWaits) {
    const SpecialCase &c = GetParam();
    fs::path where = c.place == Place::kIni           ? installation_.IniPath()
                     : c.place == Place::kFallbackIni ? installation_.FallbackIniPath()
                                                      : installation_.LibraryDirectory() / "s.so";
    if (!MakeSpecial(c.special, where)) GTEST_SKIP() << "no such file can be made here";
    if (c.place == Place::kLibrary) {
        ASSERT_TRUE(installation_.WriteIni(IniWithNomLib("s.so")));
        EXPECT_EQ(InitialiseForPort3(), RC_NO_LIBRARY);
        return;
    }
    // The configuration file: neither the load-time test nor the first
    // call opens it (the other location does not exist).
    uint16_t code = 0;
    MustReturnWithin(10, "loading and the first call", [this, &code] {
        if (!ormix_.Load()) return;
        uint16_t held = 0;
        code = ormix_.FermerSession(1, &held);
    });
    EXPECT_EQ(code, RC_NO_CONFIG_FILE);
    ProgramRun run;
    MustReturnWithin(20, "ormix check", [&run, &where] {
        run = RunBuiltProgram("ormix", {"check", where.string()});
    });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(", not a file"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Files, SpecialFileTest,
    ::testing::Values(SpecialCase{"FifoAsIni", Special::kFifo, Place::kIni},
                      SpecialCase{"DirectoryAsIni", Special::kDirectory, Place::kIni},
                      SpecialCase{"DeviceAsIni", Special::kDevice, Place::kIni},
                      SpecialCase{"FifoAsFallbackIni", Special::kFifo, Place::kFallbackIni},
                      SpecialCase{"DirectoryAsFallbackIni", Special::kDirectory,
                                  Place::kFallbackIni},
                      SpecialCase{"DeviceAsFallbackIni", Special::kDevice, Place::kFallbackIni},
                      SpecialCase{"FifoAsLibrary", Special::kFifo, Place::kLibrary},
                      SpecialCase{"DirectoryAsLibrary", Special::kDirectory, Place::kLibrary},
                      SpecialCase{"DeviceAsLibrary", Special::kDevice, Place::kLibrary}),
    [](const ::testing::TestParamInfo<SpecialCase> &info) { return std::string(info.param.name); });

TEST_F(HostileTest, DeviceNameAsLibrary) {
    // NUL, CON, COM1 name devices in every directory on Windows; elsewhere
    // they are plain names of missing files.
    ASSERT_TRUE(installation_.WriteIni(IniWithNomLib("NUL")));
    EXPECT_EQ(InitialiseForPort3(), RC_NO_LIBRARY);
}

TEST_F(HostileTest, AFifoAsThePrimaryIniLeavesTheFallbackInUse) {
    if (!platform::MakeFifo(installation_.IniPathText().c_str())) GTEST_SKIP() << "no FIFOs here";
    ASSERT_TRUE(WriteWholeFile(installation_.FallbackIniPath(), "[CONFIG]\nPropagErrABMAT=0\n"));
    uint16_t code = 0;
    MustReturnWithin(10, "loading and the first call", [this, &code] {
        if (!ormix_.Load()) return;
        uint16_t held = 0;
        code = ormix_.FermerSession(1, &held);
    });
    EXPECT_EQ(code, RC_BAD_CONFIG) << "the fallback file was read: it has no NbCanaux";
}

// ------------------------------------------------------------ size

TEST_F(HostileTest, ConfigurationFilesAboveTheLimitCannotBeOpened) {
    std::string ini = IniWithNomLib("missing.so");
    const uint64_t limit = platform::kIniFileSizeLimit;
    // Exactly at the limit (comment lines fill it up) the file is read.
    std::string filler;
    while (ini.size() + filler.size() + 1000 <= limit) filler += ";" + std::string(998, 'c') + "\n";
    filler += ";" + std::string(limit - ini.size() - filler.size() - 2, 'c') + "\n";
    ASSERT_TRUE(installation_.WriteIni(ini + filler));
    ASSERT_EQ(fs::file_size(installation_.IniPath()), limit);
    // One load for every size (the load sees the file at the limit); each
    // InitOrmix opens it again. The file at the limit comes last: once its
    // channels are in the tree, no later run gets that far.
    MustReturnWithin(10, "loading", [this] { ASSERT_TRUE(ormix_.Load()) << ormix_.Error(); });
    for (uint64_t size : {limit + 1, uint64_t{2} << 30, limit}) {
        SCOPED_TRACE(size);
        fs::resize_file(installation_.IniPath(), size);  // sparse beyond the text
        uint16_t code = 0xFFFF;
        MustReturnWithin(10, "InitOrmix",
                         [this, &code] { code = ormix_.InitOrmix(1, 3, nullptr); });
        EXPECT_EQ(code, size > limit ? RC_NO_CONFIG_FILE : RC_NO_LIBRARY);
    }
    fs::resize_file(installation_.IniPath(), limit + 1);
    ProgramRun run = RunBuiltProgram("ormix", {"check", installation_.IniPathText()});
    EXPECT_NE(run.err.find("bytes, more than the 4194304 a configuration file may have"),
              std::string::npos)
        << run.err;
}

// ------------------------------------------------------------ trace file

class TraceLinkTest : public LifecycleTest {};

// The link leads to a file of someone else's, or to a name where a file
// would be created.
class PlantedLinkTest : public TraceLinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PlantedLinkTest, IsReplacedNeverFollowed) {
    fs::path work = WorkDirectory();
    fs::path trace = work / "ormix.trc";
    fs::path victim = installation_.Root().Child("victim");
    fs::path target = GetParam() ? victim : installation_.Root().Child("absent");
    ASSERT_TRUE(WriteWholeFile(victim, "precious"));
    std::error_code error;
    fs::create_symlink(target, trace, error);
    if (error) GTEST_SKIP() << "links cannot be made here: " << error.message();
    Start("", DirExeLine() + "[TRACE]\nFreqEnreg=1\n");
    uint16_t held = 0;
    EXPECT_EQ(ormix_.FermerSession(1, &held), RC_NO_SUCH_NUMBER);  // initialises: a dump
    EXPECT_FALSE(fs::is_symlink(trace)) << "the dump replaced the link";
    EXPECT_EQ(ReadWholeFile(trace).size(), 91u + 45u + 55u + 12u);
    EXPECT_EQ(ReadWholeFile(victim), "precious");
    EXPECT_EQ(FileExists(target), GetParam()) << "the dump went through the link";
    // Nothing else is left beside the trace file.
    size_t names = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(work)) {
        (void)entry;
        ++names;
    }
    EXPECT_EQ(names, 1u);
    ormix_.Unload();  // a clean teardown removes the trace file
    EXPECT_FALSE(FileExists(trace));
    EXPECT_EQ(ReadWholeFile(victim), "precious");
}

INSTANTIATE_TEST_SUITE_P(Targets, PlantedLinkTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "ExistingFile" : "MissingFile");
                         });

TEST_F(TraceLinkTest, TheUnloadRemovesALinkNotItsTarget) {
    fs::path trace = WorkDirectory() / "ormix.trc";
    fs::path victim = installation_.Root().Child("victim");
    ASSERT_TRUE(WriteWholeFile(victim, "precious"));
    Start("", DirExeLine() + "[TRACE]\nFreqEnreg=60\n");
    uint16_t held = 0;
    EXPECT_EQ(ormix_.FermerSession(1, &held), RC_NO_SUCH_NUMBER);
    // The link comes after the dump, before the unload deletes the file.
    std::error_code error;
    fs::remove(trace, error);
    fs::create_symlink(victim, trace, error);
    if (error) GTEST_SKIP() << "links cannot be made here: " << error.message();
    ormix_.Unload();
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(trace)));
    EXPECT_EQ(ReadWholeFile(victim), "precious");
}

TEST_F(TraceLinkTest, DumpsGoOnWhileAReaderHoldsTheFileOpen) {
    // A plain stream shares reading and writing but not deletion: on
    // Windows the move over the name is refused then, and the dump is
    // written into the file instead.
    fs::path trace = WorkDirectory() / "ormix.trc";
    Start("", DirExeLine() + "[TRACE]\nFreqEnreg=1\n");
    uint16_t held = 0;
    EXPECT_EQ(ormix_.FermerSession(1, &held), RC_NO_SUCH_NUMBER);
    const size_t configBytes = 91 + 45 + 55 + 12;
    ASSERT_EQ(ReadWholeFile(trace).size(), configBytes);
    std::ifstream reader(trace, std::ios::binary);
    ASSERT_TRUE(reader.good());
    uint16_t session = 0;
    uint8_t lad = 0;
    ASSERT_EQ(ormix_.OuvrirSession("APP", "LECT1", &session, &lad), RC_OK);
    std::string bytes;
    for (int waited = 0; waited < 6000 && bytes.size() != configBytes + 61 + 69; waited += 50) {
        platform::DispatchThreadMessages(50);
        bytes = ReadWholeFile(trace);
    }
    EXPECT_EQ(bytes.size(), configBytes + 61 + 69) << "no dump while the file was held open";
    EXPECT_EQ(bytes[0], '$');
    size_t names = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(WorkDirectory())) {
        (void)entry;
        ++names;
    }
    EXPECT_EQ(names, 1u) << "a temporary file was left behind";
}

}  // namespace
}  // namespace ormix_test
