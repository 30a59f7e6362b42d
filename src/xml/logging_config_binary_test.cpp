// Logging configuration files in the binary XML form, read by the logging
// module's reader through this module's decoders: files written by
// xml_document::Write (version 1) and laid out by hand (version 2).
#include "xml/logging_config_binary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "logging/channel_config.h"
#include "logging/config_files.h"
#include "logging/manager.h"
#include "testsupport/debug_output.h"
#include "testsupport/machine_fixture.h"
#include "xml/xml_document.h"
#include "xml_test_util.h"

namespace {

namespace fs = std::filesystem;

using XmlTest::Bytes;

// A text document in the binary form, as xml_document writes it.
std::string Binary(const std::string& text)
{
    // The checks here are non-fatal, since a function that returns a value cannot use the ASSERT
    // macros. If loading fails, the document is empty, nothing is written and the signature check
    // reports a second failure.
    XmlTest::StringInput input(text);
    xml_document document;
    int line = 0;
    int column = 0;
    EXPECT_TRUE(document.Load(&input, line, column)) << line << ":" << column;
    XmlTest::StringOutput output;
    document.Write(&output, xml_document::kBinary);
    EXPECT_EQ(output.bytes.compare(0, 5, "BXML\x01"), 0);
    return output.bytes;
}

// Runs each test with the binary decoder installed and a logging manager of its own. LoadOne puts
// a file on the test machine's drive C and has the logging module read it; Traced then searches
// the captured debug output for what was reported meanwhile.
class BinaryLoggingConfig : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        Common::UseBinaryLoggingConfig();
        // Traced compares whole lines, so the trace channel is set to put no optional parts such
        // as a time stamp into them.
        Logging::DebuggerConfig traces;
        traces.flags = 0;
        ASSERT_EQ(manager_.TuneChannel(Logging::kTraceChannel, traces), 0);
    }
    // The decoder is registered outside the manager, so it would otherwise stay installed for
    // tests that run later in the same process.
    void TearDown() override { Logging::SetBinaryConfigDecoder(nullptr); }

    // Writes C:\Conf\<name> and loads it alone.
    Logging::ConfigFileResult LoadOne(const std::string& name, const std::string& bytes)
    {
        // The same folder under two names: the host path for writing the file, and the drive path
        // that the logging module is given below.
        const std::string host = machine_.Path("drive_c/Conf/" + name);
        fs::create_directories(fs::path(host).parent_path());
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before loading starts. Binary mode keeps CR and LF bytes as they are, and an earlier
        // file of that name is replaced.
        std::ofstream(host, std::ios::binary) << bytes;
        const auto results =
            Logging::LoadConfigFiles(manager_, machine_.DrivePath("Conf"), name, Logging::kConfigModeNamedFile);
        // A wrong count fails the test without ending it, so the empty case still needs the
        // default result below; front() on an empty vector is undefined.
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? Logging::ConfigFileResult() : results.front();
    }
    bool Traced(const std::string& line) const
    {
        std::istringstream lines(debugOutput_.Text());
        for (std::string traced; std::getline(lines, traced);) {
            // getline splits at LF only, so a line that ended in CR LF still carries its CR, which
            // would defeat the exact comparison.
            if (!traced.empty() && traced.back() == '\r')
                traced.pop_back();
            if (traced == line)
                return true;
        }
        return false;
    }

    testsupport::DebugOutputCapture debugOutput_;
    Logging::LoggingManager manager_;
};

TEST_F(BinaryLoggingConfig, AWrittenDocumentTakesEffectAsItsText)
{
    const std::string logFile = machine_.DrivePath("Logs\\app.log");
    fs::create_directories(machine_.Path("drive_c/Logs"));
    // The values are chosen to show damage on the way: a hexadecimal number with blanks around it,
    // a prefix with letters outside ASCII, and line breaks with tabs between the elements.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<config>\r\n\t<logging>\r\n"
        "\t\t<channel id=\"log\" type=\"file\" file=\"" + logFile + "\" append=\"false\" maxsize=\" 0x2000 \" "
        "flags=\"timestamp pid\" msgprefix=\"[\xC3\xA9t\xC3\xA9]:\">\r\n"
        "\t\t\t<property name=\"count\" type=\"dword\">16</property>\r\n"
        "\t\t</channel>\r\n"
        "\t\t<setlevel id=\"log\" level=\"warning\"/>\r\n"
        "\t\t<default id=\"log\"/>\r\n"
        "\t</logging>\r\n</config>\r\n";
    const auto result = LoadOne("binary.config", Binary(text));
    EXPECT_EQ(result.status, Logging::ConfigFileStatus::Applied) << result.reason;

    std::unique_ptr<Logging::ChannelConfig> config;
    ASSERT_EQ(manager_.GetChannelConfig("log", config), 0);
    ASSERT_NE(config, nullptr);
    // This has to be a fatal check: the static_cast below is valid only when the configuration
    // really is a FileConfig.
    ASSERT_EQ(config->GetType(), Logging::FileConfig::kType);
    const auto& file = static_cast<const Logging::FileConfig&>(*config);
    EXPECT_EQ(file.file, logFile);
    EXPECT_FALSE(file.append);
    EXPECT_EQ(file.maxSize, 0x2000u);
    EXPECT_EQ(file.flags, static_cast<uint32_t>(Logging::OF_TIMESTAMP | Logging::OF_PID));
    // The two-byte UTF-8 letters become single wide units in the document and are turned back into
    // UTF-8 by the decoder's adapter, so equal bytes here prove both conversions.
    EXPECT_EQ(file.msgprefix, "[\xC3\xA9t\xC3\xA9]:");
    // The level comes from the separate setlevel element, not from an attribute of the channel.
    EXPECT_EQ(file.level, Logging::LOG_LEVEL_WARNING);
    std::string count;
    EXPECT_EQ(manager_.GetProperty("log", "count", count), 0);
    EXPECT_EQ(count, "16");
    EXPECT_EQ(manager_.GetDefaultChannel(), "log");
}

// xml_document writes version 1 only, so this input is laid out by hand. The attribute name "id"
// is spelled out at <channel> as number 4, and <default> refers to it by that number alone, which
// also covers the reuse of a known name.
TEST_F(BinaryLoggingConfig, VersionTwoIsReadToo)
{
    // <config><logging>CR LF<channel id="app" type="null" level="debug"/>
    // <default id="app"/></logging></config>, each name defined on first use.
    const std::string bytes =
        "BXML" + Bytes({2, 0}) +
        Bytes({1, 6, 'c', 'o', 'n', 'f', 'i', 'g', 0, 0}) +                      // <config>, no text
        Bytes({2, 7, 'l', 'o', 'g', 'g', 'i', 'n', 'g', 0, 4, '\r', '\n'}) +    // <logging>, its text
        Bytes({3, 7, 'c', 'h', 'a', 'n', 'n', 'e', 'l'}) +                       // <channel
        Bytes({4, 2, 'i', 'd', 6, 'a', 'p', 'p'}) +                              //  id="app"
        Bytes({5, 4, 't', 'y', 'p', 'e', 8, 'n', 'u', 'l', 'l'}) +               //  type="null"
        Bytes({6, 5, 'l', 'e', 'v', 'e', 'l', 10, 'd', 'e', 'b', 'u', 'g', 0}) + //  level="debug">
        Bytes({0, 0}) +                                                          // no text, no children
        Bytes({0}) +                                                             // the text after it
        Bytes({7, 7, 'd', 'e', 'f', 'a', 'u', 'l', 't'}) +                       // <default
        Bytes({4, 6, 'a', 'p', 'p', 0}) +                                        //  id="app">
        Bytes({0, 0}) +                                                          // no text, no children
        Bytes({0, 0}) +                                                          // text; end of <logging>
        Bytes({0, 0});                                                           // text; end of <config>
    const auto result = LoadOne("two.config", bytes);
    EXPECT_EQ(result.status, Logging::ConfigFileStatus::Applied) << result.reason;
    std::unique_ptr<Logging::ChannelConfig> config;
    ASSERT_EQ(manager_.GetChannelConfig("app", config), 0);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->GetType(), Logging::NullConfig::kType);
    // The level attribute stands on the channel element itself here, and its text "debug" maps to
    // LOG_LEVEL_DEBUG_TRACE.
    EXPECT_EQ(config->level, Logging::LOG_LEVEL_DEBUG_TRACE);
    EXPECT_EQ(manager_.GetDefaultChannel(), "app");
}

TEST_F(BinaryLoggingConfig, DamagedDocumentsAreReportedAndSkipped)
{
    const std::string whole = Binary("<config><logging><setlevel id=\"app\" level=\"error\"/></logging></config>");
    // CutShort loses its last three bytes, so the decoder runs out of input. SignatureOnly is
    // shorter than the six-byte head and fails before a decoder is chosen. UnknownVersion has a
    // new head with version 3 in front of the intact body, so the version alone is at fault.
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;  // the start of the reported reason
    } cases[] = {
        {"CutShort", whole.substr(0, whole.size() - 3), "The binary XML document is malformed."},
        {"SignatureOnly", "BXML", "The binary XML document is malformed."},
        {"UnknownVersion", "BXML" + Bytes({3, 1}) + whole.substr(6), "The binary XML version is not supported."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = LoadOne("damaged.config", c.bytes);
        EXPECT_EQ(result.status, Logging::ConfigFileStatus::NotWellFormed);
        // Only the start is compared, because the decoder appends details such as "(at byte 4)"
        // for SignatureOnly or "(version 3)" for UnknownVersion.
        EXPECT_EQ(result.reason.rfind(c.reason, 0), 0u) << result.reason;
        // The binary form has no lines or columns, so both are reported as 0; the byte offset,
        // where there is one, is part of the reason.
        EXPECT_TRUE(Traced("XML parser error. Line 0, Column 0")) << debugOutput_.Text();
        // The setlevel element of the sample names "app", so a document applied in part could show
        // up as this channel.
        EXPECT_FALSE(manager_.ChannelExists("app", true));
    }
}

}  // namespace
