/*
 * Checks how XML configuration files turn into channels, links, redirects, defaults and properties
 * of a logging manager. One group of tests writes files to the fixture's drive, runs
 * LoadConfigFiles on them, and then looks at three things: the returned results, the manager's
 * state, and the trace lines caught from the debugger output. Another group skips the file system
 * and passes a single parsed element to BuildChannelConfig, comparing the fields of the
 * configuration it returns. The last test replaces the decoder of the binary form, which is state
 * outside the fixture and has to be put back afterwards.
 */
#include "logging/config_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config_document.h"
#include "config_reader.h"
#include "logging/manager.h"
#include "logging/name_tables.h"
#include "symbolic_link_test.h"
#include "testsupport/debug_output.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

namespace fs = std::filesystem;
using Logging::ConfigFileStatus;

// The name serves both as an accepted root element and, with ".config" added, as the file that
// program mode picks, so tests derive it at run time and do not depend on what the test binary is
// called.
std::string ProgramBase()
{
    return Logging::StripExtension(Logging::GetExecutableName());
}

// Puts the elements directly under config/logging, the only depth below a config root at which
// they are read. Tests that need another root or depth write their text out in full.
std::string Wrap(const std::string& elements)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<config>\r\n\t<logging>\r\n" + elements +
           "\r\n\t</logging>\r\n</config>\r\n";
}

// Each test: a fresh machine, a fresh manager whose own messages go bare to
// the debugger output, and configuration files in C:\Conf.
class ConfigFilesTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        // With flags at zero a trace line holds nothing but its message, which Traced needs
        // because it compares whole lines. The assertion is fatal, so a test body does not run if
        // the trace channel could not be tuned.
        Logging::DebuggerConfig traces;
        traces.flags = 0;
        ASSERT_EQ(manager_.TuneChannel(Logging::kTraceChannel, traces), 0);
    }

    // Host and Windows name the same place in two ways: tests create and read files through the
    // host path, while the code under test is given the drive path. Pass forward slashes to Host
    // and backslashes to Windows.
    std::string Host(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }
    std::string Windows(const std::string& relative) const { return machine_.DrivePath(relative); }
    void WriteHost(const std::string& relative, const std::string& bytes) const
    {
        const std::string path = Host(relative);
        fs::create_directories(fs::path(path).parent_path());
        // Binary mode keeps line ends and odd bytes exactly as given, which the line and column
        // checks rely on. The temporary stream closes at the end of the statement, so the content
        // is on disk before a load begins; an existing file is replaced.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A file that cannot be opened gives an empty string, so a missing log shows up as a text
    // mismatch and not as a separate error.
    std::string ReadHost(const std::string& relative) const
    {
        std::ifstream in(Host(relative), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Writes C:\Conf\<name> and loads it alone.
    Logging::ConfigFileResult LoadOne(const std::string& name, const std::string& content)
    {
        WriteHost("Conf/" + name, content);
        const auto results = Logging::LoadConfigFiles(manager_, Windows("Conf"), name, Logging::kConfigModeNamedFile);
        EXPECT_EQ(results.size(), 1u);
        // The size expectation is not fatal, so execution gets here even with no results; calling
        // front() on an empty vector would be undefined, hence the default result.
        return results.empty() ? Logging::ConfigFileResult() : results.front();
    }
    // Looks for a line equal to the whole message, not for a part of one. The text is split at
    // line feeds and a trailing carriage return is dropped, so both kinds of line end match.
    bool Traced(const std::string& line) const
    {
        std::istringstream lines(debugOutput_.Text());
        for (std::string traced; std::getline(lines, traced);) {
            if (!traced.empty() && traced.back() == '\r')
                traced.pop_back();
            if (traced == line)
                return true;
        }
        return false;
    }
    std::string Traces() const { return debugOutput_.Text(); }
    // Returns a typed copy of the handle, or null when the channel has no configuration or one of
    // another type. Callers that dereference the result without a check rely on the channel having
    // been made with the type they ask for.
    template <class Config>
    std::unique_ptr<Config> ConfigOf(const char* channel)
    {
        std::unique_ptr<Logging::ChannelConfig> config;
        EXPECT_EQ(manager_.GetChannelConfig(channel, config), 0) << channel;
        if (config == nullptr || config->GetType() != Config::kType)
            return nullptr;
        // The type was compared just above, which is what makes the static_cast valid. release()
        // hands the object to the new pointer, so exactly one owner remains.
        return std::unique_ptr<Config>(static_cast<Config*>(config.release()));
    }
    bool Exists(const char* channel) { return manager_.ChannelExists(channel, true); }

    // Declared before the manager on purpose of order: members are built top down and destroyed
    // bottom up, so the capture exists for the manager's whole life, including its destruction.
    testsupport::DebugOutputCapture debugOutput_;
    Logging::LoggingManager manager_;
};

// The configuration one `channel` element gives, its element parsed from text.
std::unique_ptr<Logging::ChannelConfig> Build(Logging::LoggingManager& manager, const std::string& element,
                                              std::string& problem)
{
    Logging::ConfigXml::Element root;
    Logging::ConfigXml::ParseError error;
    // A parse failure is recorded but does not stop the helper; the build then runs on whatever
    // the root holds, so read the parse reason first when a case fails.
    EXPECT_TRUE(Logging::ConfigXml::Parse(element, root, error)) << error.reason;
    return Logging::BuildChannelConfig(manager, root, problem);
}

}  // namespace

// The order of the elements matters here: the channels come first, and the later setlevel, link,
// redirect and default elements refer to them by id. The last three elements are there to show
// that incomplete or unknown ones leave the file's status at Applied.
TEST_F(ConfigFilesTest, EveryElementTakesEffectInDocumentOrder)
{
    const std::string logPath = Windows("Logs\\app.log");
    fs::create_directories(Host("Logs"));
    const auto result = LoadOne("all.config", Wrap(
        "<channel id=\"log\" type=\"file\" file=\"" + logPath + "\" append=\"false\" maxsize=\"0x2000\" "
        "flags=\"\" msgprefix=\"[app] \">\r\n"
        "  <property name=\"count\">0x1&#x30;</property>\r\n"
        "</channel>\r\n"
        "<channel id=\"quiet\" type=\"null\"/>\r\n"
        "<channel id=\"copy\" type=\"null\"/>\r\n"
        "<channel id=\"side\" type=\"null\"/>\r\n"
        "<setlevel id=\"log\" level=\"warning\"/>\r\n"
        "<link id=\"copy\" to=\"log\"/>\r\n"
        "<redirect id=\"quiet\" to=\"log\"/>\r\n"
        "<default id=\"log\"/>\r\n"
        "<setlevel id=\"side\"/>\r\n"
        "<unknown id=\"log\" level=\"debug\"/>\r\n"
        "<setlevel level=\"debug\"/>"));
    EXPECT_EQ(result.status, ConfigFileStatus::Applied) << result.reason;

    const auto file = ConfigOf<Logging::FileConfig>("log");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->file, logPath);
    EXPECT_FALSE(file->append);
    EXPECT_EQ(file->maxSize, 0x2000u);
    EXPECT_EQ(file->flags, 0u);
    EXPECT_EQ(file->msgprefix, "[app] ");
    EXPECT_EQ(file->level, Logging::LOG_LEVEL_WARNING);  // the later setlevel wins
    EXPECT_EQ(manager_.GetLinks("log"), std::vector<std::string>{"copy"});
    EXPECT_EQ(manager_.GetRedirect("quiet"), "log");
    EXPECT_EQ(manager_.GetDefaultChannel(), "log");
    std::string count;
    EXPECT_EQ(manager_.GetProperty("log", "count", count), 0);
    // The property text is "0x1" followed by the reference &#x30;, the character "0". The two
    // pieces join to "0x10", and the property keeps that spelling instead of a converted number.
    EXPECT_EQ(count, "0x10");
    // A setlevel without a level, unknown elements and elements without an id
    // change nothing.
    EXPECT_EQ(ConfigOf<Logging::NullConfig>("side")->level, Logging::LOG_LEVEL_INFORMATION);

    Logging::LogRecord record;
    // The record is addressed to a null channel, so text can reach the file only through the
    // redirect. Its error level passes the warning threshold set on "log", and 23 is the length of
    // the text.
    record.InitReadyText("quiet", Logging::LOG_LEVEL_ERROR_TRACE, "through the redirection", 23);
    manager_.WriteRecord("quiet", record);
    // The empty flags list leaves no decorations, so the line is just the message prefix, the text
    // and a line feed.
    EXPECT_EQ(ReadHost("Logs/app.log"), "[app] through the redirection\n") << Traces();
    EXPECT_TRUE(Traced("Processing " + Windows("Conf\\all.config"))) << Traces();
}

// The check gets the base class and casts it down itself, so the type attribute in the element and
// the cast in the lambda have to agree. The GetType expectations are not fatal and do not protect
// the reads after them.
struct ChannelCase {
    const char* name;
    const char* element;
    std::function<void(const Logging::ChannelConfig&)> check;
};

TEST_F(ConfigFilesTest, EachChannelTypeReadsItsOwnAttributesAndDefaults)
{
    using namespace Logging;
    const ChannelCase cases[] = {
        {"Null", "<channel id='a' type='null'/>",
         [](const ChannelConfig& c) {
             EXPECT_EQ(c.GetType(), LOG_BACKEND_NULL);
             // This value is the type's default flag set, used when an element has neither a flags
             // list nor flag attributes. The flag test further down starts from the same 0x1000F4.
             EXPECT_EQ(c.flags, 0x1000F4u);
             EXPECT_TRUE(c.enabled);
             EXPECT_EQ(c.level, 2);
         }},
        {"Debugger", "<channel id='a' type='debugger' level='debug' enabled='false'/>",
         [](const ChannelConfig& c) {
             EXPECT_EQ(c.GetType(), LOG_BACKEND_DEBUGGER);
             EXPECT_EQ(c.flags, 0x1000F4u);
             EXPECT_FALSE(c.enabled);
             EXPECT_EQ(c.level, 1);
         }},
        {"Console", "<channel id='a' type='console' enabled='7'/>",
         [](const ChannelConfig& c) {
             EXPECT_EQ(c.GetType(), LOG_BACKEND_CONSOLE);
             // The console default is the null channel's 0x1000F4 with one more bit, 0x800.
             EXPECT_EQ(c.flags, 0x1008F4u);
             // A number other than zero counts as true, so "7" enables the channel just as "true"
             // would.
             EXPECT_TRUE(c.enabled);
         }},
        {"FileDefaults", "<channel id='a' type='file'/>",
         [](const ChannelConfig& c) {
             const auto& f = static_cast<const FileConfig&>(c);
             EXPECT_EQ(f.GetType(), LOG_BACKEND_FILE);
             EXPECT_EQ(f.file, "");
             EXPECT_TRUE(f.append);
             EXPECT_FALSE(f.oneday);
             EXPECT_EQ(f.maxSize, 0x100000u);
         }},
        {"FileOneDayHasNoSizeLimit", "<channel id='a' type='file' file='x.log' oneday='true'/>",
         [](const ChannelConfig& c) {
             const auto& f = static_cast<const FileConfig&>(c);
             EXPECT_EQ(f.file, "x.log");
             EXPECT_TRUE(f.oneday);
             EXPECT_TRUE(f.append);
             // Without a maxsize attribute the file type normally gets 0x100000; oneday='true'
             // changes that default to all ones, while append keeps its usual default of true.
             EXPECT_EQ(f.maxSize, 0xFFFFFFFFu);
             EXPECT_EQ(f.level, 2);
         }},
        {"SharedFile", "<channel id='a' type='sharedfile' file='s.log' timeout='250'/>",
         [](const ChannelConfig& c) {
             const auto& f = static_cast<const SharedFileConfig&>(c);
             EXPECT_EQ(f.GetType(), LOG_BACKEND_SHAREDFILE);
             // The shared file default is 0x1000F4 with the two bits 0x1000 and 0x2000 added.
             EXPECT_EQ(f.flags, 0x1030F4u);
             EXPECT_EQ(f.file, "s.log");
             EXPECT_EQ(f.maxSize, 0x2000000u);
             EXPECT_EQ(f.timeout, 250u);
         }},
        {"LogScopeDefaults", "<channel id='a' type='logscope' folder='ignored'/>",
         [](const ChannelConfig& c) {
             const auto& f = static_cast<const LogScopeConfig&>(c);
             EXPECT_EQ(f.GetType(), LOG_BACKEND_LOGSCOPE);
             EXPECT_EQ(f.folder, "");  // never read from a file
             EXPECT_EQ(f.extension, "log");
             EXPECT_EQ(f.prefix, "");
             EXPECT_EQ(f.maxSize, 0x100000);
             EXPECT_EQ(f.maxFiles, 10);
             EXPECT_EQ(f.compress, 0);  // plain text when the attribute is missing
         }},
        {"LogScopeOwn", "<channel id='a' type='logscope' prefix='scope' maxsize='2048' maxfiles='3' compress='Old'/>",
         [](const ChannelConfig& c) {
             const auto& f = static_cast<const LogScopeConfig&>(c);
             EXPECT_EQ(f.prefix, "scope");
             EXPECT_EQ(f.maxSize, 2048);
             EXPECT_EQ(f.maxFiles, 3);
             // "Old" gives 2 and, in the next case, "YES" gives 1. Capitals are accepted here,
             // unlike in level and type names, where "Info" and "Null" are refused.
             EXPECT_EQ(f.compress, 2);
         }},
        {"LogScopeCompressYes", "<channel id='a' type='logscope' compress='YES' oneday='1'/>",
         [](const ChannelConfig& c) {
             const auto& f = static_cast<const LogScopeConfig&>(c);
             EXPECT_EQ(f.compress, 1);
             EXPECT_TRUE(f.oneday);
             // The cast compares the field as 32 unsigned bits, in which the value for no size
             // limit is all ones.
             EXPECT_EQ(static_cast<uint32_t>(f.maxSize), 0xFFFFFFFFu);
         }},
        {"FileFolderDefaults", "<channel id='a' type='filefolder' folder='C:\\Logs'/>",
         [](const ChannelConfig& c) {
             const auto& f = static_cast<const FileFolderConfig&>(c);
             EXPECT_EQ(f.GetType(), LOG_BACKEND_FILEFOLDER);
             EXPECT_EQ(f.folder, "C:\\Logs");
             EXPECT_EQ(f.maxFiles, 0xFFFFFFFFu);
             EXPECT_EQ(f.maxSize, 0xFFFFFFFFu);
             EXPECT_EQ(f.maxAge, 168u);
             EXPECT_EQ(f.scanPeriod, 1800000u);
         }},
        {"FileFolderOwn",
         "<channel id='a' type='filefolder' folder='F' file='f.txt' prefix='p' extension='txt' maxfiles='5' "
         "maxsize='0x400' maxage='2' scanperiod='1000h'/>",
         [](const ChannelConfig& c) {
             const auto& f = static_cast<const FileFolderConfig&>(c);
             EXPECT_EQ(f.file, "f.txt");
             EXPECT_EQ(f.prefix, "p");
             EXPECT_EQ(f.extension, "txt");
             EXPECT_EQ(f.maxFiles, 5u);
             EXPECT_EQ(f.maxSize, 0x400u);
             EXPECT_EQ(f.maxAge, 2u);
             // The trailing "h" marks a hexadecimal number, not hours: "1000h" is 0x1000, which is
             // 4096.
             EXPECT_EQ(f.scanPeriod, 0x1000u);
         }},
        {"Gate", "<channel id='a' type='gate' server='logs.example' port='514' filter='false'/>",
         [](const ChannelConfig& c) {
             // Building a gate configuration from an element works; it is the loading of a file
             // that turns a gate channel away, as the types.config test shows.
             const auto& f = static_cast<const GateConfig&>(c);
             EXPECT_EQ(f.GetType(), LOG_BACKEND_GATE);
             EXPECT_EQ(f.server, "logs.example");
             EXPECT_EQ(f.port, 514u);
             EXPECT_FALSE(f.filter);
         }},
    };
    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        const auto config = Build(manager_, c.element, problem);
        // Has to be fatal, because the next line dereferences the pointer.
        ASSERT_NE(config, nullptr) << problem;
        c.check(*config);
    }
}

struct FlagCase {
    const char* name;
    const char* attributes;
    uint32_t expected;
    const char* traced;  // a message the case must report, or null
};

// Flags are worked out in two steps. A flags list, even an empty one, replaces the type's default;
// then the single attributes set or clear their bits on top. For example "nostderr timestamp"
// gives 0x200010, and stderr='true' clears 0x200000, leaving 0x10.
TEST_F(ConfigFilesTest, FlagsListAndFlagAttributesGiveExactlyTheirBits)
{
    // The stderr attribute works in reverse, since its bit means no stderr: false sets 0x200000
    // and true clears it. A numeric list keeps only known bits, so 0xFFFFFFFF becomes 0x303FFC.
    // That is the 0x103FFC of the last case, where thirteen attributes set thirteen bits, plus
    // 0x200000.
    const FlagCase cases[] = {
        {"NamesAndAttribute", "flags='timestamp pid' tid='true'", 0x10 | 0x1000 | 0x20, nullptr},
        {"ListReplacesTypeDefault", "flags='tzd'", 0x100000, nullptr},
        {"NoListKeepsTypeDefault", "", 0x1000F4, nullptr},
        {"AttributeFalseClears", "signature='false' eol='0'", 0x1000F4 & ~0x40u & ~0x4u, nullptr},
        {"StderrFalseSetsNoStderr", "flags='' stderr='false'", 0x200000, nullptr},
        {"StderrTrueClearsNoStderr", "flags='nostderr timestamp' stderr='true'", 0x10, nullptr},
        {"NumberIsMasked", "flags='0xFFFFFFFF'", 0x303FFC, nullptr},
        {"BadWordIsReportedAndSkipped", "flags='timestamp shiny'", 0x10, "GetFlags: invalid flag value: shiny"},
        {"EveryAttribute",
         "flags='' timestamp='1' tzd='1' tid='1' pid='1' pname='1' signature='1' dumperror='1' nolf='1' debug='1' "
         "dumpline='1' dumpfunction='1' highlight='1' eol='1'",
         0x103FFC, nullptr},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        // The null type is used because its default of 0x1000F4 is what the cases without a flags
        // list expect to start from.
        const auto config = Build(manager_, std::string("<channel id='a' type='null' ") + c.attributes + "/>", problem);
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(config->flags, c.expected);
        if (c.traced != nullptr) {
            EXPECT_TRUE(Traced(c.traced)) << Traces();
        }
    }
}

// Shared by the number test and the level test; levels are widened to uint32_t so that one table
// type fits both.
struct ValueCase {
    const char* name;
    const char* attribute;
    uint32_t expected;
};

TEST_F(ConfigFilesTest, NumbersInEveryFormGiveTheSameValueAndBadOnesKeepTheDefault)
{
    // 0x100000 is the file type's own default, so a case expecting it means the text was refused.
    // Blanks around a number are allowed but not between its digits. A value that fits 64 bits is
    // cut to its low 32: 0x100000010 is 2^32 + 16 and gives 0x10. One too large for 64 bits is
    // refused instead.
    const ValueCase cases[] = {
        {"Decimal", "4096", 4096},          {"DecimalWithBlanks", "  4096 ", 4096},
        {"HexPrefix", "0x1000", 4096},      {"HexSuffix", "1000h", 4096},
        {"BlankInsideDigits", "40 96", 0x100000}, {"Words", "big", 0x100000},
        {"Negative", "-5", 0x100000},       {"Empty", "", 0x100000},
        {"Beyond64Bits", "99999999999999999999999", 0x100000},
        {"Low32Bits", "0x100000010", 0x10},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        const auto config =
            Build(manager_, std::string("<channel id='a' type='file' maxsize='") + c.attribute + "'/>", problem);
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(static_cast<const Logging::FileConfig&>(*config).maxSize, c.expected);
    }
    // The message shows the kept default in decimal, and 1048576 is 0x100000.
    EXPECT_TRUE(Traced("GetNumber: invalid number value: maxsize=\"big\", 1048576 kept")) << Traces();
}

TEST_F(ConfigFilesTest, LevelsAreExactAndOthersAreReportedAsInformation)
{
    const ValueCase cases[] = {
        {"Debug", "debug", 1},         {"Information", "information", 2}, {"Info", "info", 2},
        {"Warning", "warning", 3},     {"Warn", "warn", 3},               {"Error", "error", 4},
        {"Critical", "critical_error", 5}, {"CapitalIsInvalid", "Info", 2}, {"NumberIsInvalid", "4", 2},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        const auto config =
            Build(manager_, std::string("<channel id='a' type='null' level='") + c.attribute + "'/>", problem);
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(static_cast<uint32_t>(config->level), c.expected);
    }
    // A refused level becomes 2, the same number as a valid "info", so the value alone cannot tell
    // the two apart. Only these trace lines prove that "Info" and "4" were refused.
    EXPECT_TRUE(Traced("GetEventLevel: invalid event level value: Info")) << Traces();
    EXPECT_TRUE(Traced("GetEventLevel: invalid event level value: 4")) << Traces();
}

TEST_F(ConfigFilesTest, TypesThatCannotBeMadeFromAFileAreReportedAndChangeNothing)
{
    const auto result = LoadOne("types.config", Wrap(
        "<channel id='g' type='gate' server='127.0.0.1' port='9'/>"
        "<channel id='c' type='custom'/>"
        "<channel id='u' type='Null'/>"
        "<channel id='n' type='null'/>"));
    // A channel that cannot be made does not fail its file: the status stays Applied and reading
    // goes on, which is why "n", the last element, still exists. Type names are matched with their
    // case, so "Null" is unknown although "null" is valid.
    EXPECT_EQ(result.status, ConfigFileStatus::Applied);
    EXPECT_FALSE(Exists("g"));
    EXPECT_FALSE(Exists("c"));
    EXPECT_FALSE(Exists("u"));
    EXPECT_TRUE(Exists("n"));
    EXPECT_TRUE(Traced("ConfigReader: channel g: type gate is not configured from files")) << Traces();
    EXPECT_TRUE(Traced("ConfigReader: channel c: type custom needs a tracer interface and is not configured from files"));
    EXPECT_TRUE(Traced("ConfigReader: channel u: unknown channel type \"Null\""));
}

TEST_F(ConfigFilesTest, RootNamedAfterTheProgramIsReadUnderItsOwnName)
{
    const std::string base = ProgramBase();
    struct RootCase {
        const char* name;
        std::string text;
        bool applied;
    };
    // The program's name is accepted as the root and nowhere else: nested under config it is
    // ignored. A channel also has to be a direct child of logging, so one inside a group is passed
    // over.
    const RootCase cases[] = {
        {"ProgramRoot", "<" + base + "><logging><channel id='hit' type='null'/></logging></" + base + ">", true},
        {"ConfigRoot", "<config><logging><channel id='hit' type='null'/></logging></config>", true},
        {"OtherRoot", "<other><logging><channel id='hit' type='null'/></logging></other>", false},
        {"ProgramLoggingUnderConfig",
         "<config><" + base + "><logging><channel id='hit' type='null'/></logging></" + base + "></config>", false},
        {"TooDeep", "<config><logging><group><channel id='hit' type='null'/></group></logging></config>", false},
        {"LoggingAsRoot", "<logging><channel id='hit' type='null'/></logging>", false},
    };
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears a channel left by an earlier case, since every case uses the same id. The result
        // is ignored because there may be nothing to remove.
        manager_.RemoveChannel("hit");
        // A root that is not recognized is no error. The file is well formed and counts as
        // Applied, so only the channel's existence shows whether its content was used.
        EXPECT_EQ(LoadOne("root.config", c.text).status, ConfigFileStatus::Applied);
        EXPECT_EQ(Exists("hit"), c.applied);
    }
}

TEST_F(ConfigFilesTest, FolderModeAppliesEveryConfigFileInNameOrder)
{
    // This file is written before A.config, so results in order of creation would fail the test.
    // Its setlevel also needs "shared" to exist already, which holds only if A.config is applied
    // first.
    WriteHost("Conf/b.config", Wrap("<channel id='b' type='null'/><setlevel id='shared' level='warning'/>"));
    WriteHost("Conf/A.config", Wrap("<channel id='a' type='null'/><channel id='shared' type='null' level='debug'/>"));
    // The extension matches without regard to case, so this file is taken, while "d.config.bak"
    // and "e.txt" below are not.
    WriteHost("Conf/c.CONFIG", Wrap("<channel id='c' type='null'/><setlevel id='shared' level='error'/>"));
    WriteHost("Conf/d.config.bak", Wrap("<channel id='d' type='null'/>"));
    WriteHost("Conf/e.txt", Wrap("<channel id='e' type='null'/>"));
    // A folder whose name fits the pattern must not be listed as a file; the count of three
    // results below covers this.
    fs::create_directories(Host("Conf/f.config"));

    const auto results = Logging::LoadConfigFiles(manager_, Windows("Conf"), "", Logging::kConfigModeFolder);
    // Fatal, because the lines below index the first three results.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].path, Windows("Conf\\A.config"));
    EXPECT_EQ(results[1].path, Windows("Conf\\b.config"));
    EXPECT_EQ(results[2].path, Windows("Conf\\c.CONFIG"));
    for (const char* name : {"a", "b", "c"})
        EXPECT_TRUE(Exists(name)) << name;
    EXPECT_FALSE(Exists("d"));
    EXPECT_FALSE(Exists("e"));
    // The last file in order has the last word.
    EXPECT_EQ(ConfigOf<Logging::NullConfig>("shared")->level, Logging::LOG_LEVEL_ERROR_TRACE);
    EXPECT_TRUE(Traced("Parsing configuration files: " + Windows("Conf") + "\\*.config")) << Traces();
}

TEST_F(ConfigFilesTest, ProgramModeAppliesOnlyTheProgramsOwnFile)
{
    const std::string own = ProgramBase() + ".config";
    WriteHost("Conf/" + own, Wrap("<channel id='own' type='null'/>"));
    WriteHost("Conf/other.config", Wrap("<channel id='other' type='null'/>"));
    WriteHost("Conf/x" + own, Wrap("<channel id='prefixed' type='null'/>"));

    const auto results = Logging::LoadConfigFiles(manager_, Windows("Conf"), "", Logging::kConfigModeProgramFile);
    // A skipped file still gets a result, so there are three entries although only two files are
    // applied. The number of results is therefore not the number of files applied.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(Exists("own"));
    EXPECT_FALSE(Exists("other"));
    // Only the end of the path counts: a longer name ending in the program's
    // file name is taken too.
    EXPECT_TRUE(Exists("prefixed"));
    EXPECT_TRUE(Traced("Skip " + Windows("Conf\\other.config"))) << Traces();
    EXPECT_TRUE(Traced("Processing " + Windows("Conf\\" + own))) << Traces();
}

// Line and column both count from 1 and mark the place where the reader gives up, not where the
// faulty element starts.
struct MalformedCase {
    const char* name;
    std::string text;
    int line;
    int column;
};

TEST_F(ConfigFilesTest, MalformedFilesAreReportedWithTheirPlaceAndApplyNothing)
{
    // A valid channel placed ahead of the error in many cases. It would exist afterwards if
    // elements were applied while parsing, so its absence shows that the whole document is parsed
    // before anything takes effect.
    const std::string good = "<channel id='early' type='null'/>";
    // The depth limit behind the TooDeep column is 256 open elements. config and logging use two,
    // so 254 "<d>" tags fit and the next is refused at its "<". The column is 17 + 33 + 254 * 3 +
    // 1 = 813, and 300 tags are enough to get there.
    std::string deep = "<config><logging>" + good;
    for (int i = 0; i < 300; ++i)
        deep += "<d>";
    // The two opening tags take 17 characters and the valid channel 33, so what follows them on
    // one line starts at column 51. A wrong end tag is reported at its name, two further on, at
    // 53. A repeated attribute is reported at its second name: "<channel id='a' " is 16
    // characters, giving 67. The cases with NUL bytes pass an explicit length, since a plain
    // literal would end at the first one.
    const MalformedCase cases[] = {
        {"Empty", "", 1, 1},
        {"OnlyDeclaration", "<?xml version='1.0'?>\n", 2, 1},
        {"Unclosed", "<config>\n<logging>" + good, 2, 43},
        {"EndTagMismatch", "<config><logging>" + good + "</config></logging>", 1, 53},
        {"UnquotedValue", "<config><logging>" + good + "<channel id=x/></logging></config>", 1, 63},
        {"RepeatedAttribute", "<config><logging>" + good + "<channel id='a' id='b'/></logging></config>", 1, 67},
        {"UnknownEntity", "<config a='&nbsp;'><logging>" + good + "</logging></config>", 1, 12},
        {"CharacterReferenceToNul", "<config a='&#0;'><logging>" + good + "</logging></config>", 1, 12},
        {"ContentAfterRoot", "<config><logging>" + good + "</logging></config>\n<config/>", 2, 1},
        {"TextBeforeRoot", "junk<config/>", 1, 1},
        {"NotUtf8", "<config><logging>" + good + "</logging>\n<x a='\xE9t\xE9'/></config>", 2, 7},
        {"NulByte", std::string("<config><logging>") + good + std::string("\0", 1) + "</logging></config>", 1, 51},
        {"InternalDtdSubset", "<!DOCTYPE config [<!ENTITY x 'y'>]><config/>", 1, 18},
        {"StrayLessThan", "<config><logging>" + good + "< /logging></config>", 1, 51},
        {"AttributeWithoutBlank", "<config><logging>" + good + "<setlevel id='a'level='debug'/></logging></config>", 1,
         67},
        {"LessThanInValue", "<config a='<'/>", 1, 12},
        {"UnterminatedComment", "<config><!-- never ends", 1, 9},
        {"TooDeep", deep, 1, 17 + 33 + 256 * 3 - 2 * 3 + 1},
        {"Utf16", std::string("\xFF\xFE<\0c\0/\0>\0", 10), 1, 1},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        manager_.RemoveChannel("early");
        const auto result = LoadOne("bad.config", c.text);
        // One status covers every kind of malformed text, so the position is what tells the cases
        // apart.
        EXPECT_EQ(result.status, ConfigFileStatus::NotWellFormed);
        EXPECT_FALSE(result.reason.empty());
        EXPECT_EQ(result.line, c.line) << result.reason;
        EXPECT_EQ(result.column, c.column) << result.reason;
        EXPECT_FALSE(Exists("early"));
        EXPECT_TRUE(Traced("XML parser error. Line " + std::to_string(c.line) + ", Column " + std::to_string(c.column)))
            << Traces();
    }
}

TEST_F(ConfigFilesTest, MissingAndHugeFilesAreReportedAndSkipped)
{
    // Nothing has been written in this test, yet a file asked for by name still yields one result,
    // which carries the failure.
    const auto missing = Logging::LoadConfigFiles(manager_, Windows("Conf"), "none.config", 3);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].status, ConfigFileStatus::OpenFailed);
    EXPECT_EQ(missing[0].errorCode, 0x40007u);
    EXPECT_TRUE(Traced("Cannot read " + Windows("Conf\\none.config") + ": error 0x40007")) << Traces();
    // No text was read, so there is no place to point at and both numbers are zero.
    EXPECT_TRUE(Traced("XML parser error. Line 0, Column 0")) << Traces();

    std::string huge = "<config><logging><channel id='huge' type='null'/>";
    // The blanks alone already reach the limit, and the tags around them add 68 bytes. Blanks are
    // harmless content, so the document is well formed and size is the only reason to refuse it.
    huge += std::string(Logging::kMaxConfigFileSize, ' ');
    huge += "</logging></config>";
    EXPECT_EQ(LoadOne("huge.config", huge).status, ConfigFileStatus::TooLarge);
    EXPECT_FALSE(Exists("huge"));
}

TEST_F(ConfigFilesTest, AFileThatIsALinkIsNotRead)
{
    // The target is a valid configuration, so the channel "linked" would exist if the link were
    // followed.
    WriteHost("Elsewhere/target.config", Wrap("<channel id='linked' type='null'/>"));
    fs::create_directories(Host("Conf"));
    std::string why;
    // Creating links can be impossible on some systems, so the test is skipped there instead of
    // failing.
    if (!Logging::Testing::MakeSymbolicLink(Host("Elsewhere/target.config"), Host("Conf/linked.config"), false, why))
        GTEST_SKIP() << "cannot make a symbolic link here: " << why;
    const auto linked = Logging::LoadConfigFiles(manager_, Windows("Conf"), "linked.config", 3);
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(linked[0].status, ConfigFileStatus::IsLink);
    EXPECT_FALSE(Exists("linked"));
    EXPECT_TRUE(Traced("Skip " + Windows("Conf\\linked.config") + ": a link is not followed")) << Traces();
}

TEST_F(ConfigFilesTest, PropertiesAreSetFirstAndTypedOnesChecked)
{
    const auto result = LoadOne("props.config", Wrap(
        "<channel id='log' type='file' file='" + Windows("Logs\\p.log") + "'>"
        "<property name='maxSize' type='dword'>0x800</property>"
        "<property name='count' type='dword'>12</property>"
        "<property name='note' type='dword'>not a number</property>"
        "<property name='label' type='float'>15</property>"
        "<property>7</property>"
        "<group><property name='nested'>8</property></group>"
        "</channel>"));
    EXPECT_EQ(result.status, ConfigFileStatus::Applied);
    const auto file = ConfigOf<Logging::FileConfig>("log");
    ASSERT_NE(file, nullptr);
    // A property named maxSize lands in the configuration's own field: the text 0x800 becomes
    // 2048, replacing the default.
    EXPECT_EQ(file->maxSize, 0x800u);
    std::string text;
    uint32_t number = 0;
    EXPECT_EQ(manager_.GetDWordProperty("log", "count", number), 0);
    EXPECT_EQ(number, 12u);
    // Set first, then checked: a type that is no type keeps the value.
    EXPECT_EQ(manager_.GetProperty("log", "label", text), 0);
    EXPECT_EQ(text, "15");
    // Only direct children of the channel are read as its properties; this one sits inside a
    // group.
    EXPECT_NE(manager_.GetProperty("log", "nested", text), 0);
    // The list leaves out maxSize, which is a field of the configuration, and "note", whose text
    // is no dword. The property without a name and the nested one add nothing either.
    EXPECT_EQ(manager_.GetPropertyName("log", true), (std::vector<std::string>{"count", "label"}));
    EXPECT_TRUE(Traced("PropReader: invalid dword property: not a number")) << Traces();
    EXPECT_TRUE(Traced("PropReader: unsupported property type: float")) << Traces();
    EXPECT_FALSE(Traced("PropReader: invalid dword property: 12")) << Traces();
}

TEST_F(ConfigFilesTest, NonAsciiTextsKeepTheirCharacters)
{
    // The UTF-8 bytes are written as escapes so that the name does not depend on the source file's
    // encoding. An escape ends at the first character that is no hexadecimal digit, so the "t"
    // after \xA9 is a letter of its own.
    const std::string name = "Journaux \xC3\xA9t\xC3\xA9";
    // The host's view of the folder, its name given as UTF-8 on every platform.
    const fs::path folder(std::u8string(reinterpret_cast<const char8_t*>(Host(name).c_str())));
    fs::create_directories(folder);
    const auto result = LoadOne("text.config", Wrap(
        "<channel id='log' type='file' file='" + Windows(name) + "\\app.log' msgprefix='&#x20AC; ' flags=''/>"));
    EXPECT_EQ(result.status, ConfigFileStatus::Applied);
    Logging::LogRecord record;
    record.InitReadyText("log", Logging::LOG_LEVEL_WARNING, "price", 5);
    manager_.WriteRecord("log", record);
    std::ifstream in(folder / "app.log", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // The reference &#x20AC; in the prefix comes out as the three UTF-8 bytes E2 82 AC, and the
    // blank after it in the attribute is kept.
    EXPECT_EQ(text.str(), "\xE2\x82\xAC price\n");
}

TEST_F(ConfigFilesTest, AFolderThatIsALinkIsNotListed)
{
    WriteHost("Elsewhere/planted.config", Wrap("<channel id='planted' type='null'/>"));
    std::string why;
    if (!Logging::Testing::MakeSymbolicLink(Host("Elsewhere"), Host("Conf"), true, why))
        GTEST_SKIP() << "cannot make a symbolic link here: " << why;
    const auto results = Logging::LoadConfigFiles(manager_, Windows("Conf"), "", Logging::kConfigModeFolder);
    // A linked folder gives no results at all, whereas a linked file asked for by name gives one
    // with the status IsLink.
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(Exists("planted"));
    EXPECT_TRUE(Traced("Skip " + Windows("Conf") + ": a link is not followed")) << Traces();
}

TEST_F(ConfigFilesTest, AnEmptyFolderMeansTheProgramsFolder)
{
    // Only the trace is checked, because the test does not control what lies beside the
    // executable. Program mode keeps unrelated configuration files there from being applied.
    Logging::LoadConfigFiles(manager_, "", "", Logging::kConfigModeProgramFile);
    EXPECT_TRUE(Traced("Parsing configuration files: " + Logging::GetExecutableDirectory() + "\\*.config"))
        << Traces();
}

namespace {

// A decoder of the binary form that ignores the bytes and plays the events
// of its script: "<name" opens, "@name=value" adds an attribute, "#text" adds
// text, ">" closes.
Logging::BinaryConfigDecoder ScriptDecoder(std::vector<std::string> script, bool result = true)
{
    // The script and the result are captured by value, because the installed decoder is called
    // long after this function and its arguments are gone.
    return [script, result](const std::string& bytes, Logging::ConfigXmlSink& sink, std::string& reason) {
        // The decoder should be called only for content that starts with this mark, so a text file
        // sent to it by mistake fails here.
        EXPECT_EQ(bytes.compare(0, 4, "BXML"), 0);
        for (const std::string& step : script) {
            if (step[0] == '<') {
                sink.OpenTag(step.substr(1));
            } else if (step[0] == '@') {
                // Splits at the first "=": in "@id=bin" it is at index 3, so two characters from
                // index 1 give "id" and the rest gives "bin". A step of this kind needs an equals
                // sign.
                const size_t equals = step.find('=');
                sink.AddAttribute(step.substr(1, equals - 1), step.substr(equals + 1));
            } else if (step[0] == '#') {
                sink.AddText(step.substr(1));
            } else {
                // Any step that starts with none of the three marks above closes a tag; ">" is
                // just the spelling the scripts use.
                sink.CloseTag();
            }
        }
        // Failure is reported only after all events have been played, so the sink may already hold
        // a complete document that must then be thrown away.
        if (!result)
            reason = "stopped at byte 9";
        return result;
    };
}

// The installed decoder outlives a single test. Resetting it in a destructor also works when a
// fatal assertion leaves the test early, so later tests do not inherit a script.
struct DecoderReset {
    ~DecoderReset() { Logging::SetBinaryConfigDecoder(nullptr); }
};

}  // namespace

TEST_F(ConfigFilesTest, BinaryFormIsReadThroughTheInstalledDecoder)
{
    const DecoderReset reset;
    const std::string binary = "BXML\x01\x01 whatever follows";
    // Loaded before any decoder is installed, to show that the binary form is recognized and
    // refused with a reason of its own instead of being parsed as text.
    const auto unread = LoadOne("binary.config", binary);
    EXPECT_EQ(unread.status, ConfigFileStatus::NotWellFormed);
    EXPECT_EQ(unread.reason, "the binary XML form cannot be read: no decoder is installed");

    // A repeated attribute keeps its first value, as the binary form's own
    // tree builder does; the pieces of a text join.
    fs::create_directories(Host("Logs"));
    // The script describes a file channel with two level attributes, of which "error" has to win,
    // and a property whose text arrives in the pieces "0x4" and "00".
    Logging::SetBinaryConfigDecoder(ScriptDecoder({"<config", "#\r\n", "<logging", "<channel", "@id=bin", "@type=file",
                                                   "@file=" + Windows("Logs\\bin.log"), "@level=error",
                                                   "@level=debug", "<property", "@name=maxSize", "#0x4", "#00", ">",
                                                   ">", ">", ">"}));
    const auto applied = LoadOne("binary.config", binary);
    EXPECT_EQ(applied.status, ConfigFileStatus::Applied) << applied.reason;
    const auto config = ConfigOf<Logging::FileConfig>("bin");
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->level, Logging::LOG_LEVEL_ERROR_TRACE);
    std::string size;
    EXPECT_EQ(manager_.GetProperty("bin", "maxSize", size), 0);
    // The joined text 0x400 is read as a number for the maxSize field, and asking for the property
    // gives it back in decimal, 1024.
    EXPECT_EQ(size, "1024");
    // A text file is still the text reader's.
    EXPECT_EQ(LoadOne("text.config", Wrap("<channel id='txt' type='null'/>")).status, ConfigFileStatus::Applied);
    // The script decoder is still installed at this point and knows nothing of "txt", so the
    // channel can only have come from the text reader.
    EXPECT_TRUE(Exists("txt"));

    // In the first case the events form a complete document and only the decoder's return value is
    // false, so its own reason is passed on. In the others the decoder reports success and the
    // shape of the tree is at fault: three opened tags with two closed, a second root, or no
    // events at all.
    const struct {
        const char* name;
        std::vector<std::string> script;
        bool result;
        const char* reason;
    } broken[] = {
        {"DecoderFails", {"<config", "<logging", "<channel", "@id=x", "@type=null", ">", ">", ">"}, false,
         "stopped at byte 9"},
        {"Unclosed", {"<config", "<logging", "<channel", "@id=x", "@type=null", ">", ">"}, true,
         "the document ends inside an element"},
        {"SecondRoot", {"<config", "<logging", "<channel", "@id=x", "@type=null", ">", ">", ">", "<config", ">"}, true,
         "a second root element"},
        {"NoRoot", {}, true, "the document has no root element"},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.name);
        Logging::SetBinaryConfigDecoder(ScriptDecoder(c.script, c.result));
        const auto result = LoadOne("binary.config", binary);
        EXPECT_EQ(result.status, ConfigFileStatus::NotWellFormed);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_FALSE(Exists("x"));
        EXPECT_TRUE(Traced("XML parser error. Line 0, Column 0")) << Traces();
    }
}
