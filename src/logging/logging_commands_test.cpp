/*
 * Drives the text command interpreter of the logging library with whole command strings and
 * compares whole replies. Tests usually prepare channels directly on a LoggingManager, send
 * commands through RunLoggingCommand or the environment variables, then read the outcome back from
 * the manager, the reply or log files in the fixture's drive_c. Commands inside one test share one
 * channel table, so their order matters. One test sends replies over a loopback socket, and the
 * last one checks BuildTuneConfig without a manager.
 */
#include "logging/logging_commands.h"

#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logging/config_files.h"
#include "logging/manager.h"
#include "logging/name_tables.h"
#include "symbolic_link_test.h"
#include "testsupport/environment.h"
#include "testsupport/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

// gtest builds a new fixture object for every test, so manager_ starts without channels,
// tracepoints or a pending request, and nothing set in one test is seen by the next. The
// environment belongs to the process instead, which is why variables are set through scoped
// objects.
class CommandTest : public testsupport::MachineTest {
protected:
    // One command with a fresh reply buffer; answers the reply.
    std::string Run(const std::string& command)
    {
        std::string reply;
        // The null sink leaves the answer in reply and makes the return value 0; with a sink the
        // socket test expects 1. EXPECT is used because a gtest ASSERT cannot stand in a function
        // that returns a value.
        EXPECT_EQ(Logging::RunLoggingCommand(manager_, nullptr, reply, command), 0);
        return reply;
    }
    // A channel that keeps its output flags (a null channel clears them).
    void Debugger(const char* name)
    {
        // A failed ASSERT leaves this helper, not the test that called it, so the test goes on
        // without the channel and its later checks fail too.
        ASSERT_EQ(manager_.TuneChannel(name, Logging::DebuggerConfig()), 0) << name;
    }
    void Null(const char* name, int32_t level = Logging::LOG_LEVEL_INFORMATION)
    {
        Logging::NullConfig config;
        config.level = level;
        ASSERT_EQ(manager_.TuneChannel(name, config), 0) << name;
    }
    // Answers a copy taken at the time of the call, so a test must ask again after every command
    // that may change the channel. For an unknown channel the failure is recorded and the pointer
    // stays null.
    std::unique_ptr<Logging::ChannelConfig> ConfigOf(const char* name)
    {
        std::unique_ptr<Logging::ChannelConfig> config;
        EXPECT_EQ(manager_.GetChannelConfig(name, config), 0) << name;
        return config;
    }
    // Gives the host's path of a file inside the emulated drive, written with forward slashes.
    // Commands name the same file through machine_.DrivePath with backslashes; the two forms must
    // not be mixed.
    std::string Host(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }
    std::string ReadHost(const std::string& relative) const
    {
        // Binary mode keeps line ends as they were written. A missing file does not fail here but
        // reads as an empty string, so callers compare or search the text.
        std::ifstream in(Host(relative), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void WriteHost(const std::string& relative, const std::string& bytes) const
    {
        fs::create_directories(fs::path(Host(relative)).parent_path());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the next line of the test opens it.
        std::ofstream(Host(relative), std::ios::binary) << bytes;
    }
    // Sends a record the way a program would, so it counts in the statistics and can start a
    // pending configuration request. The length passed on leaves out the terminating zero.
    void Write(const char* channel, const char* text, int32_t level = Logging::LOG_LEVEL_WARNING)
    {
        Logging::LogRecord record;
        record.InitReadyText(channel, level, text, static_cast<uint32_t>(std::strlen(text)));
        manager_.WriteRecord(record.GetChannelName(), record);
    }

    // As a member of the derived class this is destroyed before the MachineTest base, so its
    // channels are closed while the base part of the fixture still exists.
    Logging::LoggingManager manager_;
};

struct Step {
    const char* command;
    const char* reply;
};

}  // namespace

TEST_F(CommandTest, EnvironmentListRunsEachCommandAndSkipsEmptyPieces)
{
    // The channel is called file but is a debugger channel; a null channel would clear its flags
    // and the check for 0x30 could not hold.
    Debugger("file");
    // Split at the semicolons this gives two commands and three pieces to skip: an empty one, one
    // holding a single space, and the empty end after the last semicolon.
    testsupport::ScopedEnvironment post("LOGGING_POST_INIT_CMD", "level file debug;;flags file timestamp tid; ;");
    testsupport::ScopedEnvironment init("LOGGING_INIT_CMD", "level file error");
    // The flag picks the variable: true runs LOGGING_POST_INIT_CMD, false LOGGING_INIT_CMD. The
    // two lists set different levels, so the level shows which one ran.
    Logging::RunEnvironmentCommands(manager_, true);
    EXPECT_EQ(ConfigOf("file")->level, Logging::LOG_LEVEL_DEBUG_TRACE);
    EXPECT_EQ(ConfigOf("file")->flags, 0x30u);
    Logging::RunEnvironmentCommands(manager_, false);
    EXPECT_EQ(ConfigOf("file")->level, Logging::LOG_LEVEL_ERROR_TRACE);
}

TEST_F(CommandTest, UnsetVariableDoesNothing)
{
    // WARNING differs from the helper's default of INFORMATION, so a level set back to its default
    // would be noticed as well.
    Null("file", Logging::LOG_LEVEL_WARNING);
    testsupport::ScopedEnvironment post("LOGGING_POST_INIT_CMD", nullptr);
    Logging::RunEnvironmentCommands(manager_, true);
    EXPECT_EQ(ConfigOf("file")->level, Logging::LOG_LEVEL_WARNING);
}

TEST_F(CommandTest, EachCommandAnswersItsReply)
{
    // Channel a must keep its flags for the flags steps. No default is set, so the first default
    // query answers debugger, the manager's initial name.
    Debugger("a");
    Null("b");
    Null("c");
    // Run in order: each step sees what the earlier ones did.
    const Step steps[] = {
        {"frobnicate a", "Error: unsupported command"},
        {"LEVEL a warn", "ok"},
        {"level a", "WARNING"},
        {"level a 3", "Error: invalid level identifier"},
        {"level", "Error: invalid parameters"},
        {"level nope debug", "Error: unable to retrieve channel config: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
        {"default", "name=debugger"},
        {"default a b", "Error: invalid parameters"},
        {"default <default>", "Error: unable to set default channel: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
        {"default   b", "ok"},
        {"level <default> error", "ok"},
        {"level b", "ERROR_TRACE"},
        {"flags a timestamp   pid", "ok"},
        {"flags a", "flags=OF_TIMESTAMP | OF_PID"},
        {"flags a timestamp shiny", "Error: invalid flag: shiny"},
        {"flags a", "flags=OF_TIMESTAMP | OF_PID"},
        {"disable a", "ok"},
        {"enable nope", "Error: unable to retrieve channel config: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
        {"link a c", "ok"},
        {"link a c", "Error: unable to link channels: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
        {"link c a", "Error: unable to link channels: LOGGING_RC_ENDLESS_LOOP"},
        {"unlink a c", "ok"},
        {"unlink a c", "Error: unable to unlink channels: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
        {"link a", "Error: invalid parameters"},
        {"redirect a c", "ok"},
        {"redirect a <self>", "ok"},
        {"redirect c <default>", "ok"},
        {"redirect nope a", "Error: unable to set redirection: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
        {"prop a", "Error: invalid parameters"},
        {"prop a missing", "Error: unable to get property: LOGGING_RC_NO_SUCH_PROPERTY"},
        {"prop a x=0x10 more", "Error: unable to set property: LOGGING_RC_PROPERTY_TYPE_MISMATCH"},
        {"prop a x= 16", "ok"},
        {"prop a x", "props=1,x= 16"},
        {"tune x gate server=host", "Error: unable to tune channel: LOGGING_RC_INVALID_PARAM"},
        {"tune x custom", "Error: unable to tune channel: LOGGING_RC_INVALID_PARAM"},
        {"tune a file", "Error: invalid file name"},
        {"tune a sharedfile maxSize=5", "Error: invalid file name"},
        {"tune a filefolder prefix=p", "Error: invalid file name"},
        {"tune a", "Error: invalid parameters"},
        {"tune <default> DEBUGGER", "ok"},
        {"trace", "Error: tracepoint with specified id is not registered"},
        {"trace 1 on", "Error: tracepoint with specified id is not registered"},
        {"trace 1 2 3", "Error: invalid parameters"},
        {"delete", "Error: invalid parameters"},
        {"delete c", "ok"},
        {"delete c", "Error: unable to delete channel: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
    };
    // The table relies on state built up step by step. After one link between a and c, linking
    // them the other way walks from one to the other and back, hence the endless loop reply. The
    // text after x= is kept with its leading space, so the query answers "x= 16".
    for (const Step& step : steps) {
        // Adds the command to the message of a failing check; otherwise only the line inside the
        // loop would be reported, not the step.
        SCOPED_TRACE(step.command);
        EXPECT_EQ(Run(step.command), step.reply);
    }
    // Left by "LEVEL a warn": neither the bare query nor the refused "level a 3" changed it.
    EXPECT_EQ(ConfigOf("a")->level, Logging::LOG_LEVEL_WARNING);
    // The list "timestamp shiny" was refused as a whole. Had its valid first word been applied,
    // OF_PID would be missing here.
    EXPECT_EQ(ConfigOf("a")->flags, Logging::OF_TIMESTAMP | Logging::OF_PID);
    // Set by "disable a". The later tune commands for a were all refused, so none of them replaced
    // the configuration with an enabled one.
    EXPECT_FALSE(ConfigOf("a")->enabled);
    // Cleared by "redirect a <self>". Deleting c afterwards would clear a redirection to it as
    // well.
    EXPECT_EQ(manager_.GetRedirect("a"), "");
    EXPECT_EQ(manager_.GetDefaultChannel(), "b");
    // Tuning <default> changed b from null to debugger. The manager replaces the back end under
    // the same name, so b also stays the default channel.
    EXPECT_EQ(ConfigOf("b")->GetType(), Logging::LOG_BACKEND_DEBUGGER);
    // The refused gate and custom commands must not leave a half-made x in the table.
    EXPECT_FALSE(manager_.ChannelExists("x", true));
    EXPECT_FALSE(manager_.ChannelExists("c", true));
}

TEST_F(CommandTest, ConfigDumpsTheChannelAndItsProperties)
{
    Null("a");
    Null("b");
    Null("c");
    ASSERT_EQ(manager_.RedirectChannel("a", "b"), 0);
    ASSERT_EQ(manager_.LinkChannel("c", "a"), 0);
    // zeta is set before alpha, yet the dump lists alpha first, so these properties do not come
    // out in the order they were set. Their values come back as text: 0x10 is not turned into 16.
    ASSERT_EQ(manager_.SetProperty("a", "zeta", "7"), 0);
    ASSERT_EQ(manager_.SetProperty("a", "alpha", "0x10"), 0);
    EXPECT_EQ(Run("config a"),
              "name=a,type=null,enabled=yes,level=INFORMATION,flags=<none>,msgprefix=,redirect=b,links=c,"
              "props=1,alpha=0x10,zeta=7;");
    // Channel b has no redirection, links or properties, so its dump shows the placeholder texts
    // and no props part. The name printed is the one asked for, <default>, not the b it stands
    // for.
    ASSERT_EQ(manager_.SetDefaultChannel("b"), 0);
    EXPECT_EQ(Run("config <default>"),
              "name=<default>,type=null,enabled=yes,level=INFORMATION,flags=<none>,msgprefix=,"
              "redirect=<not redirected>,links=<no links>;");
    EXPECT_EQ(Run("config nope"), "Error: unable to retrieve channel config: LOGGING_RC_CHANNEL_DOES_NOT_EXIST");

    // A file channel lists its registered properties in registration order.
    fs::create_directories(Host("Logs"));
    // The parameters are given as file, maxSize, append, the reverse of the order expected in the
    // dump, so an echo of the input would fail the checks.
    ASSERT_EQ(Run("tune f file file=" + machine_.DrivePath("Logs\\f.log") + ",maxSize=4096,append=no"), "ok");
    const std::string dump = Run("config f");
    const std::string expectedStart = "name=f,type=file,enabled=yes,level=INFORMATION,";
    EXPECT_EQ(dump.compare(0, expectedStart.size(), expectedStart), 0) << dump;
    // The commas on both sides tie the match to one complete item: ",maxSize=4096," cannot match a
    // longer number. The value no is dumped as 0.
    const size_t append = dump.find(",append=0,");
    const size_t maxSize = dump.find(",maxSize=4096,");
    const size_t file = dump.find(",file=" + machine_.DrivePath("Logs\\f.log") + ",");
    // These come before the order checks because find answers npos, the largest size_t, for a
    // missing item; a missing file would otherwise pass as coming last.
    EXPECT_NE(append, std::string::npos) << dump;
    EXPECT_NE(maxSize, std::string::npos) << dump;
    EXPECT_NE(file, std::string::npos) << dump;
    EXPECT_LT(append, maxSize);
    EXPECT_LT(maxSize, file);
    EXPECT_EQ(dump.back(), ';');
}

TEST_F(CommandTest, ListStatAndTraceAppendTheirEntries)
{
    Null("a");
    Null("b", Logging::LOG_LEVEL_ERROR_TRACE);
    ASSERT_EQ(manager_.SetDefaultChannel("b"), 0);
    Write("a", "one");
    Write("a", "two");
    // There is no channel called ghost. The record is counted under the name but reaches no back
    // end, which gives count=1 beside exists=0 and usageCount=0 in the stat reply.
    Write("ghost", "nobody");

    // list appends to what the reply already holds, after a semicolon, while trace further down
    // drops the old text. The two start values make that difference visible.
    std::string reply = "earlier";
    Logging::RunLoggingCommand(manager_, nullptr, reply, "list");
    EXPECT_EQ(reply,
              "earlier;name=a,type=null,enabled=1,level=INFORMATION,default=0;"
              "name=b,type=null,enabled=1,level=ERROR_TRACE,default=1");

    const std::string stat = Run("stat");
    EXPECT_NE(stat.find("name=a,count=2,exists=1,usageCount=2"), std::string::npos) << stat;
    EXPECT_NE(stat.find("name=ghost,count=1,exists=0,usageCount=0"), std::string::npos) << stat;
    EXPECT_LT(stat.find("name=a,"), stat.find("name=ghost,"));

    // The fields are id, function, file, line, count and enabled, as the reply below shows: 42
    // comes back as the line and 3 as the count. Id 7 is registered twice on purpose, since ids
    // need not be unique.
    manager_.RegisterTracepoint({7, "Setup::Run", "setup.cpp", 42, 3, true});
    manager_.RegisterTracepoint({9, "Setup::Stop", "setup.cpp", 80, 0, false});
    manager_.RegisterTracepoint({7, "Setup::Again", "again.cpp", 5, 1, false});
    reply = "cleared first";
    Logging::RunLoggingCommand(manager_, nullptr, reply, "trace");
    EXPECT_EQ(reply,
              "name=7,count=3,enabled=1,function=Setup::Run,file=setup.cpp,line=42;"
              "name=9,count=0,enabled=0,function=Setup::Stop,file=setup.cpp,line=80;"
              "name=7,count=1,enabled=0,function=Setup::Again,file=again.cpp,line=5");
    EXPECT_EQ(Run("trace 9"), "name=9,count=0,enabled=0,function=Setup::Stop,file=setup.cpp,line=80");
    EXPECT_EQ(Run("trace 8"), "Error: tracepoint with specified id is not registered");
    EXPECT_EQ(Run("trace 9 1"), "ok");
    EXPECT_EQ(Run("trace 7 0"), "ok");
    EXPECT_EQ(Run("trace 9"), "name=9,count=0,enabled=1,function=Setup::Stop,file=setup.cpp,line=80");
    // Only the first tracepoint with the id changes.
    EXPECT_EQ(Run("trace 7"),
              "name=7,count=3,enabled=0,function=Setup::Run,file=setup.cpp,line=42;"
              "name=7,count=1,enabled=0,function=Setup::Again,file=again.cpp,line=5");
}

TEST_F(CommandTest, TuneBuildsEachTypeWithItsParametersAndDefaults)
{
    fs::create_directories(Host("Logs"));
    const std::string file = machine_.DrivePath("Logs\\t.log");
    const std::string shared = machine_.DrivePath("Logs\\s.log");
    // The first file parameter wins over the later C:\ignored.log, and noise, which has no equals
    // sign, is passed over without an error.
    EXPECT_EQ(Run("tune t file file=" + file + ",maxSize=100,append=false,file=C:\\ignored.log,noise"), "ok");
    // Gives no maxSize and no append, so the checks on d below read the defaults: 1048576 and
    // true.
    EXPECT_EQ(Run("tune d file file=" + file + "x"), "ok");
    EXPECT_EQ(Run("tune s SharedFile file=" + shared + ",maxSize=5000,timeout=abc"), "ok");
    EXPECT_EQ(Run("tune n null"), "ok");
    EXPECT_EQ(Run("tune c console"), "ok");

    const auto t = ConfigOf("t");
    ASSERT_EQ(t->GetType(), Logging::LOG_BACKEND_FILE);
    // The cast is valid because the type was asserted just before. The reference points into the
    // copy owned by t, which therefore has to outlive it.
    const auto& fileConfig = static_cast<const Logging::FileConfig&>(*t);
    EXPECT_EQ(fileConfig.file, file);
    EXPECT_EQ(fileConfig.maxSize, 100u);
    EXPECT_FALSE(fileConfig.append);
    EXPECT_FALSE(fileConfig.oneday);
    EXPECT_EQ(fileConfig.level, Logging::LOG_LEVEL_INFORMATION);

    const auto d = ConfigOf("d");
    EXPECT_EQ(static_cast<const Logging::FileConfig&>(*d).maxSize, 1048576u);
    EXPECT_TRUE(static_cast<const Logging::FileConfig&>(*d).append);

    const auto s = ConfigOf("s");
    ASSERT_EQ(s->GetType(), Logging::LOG_BACKEND_SHAREDFILE);
    const auto& sharedConfig = static_cast<const Logging::SharedFileConfig&>(*s);
    EXPECT_EQ(sharedConfig.maxSize, 5000u);
    EXPECT_EQ(sharedConfig.timeout, 0u);  // atoi of text that is no number
    EXPECT_EQ(sharedConfig.flags, 0x1030F4u);

    EXPECT_EQ(ConfigOf("n")->GetType(), Logging::LOG_BACKEND_NULL);
    EXPECT_EQ(ConfigOf("c")->GetType(), Logging::LOG_BACKEND_CONSOLE);
    EXPECT_EQ(ConfigOf("c")->flags, 0x1008F4u);

    // Tuning replaces level and flags with the new configuration's.
    ASSERT_EQ(Run("level t debug"), "ok");
    EXPECT_EQ(Run("tune t file file=" + file), "ok");
    EXPECT_EQ(ConfigOf("t")->level, Logging::LOG_LEVEL_INFORMATION);
    Write("t", "written");
    // Searches for the text instead of comparing the whole file, so that other text the back end
    // puts in the line does not matter.
    EXPECT_NE(ReadHost("Logs/t.log").find("written"), std::string::npos);
}

TEST_F(CommandTest, FileTargetsFromTheEnvironmentNeverFollowLinks)
{
    // The link's target lies outside Logs and has known content, so a single byte written through
    // the link would show.
    WriteHost("Secret/target.txt", "untouched");
    fs::create_directories(Host("Logs"));
    std::string why;
    // Creating symbolic links can be refused by the system; the test is then skipped with the
    // reason instead of failing.
    if (!Logging::Testing::MakeSymbolicLink(Host("Secret/target.txt"), Host("Logs/link.log"), false, why))
        GTEST_SKIP() << "cannot make a symbolic link here: " << why;
    const std::string command = "tune x file file=" + machine_.DrivePath("Logs\\link.log");
    testsupport::ScopedEnvironment post("LOGGING_POST_INIT_CMD", command.c_str());
    Logging::RunEnvironmentCommands(manager_, true);
    Write("x", "redirected line");
    // Three checks belong together: the target keeps its bytes, the path is no longer a link, and
    // the line is found at that path, so an ordinary file has taken the link's place.
    EXPECT_EQ(ReadHost("Secret/target.txt"), "untouched");
    EXPECT_FALSE(Logging::Testing::IsSymbolicLink(Host("Logs/link.log")));
    EXPECT_NE(ReadHost("Logs/link.log").find("redirected line"), std::string::npos);
}

TEST_F(CommandTest, PendingRequestLoadsOnceOnTheNextRecordThenRunsPostInitCommands)
{
    // The configuration says error and the variable says debug, so the final level tells which of
    // the two was applied last.
    WriteHost("Conf/app.config",
              "<config><logging><channel id='fromfile' type='null' level='error'/></logging></config>");
    testsupport::ScopedEnvironment post("LOGGING_POST_INIT_CMD", "level fromfile debug");
    manager_.SetConfigRequest(Logging::kConfigModeNamedFile, machine_.DrivePath("Conf"), "app.config");
    EXPECT_TRUE(manager_.IsConfigRequestPending());

    // The library's own messages never start a load.
    Write(Logging::kTraceChannel, "self");
    EXPECT_TRUE(manager_.IsConfigRequestPending());
    EXPECT_FALSE(manager_.ChannelExists("fromfile", true));

    // The channel named here does not exist; the record still starts the load, because the request
    // is looked at before the name.
    Write("anything", "first record");
    EXPECT_FALSE(manager_.IsConfigRequestPending());
    ASSERT_TRUE(manager_.ChannelExists("fromfile", true));
    // The commands run after the files.
    EXPECT_EQ(ConfigOf("fromfile")->level, Logging::LOG_LEVEL_DEBUG_TRACE);

    // With the channel removed, a second load would bring it back, so its absence after the next
    // record proves that the request was used up.
    ASSERT_EQ(manager_.RemoveChannel("fromfile"), 0);
    Write("anything", "second record");
    EXPECT_FALSE(manager_.ChannelExists("fromfile", true));
}

TEST_F(CommandTest, ReplyFramesReachASocketPeerByteForByte)
{
    WSADATA data{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(listener, INVALID_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one; getsockname reads it back into
    // address for the connect below.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    int length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Works in a single thread: the connection completes against the listening queue, and accept
    // only collects it afterwards.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    SOCKET peer = accept(listener, nullptr, nullptr);
    ASSERT_NE(peer, INVALID_SOCKET);
    closesocket(listener);

    Null("a");
    Logging::SocketReplySink sink(client);
    std::string reply;
    EXPECT_EQ(Logging::RunLoggingCommand(manager_, &sink, reply, "level a"), 1);
    // The result tells whether the reply was sent, not whether the command was understood, so an
    // unknown command answers 1 too.
    EXPECT_EQ(Logging::RunLoggingCommand(manager_, &sink, reply, "nonsense"), 1);

    std::string received;
    // A frame is eight bytes of tag, a four-byte length with the low byte first, and the text with
    // its zero. INFORMATION has 11 letters, so the length is 12 (0x0C) and the frame 8+4+12=24.
    // The error text has 26, giving 27 (0x1B) and 39. The explicit sizes are needed because the
    // literals contain zeros.
    const std::string first = std::string("Log-mcsg\x0C\0\0\0INFORMATION\0", 24);
    const std::string second = std::string("Log-mcsg\x1B\0\0\0Error: unsupported command\0", 39);
    // TCP keeps no frame borders: the two replies may arrive joined or in pieces, so the loop
    // reads until all 24+39=63 bytes are there.
    while (received.size() < first.size() + second.size()) {
        char buffer[256];
        const int got = recv(peer, buffer, sizeof buffer, 0);
        // Stops on a closed connection (0) or an error (negative); the cast below would turn a
        // negative count into a huge size.
        ASSERT_GT(got, 0);
        received.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_EQ(received, first + second);

    // A peer that has gone: the send fails and is answered as 0.
    closesocket(peer);
    // After this shutdown Windows refuses further sends on the socket, so the failure does not
    // depend on when the peer's close is noticed.
    shutdown(client, SD_SEND);
    int result = 1;
    for (int attempt = 0; attempt < 50 && result != 0; ++attempt)
        result = Logging::RunLoggingCommand(manager_, &sink, reply, "level a");
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(Logging::SendReply(nullptr, "x"));
    closesocket(client);
    WSACleanup();
}

TEST(BuildTuneConfig, FolderAndScopeTypesTakeTheirParametersAndDefaults)
{
    // Successful builds must leave this text alone, which is checked before the refused build at
    // the end overwrites it.
    std::string reply = "ok";
    const auto folder = Logging::BuildTuneConfig(
        "FileFolder", "folder=C:\\Logs,prefix=app,extension=txt,maxFiles=4,maxAge=bad,maxAge=2,folder=C:\\Other", reply);
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(folder->GetType(), Logging::LOG_BACKEND_FILEFOLDER);
    const auto& f = static_cast<const Logging::FileFolderConfig&>(*folder);
    EXPECT_EQ(f.folder, "C:\\Logs");
    EXPECT_EQ(f.prefix, "app");
    EXPECT_EQ(f.extension, "txt");
    EXPECT_EQ(f.maxFiles, 4u);
    EXPECT_EQ(f.maxAge, 0u);  // the first value counts, read by atoi
    EXPECT_EQ(f.maxSize, 0xFFFFFFFFu);
    EXPECT_EQ(f.scanPeriod, 1800000u);
    EXPECT_EQ(f.file, "");

    const auto scope = Logging::BuildTuneConfig("logscope", "", reply);
    ASSERT_NE(scope, nullptr);
    const auto& s = static_cast<const Logging::LogScopeConfig&>(*scope);
    EXPECT_EQ(s.prefix, "");
    EXPECT_EQ(s.maxSize, 1048576);
    EXPECT_EQ(s.maxFiles, 10);
    EXPECT_EQ(s.compress, 1);
    EXPECT_EQ(s.extension, "log");
    EXPECT_EQ(s.folder, "");
    EXPECT_FALSE(s.oneday);

    // compress has three outcomes: OLD in any case gives 2 here, no gives 0, and leaving it out
    // gave 1 above.
    const auto old = Logging::BuildTuneConfig("logscope", "prefix=p,maxSize=10,maxFiles=2,compress=OLD", reply);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(static_cast<const Logging::LogScopeConfig&>(*old).compress, 2);
    EXPECT_EQ(static_cast<const Logging::LogScopeConfig&>(*old).maxFiles, 2);
    const auto plain = Logging::BuildTuneConfig("logscope", "compress=no", reply);
    EXPECT_EQ(static_cast<const Logging::LogScopeConfig&>(*plain).compress, 0);
    EXPECT_EQ(reply, "ok");

    // A folder is required for this type; leaving it out answers null and the same text that a
    // missing file name gets.
    EXPECT_EQ(Logging::BuildTuneConfig("filefolder", "prefix=p", reply), nullptr);
    EXPECT_EQ(reply, "Error: invalid file name");
}
