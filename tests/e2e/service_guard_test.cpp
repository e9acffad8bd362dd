// ormixd against clients that break the rules: each ends its own connection
// only, and the service goes on serving everyone else. Also the limits on
// clients and sessions, and a peer of another user.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "file_bytes.h"
#include "installation.h"
#include "ormix_library.h"
#include "platform/endpoint.h"
#include "platform/platform.h"
#include "protocol_ini.h"
#include "service_process.h"
#include "sim_log.h"
#include "test_platform.h"
#include "wire/messages.h"

namespace ormix_test {
namespace {

namespace platform = ormix::platform;
namespace wire = ormix::wire;

// The time a message may take, as the service is told in these tests.
constexpr uint32_t kMessageTimeoutMs = 300;

uint64_t Soon(uint32_t milliseconds) {
    return platform::MonotonicMicroseconds() + uint64_t(milliseconds) * 1000;
}

bool Send(intptr_t connection, const void *bytes, size_t length) {
    const platform::Piece piece = {bytes, length};
    return platform::SendPieces(connection, &piece, 1);
}

bool SendFrame(intptr_t connection, wire::Kind kind, const void *body, size_t length) {
    const wire::FrameHeader header = {wire::kFrameMagic, uint16_t(kind), 0, length};
    const platform::Piece pieces[] = {{&header, sizeof header}, {body, length}};
    return platform::SendPieces(connection, pieces, 2);
}

// Says Hello with `token`; the token the Welcome gives, or 0 when refused.
uint64_t Greet(intptr_t connection, uint64_t token, uint16_t *refusal = nullptr) {
    const wire::Hello hello = {wire::kProtocolVersion, 0, token, 1};
    if (!SendFrame(connection, wire::Kind::kHello, &hello, sizeof hello)) return 0;
    wire::FrameHeader header;
    if (platform::ReceiveBy(connection, &header, sizeof header, Soon(10000)) !=
        platform::Transfer::kDone)
        return 0;
    if (header.kind == uint16_t(wire::Kind::kRefused)) {
        wire::Refused refused = {};
        platform::ReceiveBy(connection, &refused, sizeof refused, Soon(10000));
        if (refusal != nullptr) *refusal = refused.reason;
        return 0;
    }
    wire::Welcome welcome = {};
    if (header.kind != uint16_t(wire::Kind::kWelcome) ||
        platform::ReceiveBy(connection, &welcome, sizeof welcome, Soon(10000)) !=
            platform::Transfer::kDone)
        return 0;
    return welcome.token;
}

// Whether the service ends the connection within `milliseconds`: every byte
// it still sends is read, then the stream must end. Read in large pieces:
// a client that never read its answers has a full pipe of them waiting, and
// a byte at a time takes many seconds under Wine.
bool EndedWithin(intptr_t connection, uint32_t milliseconds) {
    const uint64_t deadline = Soon(milliseconds);
    char bytes[16384];
    for (;;) {
        const platform::Transfer got =
            platform::ReceiveBy(connection, bytes, sizeof bytes, deadline);
        if (got == platform::Transfer::kEnded) return true;
        if (got == platform::Transfer::kLate) return false;
    }
}

// A client of the service speaking the wire itself: its control connection
// and one call connection, both introduced.
struct RawClient {
    intptr_t control = platform::kNoConnection;
    intptr_t calls = platform::kNoConnection;
    ~RawClient() {
        platform::CloseConnection(calls);
        platform::CloseConnection(control);
    }
    bool Join(const std::string &address) {
        control = platform::ConnectTo(address.c_str());
        const uint64_t token = control == platform::kNoConnection ? 0 : Greet(control, 0);
        if (token == 0) return false;
        calls = platform::ConnectTo(address.c_str());
        return calls != platform::kNoConnection && Greet(calls, token) == token;
    }
};

// A LireVersion call whose areas the service allows.
std::vector<char> VersionCall() {
    const wire::CallHeader call = {uint16_t(wire::Function::kLireVersion), {0, 0, 0}, 3, {}};
    const wire::AreaHeader areas[3] = {
        {1, {}, 4, 4, 4, 0}, {1, {}, 2, 2, 2, 2}, {1, {}, 64 * 8, 64 * 8, 64 * 8, 0}};
    const uint16_t count = 64;
    const wire::FrameHeader frame = {wire::kFrameMagic, uint16_t(wire::Kind::kCall), 0,
                                     sizeof call + sizeof areas + sizeof count};
    std::vector<char> bytes(sizeof frame + frame.length);
    char *at = bytes.data();
    for (const auto &part : {std::make_pair((const void *)&frame, sizeof frame),
                             std::make_pair((const void *)&call, sizeof call),
                             std::make_pair((const void *)areas, sizeof areas),
                             std::make_pair((const void *)&count, sizeof count)}) {
        std::memcpy(at, part.first, part.second);
        at += part.second;
    }
    return bytes;
}

class ServiceGuardTest : public ::testing::Test {
   protected:
    void SetUp() override { ASSERT_TRUE(installation_.InstallBuiltFile(SimLibraryFileName())); }
    void TearDown() override {
        ormix_.Unload();
        service_.Stop();
    }

    // Starts the service with these [SERVICE] settings (the message time
    // is short here) and loads the library as its client.
    void StartService(const std::string &settings = "") {
        ASSERT_TRUE(installation_.WriteIni(ProtocolIni(
            {{2, "3", 7, "GATE"}}, {{7, SimLibraryFileName()}},
            "[SERVICE]\nMessageTimeout=" + std::to_string(kMessageTimeoutMs) + "\n" + settings)));
        address_ = ServiceProcess::NewAddress();
        platform::SetEnvironmentValue("ORMIX_SERVICE", address_.c_str());
        ASSERT_TRUE(service_.Start(address_)) << service_.Error();
        ASSERT_TRUE(ormix_.Load()) << ormix_.Error();
    }

    // A well-behaved client is served in full: a session opened, a context
    // stored and read back, the session closed.
    void ExpectServed(const char *when) {
        uint16_t session = 0, held = 0;
        uint8_t lad = 0;
        ASSERT_EQ(ormix_.OuvrirSession("GOOD", "GATE", &session, &lad), RC_OK) << when;
        const uint8_t stored[4] = {1, 2, 3, 4};
        uint8_t back[8] = {};
        uint16_t storedLength = sizeof stored, backLength = sizeof back;
        EXPECT_EQ(ormix_.EcritContexte(ORMIX_CONTEXT_SESSION, session, stored, &storedLength),
                  RC_OK)
            << when;
        EXPECT_EQ(ormix_.LitContexte(ORMIX_CONTEXT_SESSION, session, back, &backLength), RC_OK)
            << when;
        EXPECT_EQ(std::memcmp(back, stored, sizeof stored), 0) << when;
        EXPECT_EQ(ormix_.FermerSession(session, &held), RC_OK) << when;
        EXPECT_TRUE(service_.Running()) << when;
    }

    Installation installation_;
    std::string address_;
    ServiceProcess service_;
    OrmixLibrary ormix_;
};

// Each row: what the hostile client does on a fresh connection, and how
// long the service may take to end it.
struct Hostile {
    const char *name;
    // `held` checks that others are served while the client misbehaves.
    std::function<void(const std::string &address, intptr_t connection,
                       const std::function<void()> &held)>
        act;
    uint32_t endsWithinMs;
};

TEST_F(ServiceGuardTest, EveryHostileClientEndsItsOwnConnectionOnly) {
    StartService();
    constexpr uint32_t late = kMessageTimeoutMs * 20;
    const std::vector<Hostile> table = {
        {"garbage",
         [](const std::string &, intptr_t connection, const std::function<void()> &) {
             const char junk[64] = "GET / HTTP/1.0\r\n\r\nnot a frame at all";
             Send(connection, junk, sizeof junk);
         },
         late},
        {"truncated header, then silence",
         [](const std::string &, intptr_t connection, const std::function<void()> &) {
             const wire::FrameHeader frame = {wire::kFrameMagic, uint16_t(wire::Kind::kHello), 0,
                                              sizeof(wire::Hello)};
             Send(connection, &frame, 7);
         },
         late},
        {"nothing at all", [](const std::string &, intptr_t, const std::function<void()> &) {},
         late},
        {"a call frame in place of a Hello",
         [](const std::string &, intptr_t connection, const std::function<void()> &) {
             const std::vector<char> call = VersionCall();
             Send(connection, call.data(), call.size());
         },
         late},
        {"length past the limit",
         [](const std::string &address, intptr_t, const std::function<void()> &) {
             RawClient client;
             if (!client.Join(address)) return;
             const wire::FrameHeader frame = {wire::kFrameMagic, uint16_t(wire::Kind::kCall), 0,
                                              uint64_t(1) << 40};
             Send(client.calls, &frame, sizeof frame);
             // The service must end it without waiting for the terabyte.
             EXPECT_TRUE(EndedWithin(client.calls, kMessageTimeoutMs / 2));
         },
         late},
        {"an area larger than its call allows",
         [](const std::string &address, intptr_t, const std::function<void()> &) {
             RawClient client;
             if (!client.Join(address)) return;
             std::vector<char> call = VersionCall();
             // The version table's area: 65,535 entries of 8 bytes at most.
             wire::AreaHeader table;
             const size_t at = sizeof(wire::FrameHeader) + sizeof(wire::CallHeader) +
                               2 * sizeof(wire::AreaHeader);
             std::memcpy(&table, call.data() + at, sizeof table);
             table.capacity = table.writable = table.readable = 65536u * 8u;
             std::memcpy(call.data() + at, &table, sizeof table);
             Send(client.calls, call.data(), call.size());
             EXPECT_TRUE(EndedWithin(client.calls, kMessageTimeoutMs / 2));
         },
         late},
        {"a valid header, then silence",
         [](const std::string &address, intptr_t, const std::function<void()> &held) {
             RawClient client;
             if (!client.Join(address)) return;
             const std::vector<char> call = VersionCall();
             Send(client.calls, call.data(), sizeof(wire::FrameHeader) + 5);
             held();
             EXPECT_TRUE(EndedWithin(client.calls, late));
         },
         late},
        {"bytes on the control connection",
         [](const std::string &address, intptr_t, const std::function<void()> &) {
             RawClient client;
             if (!client.Join(address)) return;
             const std::vector<char> call = VersionCall();
             Send(client.control, call.data(), call.size());
             EXPECT_TRUE(EndedWithin(client.control, late));
             // The client ended with it: its call connection names nobody.
             EXPECT_TRUE(EndedWithin(client.calls, late));
         },
         late},
        {"a client that never reads its answers",
         [](const std::string &address, intptr_t, const std::function<void()> &held) {
             RawClient client;
             if (!client.Join(address)) return;
             const std::vector<char> call = VersionCall();
             // Calls go out until nothing more is taken: the service is
             // stuck on an answer nobody reads.
             const platform::Piece piece = {call.data(), call.size()};
             size_t sent = 0;
             while (sent < 100000 && platform::SendPiecesBy(client.calls, &piece, 1, Soon(200)) ==
                                         platform::Transfer::kDone)
                 ++sent;
             EXPECT_GT(sent, 1u);
             EXPECT_LT(sent, 100000u) << "the service reads no more once its answers wait";
             held();
             // Past the time an answer may wait, its connection ends.
             std::this_thread::sleep_for(std::chrono::milliseconds(kMessageTimeoutMs * 3));
             EXPECT_TRUE(EndedWithin(client.calls, late));
         },
         late},
    };
    for (const Hostile &row : table) {
        SCOPED_TRACE(row.name);
        intptr_t connection = platform::ConnectTo(address_.c_str());
        ASSERT_NE(connection, platform::kNoConnection);
        row.act(address_, connection, [&] { ExpectServed(row.name); });
        // While the hostile connection is still open, others are served.
        ExpectServed(row.name);
        EXPECT_TRUE(EndedWithin(connection, row.endsWithinMs));
        platform::CloseConnection(connection);
        ExpectServed(row.name);
    }
}

TEST_F(ServiceGuardTest, AFloodOfConnectionsIsShedAndLeavesTheServiceWhole) {
    StartService("MaxConnections=16\n");
    ExpectServed("before the flood");
    std::vector<intptr_t> flood;
    for (int i = 0; i < 64; ++i) {
        intptr_t connection = platform::ConnectTo(address_.c_str());
        if (connection != platform::kNoConnection) flood.push_back(connection);
    }
    // Over the limit a connection is closed at once; the rest send no Hello
    // and are ended when the time a message may take has run out.
    for (intptr_t connection : flood) {
        EXPECT_TRUE(EndedWithin(connection, kMessageTimeoutMs * 20));
        platform::CloseConnection(connection);
    }
    ExpectServed("after the flood");
}

TEST_F(ServiceGuardTest, ClientsAndTheirSessionsAreCounted) {
    StartService("MaxClients=2\nMaxSessionsPerClient=2\n");
    ExpectServed("the library's first calls make it a client");
    // The library is one client; one more is taken, a third is refused.
    RawClient second, third;
    ASSERT_TRUE(second.Join(address_));
    third.control = platform::ConnectTo(address_.c_str());
    uint16_t refusal = 0;
    EXPECT_EQ(Greet(third.control, 0, &refusal), 0u);
    EXPECT_EQ(refusal, uint16_t(wire::Refusal::kBusy));

    uint16_t first = 0, next = 0, over = 0, held = 0;
    uint8_t lad = 0;
    ASSERT_EQ(ormix_.OuvrirSession("A", "GATE", &first, &lad), RC_OK);
    ASSERT_EQ(ormix_.OuvrirSession("B", "GATE", &next, &lad), RC_OK);
    EXPECT_EQ(ormix_.OuvrirSession("C", "GATE", &over, &lad), RC_NO_RESOURCE);
    // Closing one makes room again.
    EXPECT_EQ(ormix_.FermerSession(first, &held), RC_OK);
    EXPECT_EQ(ormix_.OuvrirSession("C", "GATE", &over, &lad), RC_OK);

    // A client gone makes room for another.
    platform::CloseConnection(second.calls);
    platform::CloseConnection(second.control);
    second.calls = second.control = platform::kNoConnection;
    RawClient later;
    bool joined = false;
    for (int round = 0; round < 200 && !joined; ++round) {
        joined = later.Join(address_);
        if (!joined) {
            platform::CloseConnection(later.control);
            later.control = platform::kNoConnection;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(joined);
}

TEST(ServiceSettingsTest, ASettingOutsideItsRangeStopsTheService) {
    Installation installation;
    ASSERT_TRUE(installation.WriteIni(
        ProtocolIni({{2, "3", 7, "GATE"}}, {{7, "none"}}, "[SERVICE]\nMaxClients=0\n")));
    ServiceProcess service;
    EXPECT_FALSE(service.Start(ServiceProcess::NewAddress()));
}

TEST(ServiceSettingsTest, AGroupTheSystemDoesNotKnowStopsTheService) {
    Installation installation;
    ASSERT_TRUE(installation.WriteIni(ProtocolIni({{2, "3", 7, "GATE"}}, {{7, "none"}},
                                                  "[SERVICE]\nGroup=no-such-group-4242\n")));
    ServiceProcess service;
    EXPECT_FALSE(service.Start(ServiceProcess::NewAddress()));
}

#ifdef _WIN32
std::string SidText(PSID sid) {
    char *text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "(no SID)";
    const std::string copy = text;
    LocalFree(text);
    return copy;
}

std::string OwnUserSid() {
    HANDLE token = nullptr;
    alignas(DWORD) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    std::string sid = "(none)";
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
        GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size))
        sid = SidText(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid);
    if (token != nullptr) CloseHandle(token);
    return sid;
}

// The pipe's access list, read back from a client's handle: the service's
// user with full access, the system and the group with read and write but
// no right to create an instance, and nobody else (no Everyone, no
// anonymous logon).
TEST_F(ServiceGuardTest, ThePipeAdmitsItsUserTheSystemAndItsGroupOnly) {
    struct Row {
        const char *settings;
        std::vector<std::string> sids;
    };
    const std::string user = OwnUserSid(), system = "S-1-5-18";
    const Row rows[] = {{"", {user, system}}, {"Group=Users\n", {user, system, "S-1-5-32-545"}}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.settings);
        StartService(row.settings);
        ExpectServed("the service's own user is let in");
        const intptr_t connection = platform::ConnectTo(address_.c_str());
        ASSERT_NE(connection, platform::kNoConnection);
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(GetSecurityInfo(reinterpret_cast<HANDLE>(connection), SE_KERNEL_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                  &descriptor),
                  DWORD(ERROR_SUCCESS));
        ASSERT_NE(dacl, nullptr);
        std::vector<std::string> seen;
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void *entry = nullptr;
            ASSERT_TRUE(GetAce(dacl, i, &entry));
            const auto *ace = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
            ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
            seen.push_back(SidText(const_cast<DWORD *>(&ace->SidStart)));
            const bool owner = seen.back() == user;
            EXPECT_EQ((ace->Mask & FILE_CREATE_PIPE_INSTANCE) != 0, owner) << seen.back();
            EXPECT_EQ(ace->Mask & (FILE_READ_DATA | FILE_WRITE_DATA),
                      DWORD(FILE_READ_DATA | FILE_WRITE_DATA))
                << seen.back();
        }
        EXPECT_EQ(seen, row.sids);
        LocalFree(descriptor);
        platform::CloseConnection(connection);
        ormix_.Unload();
        service_.Stop();
    }
}

bool UnderWine() {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// A client that opens the pipe at the anonymous impersonation level shows
// no user, so it is refused like one of another user.
TEST_F(ServiceGuardTest, AnAnonymousClientIsRefused) {
    if (UnderWine())
        GTEST_SKIP() << "Wine gives a server that impersonates a pipe client the client's own "
                        "token whatever impersonation level the client asked for";
    StartService();
    HANDLE pipe = CreateFileA(address_.c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr,
                              OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const intptr_t connection = reinterpret_cast<intptr_t>(pipe);
    uint16_t refusal = 0;
    EXPECT_EQ(Greet(connection, 0, &refusal), 0u);
    platform::CloseConnection(connection);
    ExpectServed("after");
}

TEST_F(ServiceGuardTest, AConnectionFromAnotherUserIsRefused) {
    GTEST_SKIP() << "a process of another user needs that user's logon (a password or a "
                    "service of the system's own) and, under Wine, every process runs as "
                    "the one user of the prefix";
}
#else
// Where a socket may be made: a directory nobody else can write, no
// symbolic link.
TEST(ServiceSocketTest, ASocketDirectoryOthersCouldWriteIsRefused) {
    Installation installation;
    ASSERT_TRUE(installation.WriteIni(ProtocolIni({{2, "3", 7, "GATE"}}, {{7, "none"}})));
    const std::filesystem::path root = installation.Root().path();
    std::filesystem::create_directory(root / "open");
    chmod((root / "open").c_str(), 0777);
    std::filesystem::create_directory(root / "private");
    chmod((root / "private").c_str(), 0700);
    std::filesystem::create_directory_symlink(root / "private", root / "link");
    ServiceProcess service;
    EXPECT_FALSE(service.Start((root / "open" / "s.sock").string()));
    EXPECT_FALSE(service.Start((root / "link" / "s.sock").string()));
    ASSERT_TRUE(service.Start((root / "private" / "s.sock").string())) << service.Error();
    struct stat info;
    ASSERT_EQ(lstat((root / "private" / "s.sock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the socket is its owner's alone";
}

// The service's standard error while it runs, in a file.
class CapturedLog {
   public:
    explicit CapturedLog(const std::filesystem::path &path) : path_(path) {
        saved_ = dup(2);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 2);
        close(file);
    }
    // This process's standard error back; the service keeps the file.
    void Restore() {
        if (saved_ < 0) return;
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    ~CapturedLog() { Restore(); }
    std::string Text() const { return ReadWholeFile(path_); }

   private:
    std::filesystem::path path_;
    int saved_ = -1;
};

TEST_F(ServiceGuardTest, AConnectionFromAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    constexpr uid_t kOther = 4242;
    CapturedLog log(installation_.Root().path() / "service.log");
    StartService();
    log.Restore();
    ExpectServed("before");

    // As another user: the socket file and its directory keep it out.
    // Then with both opened to everyone (a mistake of the site), the
    // peer's credentials still do.
    auto connectAsOther = [&]() -> int {
        const pid_t child = fork();
        if (child == 0) {
            if (setresgid(kOther, kOther, kOther) != 0 || setresuid(kOther, kOther, kOther) != 0)
                _exit(10);
            const intptr_t connection = platform::ConnectTo(address_.c_str());
            if (connection == platform::kNoConnection) _exit(1);
            const wire::Hello hello = {wire::kProtocolVersion, 0, 0, 1};
            SendFrame(connection, wire::Kind::kHello, &hello, sizeof hello);
            _exit(EndedWithin(connection, 10000) ? 2 : 3);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(connectAsOther(), 1) << "the socket is not reachable by another user";
    const std::filesystem::path directory = std::filesystem::path(address_).parent_path();
    struct stat before;
    ASSERT_EQ(stat(directory.c_str(), &before), 0);
    chmod(directory.c_str(), 0711);
    chmod(address_.c_str(), 0666);
    EXPECT_EQ(connectAsOther(), 2) << "connected, then ended without a word";
    chmod(directory.c_str(), before.st_mode & 07777);
    ExpectServed("after");
    EXPECT_NE(log.Text().find("refused a connection from user 4242"), std::string::npos)
        << log.Text();
}
#endif

}  // namespace
}  // namespace ormix_test
