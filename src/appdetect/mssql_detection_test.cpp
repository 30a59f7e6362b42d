/*
 * Checks the detection from end to end against registry contents written as .reg text, and then
 * its patterns, collections and registry calls one by one. A small builder produces the text for
 * one registry view, the fixtures load it, and the tests compare the returned number or the chain
 * of thrown errors. The error tests also fix the codes, the messages and the path named in the
 * cause. Cases that need different keys in the two views are passed over on real Windows.
 */
#include "appdetect/mssql_detection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "appdetect_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"

namespace {

using appdetect_test::Caught;
using appdetect_test::ChainCodes;

// .reg lines of the SQL Server keys in one view.
class SqlKeys {
public:
    // The opening bracket is left unclosed so that Raw can append a subkey before closing it. The
    // WOW6432Node branch is where the 32-bit view of the SOFTWARE key is kept.
    explicit SqlKeys(bool wow64) : root_(wow64 ? "[HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Microsoft SQL Server"
                                               : "[HKLM\\SOFTWARE\\Microsoft\\Microsoft SQL Server")
    {
    }
    SqlKeys& Instances(const std::vector<std::string>& names)
    {
        // Builds the bytes of a multi-string in UTF-16, low byte first. The name "AB" gives
        // 41,00,42,00 and its terminator 00,00, and one more 00,00 closes the list. The high byte
        // is fixed at 00, so names have to be plain ASCII.
        std::string hex;
        for (const std::string& name : names) {
            for (char c : name)
                hex += Byte(static_cast<unsigned char>(c)) + ",00,";
            hex += "00,00,";
        }
        hex += "00,00";
        text_ += root_ + "]\n\"InstalledInstances\"=hex(7):" + hex + "\n";
        return *this;
    }
    // Writes the section header again on every call, so keys can be added in any order and a
    // section may occur twice. An empty subkey means the SQL Server key itself. `line` is taken as
    // it is, which lets a test store a value of the wrong type.
    SqlKeys& Raw(const std::string& subkey, const std::string& line)
    {
        text_ += root_ + (subkey.empty() ? "" : "\\" + subkey) + "]\n" + line + "\n";
        return *this;
    }
    SqlKeys& Identifier(const std::string& name, const std::string& id)
    {
        return Raw("Instance Names\\SQL", "\"" + name + "\"=\"" + id + "\"");
    }
    // The state is written as eight hexadecimal digits, so 1 becomes dword:00000001.
    SqlKeys& State(const std::string& id, uint32_t state)
    {
        char line[64];
        std::snprintf(line, sizeof line, "\"SQL_Engine_Core_Inst\"=dword:%08x", state);
        return Raw(id + "\\ClusterState", line);
    }
    SqlKeys& ClusterName(const std::string& id, const std::string& name)
    {
        return Raw(id + "\\Cluster", "\"ClusterName\"=\"" + name + "\"");
    }
    // A whole cluster instance.
    SqlKeys& Clustered(const std::string& name, const std::string& id, const std::string& clusterName)
    {
        return Identifier(name, id).State(id, 1).ClusterName(id, clusterName);
    }
    // Refers to the builder's own string. The tables call it on temporaries, which works because
    // the text is copied into a std::string before the builder is gone.
    const std::string& Text() const { return text_; }

private:
    static std::string Byte(unsigned char b)
    {
        // Two digits and the terminator.
        char text[3];
        std::snprintf(text, sizeof text, "%02x", b);
        return text;
    }
    std::string root_;
    std::string text_;
};

SqlKeys Keys64()
{
    return SqlKeys(false);
}

SqlKeys Keys32()
{
    return SqlKeys(true);
}

// `registry` may be empty, which stands for a machine without the keys; `expected` is the number
// DetectSqlServer returns.
struct DetectionCase {
    const char* name;
    std::string registry;
    int32_t expected;
    bool viewSpecific;  // the two views hold different keys
};

// The cases cut the chain from name to cluster name at one link after another and expect 1 each
// time, then 2 for a whole chain. In FirstClusteredSecondNotExamined the second state has the
// wrong type, so a 2 instead of an exception shows that the search stopped at FIRST. In
// Cluster64AfterPlain32 the plain 32-bit instance must not keep the 64-bit view from being
// searched. In Plain64OnlyWithEmpty32List the 32-bit list holds just an empty name, so the 1 has
// to come from the 64-bit view.
std::vector<DetectionCase> DetectionCases()
{
    return {
        {"NothingInstalled", "", 0, false},
        {"KeyWithoutList", Keys64().Raw("", "\"Other\"=\"x\"").Text(), 0, false},
        {"OnlyEmptyNames", Keys64().Instances({"", ""}).Text(), 0, false},
        {"NameWithoutIdentifier", Keys64().Instances({"MSSQLSERVER"}).Text(), 1, false},
        {"EmptyIdentifier", Keys64().Instances({"MSSQLSERVER"}).Identifier("MSSQLSERVER", "").Text(), 1, false},
        {"StateZero",
         Keys64()
             .Instances({"MSSQLSERVER"})
             .Identifier("MSSQLSERVER", "MSSQL15.MSSQLSERVER")
             .State("MSSQL15.MSSQLSERVER", 0)
             .ClusterName("MSSQL15.MSSQLSERVER", "SQLCLUSTER")
             .Text(),
         1, false},
        {"StateOneWithoutClusterKey",
         Keys64()
             .Instances({"MSSQLSERVER"})
             .Identifier("MSSQLSERVER", "MSSQL15.MSSQLSERVER")
             .State("MSSQL15.MSSQLSERVER", 1)
             .Text(),
         1, false},
        {"StateOneWithEmptyClusterName",
         Keys64().Instances({"MSSQLSERVER"}).Clustered("MSSQLSERVER", "MSSQL15.MSSQLSERVER", "").Text(), 1, false},
        {"DefaultInstanceClustered",
         Keys64().Instances({"MSSQLSERVER"}).Clustered("MSSQLSERVER", "MSSQL15.MSSQLSERVER", "SQLCLUSTER").Text(), 2,
         false},
        {"NamedInstanceClusteredAfterPlainOnes",
         Keys64()
             .Instances({"MSSQLSERVER", "SQLEXPRESS", "REPORTING"})
             .Identifier("MSSQLSERVER", "MSSQL15.MSSQLSERVER")
             .Identifier("SQLEXPRESS", "MSSQL15.SQLEXPRESS")
             .State("MSSQL15.SQLEXPRESS", 0)
             .Clustered("REPORTING", "MSSQL13.REPORTING", "REPCLUSTER")
             .Text(),
         2, false},
        {"FirstClusteredSecondNotExamined",
         Keys64()
             .Instances({"FIRST", "SECOND"})
             .Clustered("FIRST", "MSSQL15.FIRST", "CL")
             .Identifier("SECOND", "MSSQL15.SECOND")
             // Would fail if it were read.
             .Raw("MSSQL15.SECOND\\ClusterState", "\"SQL_Engine_Core_Inst\"=\"1\"")
             .Text(),
         2, false},
        {"Plain32BitInstanceOn64BitMachine", Keys32().Instances({"SQLEXPRESS"}).Text(), 1, true},
        {"Clustered32BitInstance",
         Keys32().Instances({"SQLEXPRESS"}).Clustered("SQLEXPRESS", "MSSQL10.SQLEXPRESS", "CL32").Text(), 2, true},
        {"Cluster64AfterPlain32",
         Keys32().Instances({"SQLEXPRESS"}).Text() +
             Keys64().Instances({"MSSQLSERVER"}).Clustered("MSSQLSERVER", "MSSQL15.MSSQLSERVER", "CL64").Text(),
         2, true},
        {"Plain64OnlyWithEmpty32List", Keys32().Instances({""}).Text() + Keys64().Instances({"MSSQLSERVER"}).Text(), 1,
         true},
        // The cluster settings belong to the view that lists the instance.
        {"ClusterKeysInTheOtherView",
         Keys32().Instances({"MSSQLSERVER"}).Text() +
             Keys64().Clustered("MSSQLSERVER", "MSSQL15.MSSQLSERVER", "CL64").Text(),
         1, true},
    };
}

TEST(SqlServerDetection, ResultsOverTheSimulatedRegistry)
{
    for (const DetectionCase& c : DetectionCases()) {
        SCOPED_TRACE(c.name);
        if (c.viewSpecific && testsupport::kRealWindows)
            continue;  // the test's own keys on Windows are not redirected for 32-bit views
        // Both fixtures are made anew in each pass, so that a case does not start with the keys of
        // the one before it.
        testsupport::ScopedMachine machine;
        testsupport::ScopedTestRegistry registry;
        if (!c.registry.empty())
            testsupport::AddRegistry(c.registry);
        EXPECT_EQ(MSSQLServerDetection::DetectSqlServer(), c.expected);
        // Nothing is cached: the same answer again, from the registry.
        EXPECT_EQ(MSSQLServerDetection::DetectSqlServer(), c.expected);
    }
}

// Takes one registry through the results 0, 1 and 2, adding keys between the calls.
TEST(SqlServerDetection, EveryCallReadsTheRegistryAgain)
{
    testsupport::ScopedMachine machine;
    testsupport::ScopedTestRegistry registry;
    EXPECT_EQ(MSSQLServerDetection::DetectSqlServer(), 0);
    testsupport::AddRegistry(Keys64().Instances({"MSSQLSERVER"}).Text());
    EXPECT_EQ(MSSQLServerDetection::DetectSqlServer(), 1);
    // Adds the cluster keys without the list. The result 2 therefore also depends on the list
    // added before still being there.
    testsupport::AddRegistry(Keys64().Clustered("MSSQLSERVER", "MSSQL15.MSSQLSERVER", "CL").Text());
    EXPECT_EQ(MSSQLServerDetection::DetectSqlServer(), 2);
}

// A value of the wrong type must surface as an error and not pass for a missing one, which would
// give a result of 0 or 1. The cases cover the list, the identifier, the state and the cluster
// name. The list fails in InstancesFromRegistry and the others in ClusterPattern, yet both wrap
// the failure in the same way.
TEST(SqlServerDetection, ValuesOfTheWrongTypeAreErrors)
{
    // `path` is the end of the cause's message. For the list it has two backslashes before
    // InstalledInstances, because the root path already ends in one.
    struct Case {
        const char* name;
        std::string registry;
        std::wstring path;
    } cases[] = {
        {"StateAsString",
         Keys64()
             .Instances({"MSSQLSERVER"})
             .Identifier("MSSQLSERVER", "MSSQL15.MSSQLSERVER")
             .Raw("MSSQL15.MSSQLSERVER\\ClusterState", "\"SQL_Engine_Core_Inst\"=\"1\"")
             .Text(),
         L"Software\\Microsoft\\Microsoft SQL Server\\MSSQL15.MSSQLSERVER\\ClusterState\\SQL_Engine_Core_Inst"},
        {"IdentifierAsNumber",
         Keys64().Instances({"MSSQLSERVER"}).Raw("Instance Names\\SQL", "\"MSSQLSERVER\"=dword:00000001").Text(),
         L"Software\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL\\MSSQLSERVER"},
        {"ListAsString", Keys64().Raw("", "\"InstalledInstances\"=\"MSSQLSERVER\"").Text(),
         L"Software\\Microsoft\\Microsoft SQL Server\\\\InstalledInstances"},
        {"ClusterNameAsNumber",
         Keys64()
             .Instances({"MSSQLSERVER"})
             .Identifier("MSSQLSERVER", "MSSQL15.MSSQLSERVER")
             .State("MSSQL15.MSSQLSERVER", 1)
             .Raw("MSSQL15.MSSQLSERVER\\Cluster", "\"ClusterName\"=dword:00000001")
             .Text(),
         L"Software\\Microsoft\\Microsoft SQL Server\\MSSQL15.MSSQLSERVER\\Cluster\\ClusterName"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        testsupport::ScopedTestRegistry registry;
        testsupport::AddRegistry(c.registry);
        const Common::Error error = Caught([] { MSSQLServerDetection::DetectSqlServer(); });
        // The chain runs from the outermost error inwards: the instances error, the access error
        // with the path, then the registry's type mismatch. Deeper causes are cut off, so their
        // number does not matter here.
        std::vector<uint32_t> codes = ChainCodes(error);
        if (codes.size() > 3)
            codes.resize(3);
        EXPECT_EQ(codes, (std::vector<uint32_t>{0x570106, 0x570103, 0xBE0083}));
        EXPECT_EQ(error.GetDescription(),
                  L"Failed to get stored information about Microsoft SQL instances installed on the local machine.");
        EXPECT_EQ(error.GetCause().GetDescription(), L"Failed to read or write the registry value. Key path: " + c.path);
    }
}

// The instance name is readable, but the key that maps names to identifiers is not. The test makes
// sure that denied access is told apart from a missing key, which would have given the result 1.
TEST(SqlServerDetection, UnreadableKeyIsAnError)
{
    SKIP_ON_REAL_WINDOWS("a key that the test's own user may not read");
    testsupport::ScopedMachine machine;
    // The descriptor names the system account as owner and has a protected access list that grants
    // full key access to that account alone.
    testsupport::AddRegistry(Keys64().Instances({"MSSQLSERVER"}).Text() +
                             "[HKLM\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL]\n"
                             ";@security=O:SYD:P(A;;KA;;;SY)\n");
    const Common::Error error = Caught([] { MSSQLServerDetection::DetectSqlServer(); });
    EXPECT_EQ(error.GetCode(), 0x570106u);
    EXPECT_EQ(error.GetCause().GetCode(), 0x570103u);
    // The path ends at the key, without the value name MSSQLSERVER: the failure comes from the
    // question whether the key exists, before a value is looked for.
    EXPECT_EQ(error.GetCause().GetDescription(),
              L"Failed to read or write the registry value. Key path: "
              L"Software\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL");
    // The innermost code is left open; it is enough that the registry's own error was kept as a
    // cause.
    EXPECT_NE(error.GetCause().GetCause().GetCode(), 0u);
}

// --- the building blocks ---

class CountingPattern : public MSSQLServerDetection::Pattern {
public:
    explicit CountingPattern(bool answer) : answer_(answer) {}
    // The value is ignored, which is why the tests can pass a null one.
    bool IsMatched(const MSSQLServerDetection::RegistryValuePtr&) override
    {
        ++asked;
        return answer_;
    }
    // Public so that a test can see whether the pattern was reached at all.
    int asked = 0;

private:
    bool answer_;
};

TEST(SqlServerDetectionParts, PatternsAndCollections)
{
    MSSQLServerDetection::RegistryValuesFactoryImpl factory;
    EXPECT_EQ(factory.FromDword(0)->Find(std::make_shared<MSSQLServerDetection::FindFirstElementPattern>())
                  ->GetValue(),
              L"0");
    // The largest 32-bit number must come out unsigned, not as -1.
    EXPECT_EQ(factory.FromDword(4294967295u)
                  ->Find(std::make_shared<MSSQLServerDetection::FindFirstElementPattern>())
                  ->GetValue(),
              L"4294967295");
    // The leading empty text has to be passed over by ValidInstancePattern, which makes "B" the
    // first match.
    auto values = factory.FromStrings({L"", L"B", L"C"});
    EXPECT_EQ(values->Find(std::make_shared<MSSQLServerDetection::ValidInstancePattern>())->GetValue(), L"B");
    EXPECT_EQ(factory.FromStrings({})->Find(std::make_shared<MSSQLServerDetection::FindFirstElementPattern>()),
              nullptr);

    // The filter tells the observer but never ends a search.
    auto observer = std::make_shared<MSSQLServerDetection::MatchResultObserver>();
    auto filter = std::make_shared<MSSQLServerDetection::RegistryValuesFilter>(
        std::make_shared<MSSQLServerDetection::ValidInstancePattern>(), observer);
    // "B" and "C" both match the inner pattern, yet the search finds nothing; the match shows in
    // the observer alone.
    EXPECT_EQ(values->Find(filter), nullptr);
    EXPECT_TRUE(observer->IsMatched());

    // The first pattern that matches ends the question.
    auto yes = std::make_shared<CountingPattern>(true);
    // This pattern would answer true as well, so the combined answer cannot show whether it was
    // asked. The count can.
    auto never = std::make_shared<CountingPattern>(true);
    MSSQLServerDetection::MultiRegistryPattern multi;
    multi.AddPattern(yes);
    multi.AddPattern(never);
    EXPECT_TRUE(multi.IsMatched(nullptr));
    EXPECT_EQ(never->asked, 0);
    EXPECT_FALSE(MSSQLServerDetection::MultiRegistryPattern().IsMatched(nullptr));
}

// The missing collaborators are refused at construction or in AddPattern, and an unknown value
// type at the call; the same code stands for all of them.
TEST(SqlServerDetectionParts, EmptyArgumentsAndUnknownTypes)
{
    auto api = std::make_shared<MSSQLServerDetection::RegistryApiImpl>();
    auto factory = std::make_shared<MSSQLServerDetection::RegistryValuesFactoryImpl>();
    auto registry = std::make_shared<MSSQLServerDetection::RegistryImpl>(api, HKEY_LOCAL_MACHINE, 2, factory);
    auto pattern = std::make_shared<MSSQLServerDetection::FindFirstElementPattern>();
    // Each entry holds what one call threw. The value type 7 matches none of the cases in
    // GetValue, so it reaches the default branch before anything is read.
    const std::vector<Common::Error> errors = {
        Caught([&] { MSSQLServerDetection::RegistryImpl(nullptr, HKEY_LOCAL_MACHINE, 2, factory); }),
        Caught([&] { MSSQLServerDetection::RegistryImpl(api, HKEY_LOCAL_MACHINE, 2, nullptr); }),
        Caught([&] { MSSQLServerDetection::ClusterPattern(nullptr, L"x", pattern); }),
        Caught([&] { MSSQLServerDetection::ClusterPattern(registry, L"x", nullptr); }),
        Caught([&] { MSSQLServerDetection::InstancesFromRegistry(nullptr, L"x", L"y"); }),
        Caught([&] { MSSQLServerDetection::RegistryValuesFilter(nullptr, std::make_shared<MSSQLServerDetection::MatchResultObserver>()); }),
        Caught([&] { MSSQLServerDetection::RegistryValuesFilter(pattern, nullptr); }),
        Caught([&] { MSSQLServerDetection::MultiRegistryPattern().AddPattern(nullptr); }),
        Caught([&] {
            registry->GetValue(L"SOFTWARE", L"x", static_cast<MSSQLServerDetection::ValueType>(7));
        }),
    };
    for (size_t i = 0; i < errors.size(); ++i) {
        // The index in the list is the one clue to which call failed, so it goes into the trace.
        SCOPED_TRACE(i);
        EXPECT_EQ(errors[i].GetCode(), 0x570135u);
        // The invalid-argument error is built from a location and a code, without a text.
        EXPECT_EQ(errors[i].GetDescription(), L"");
    }
}

TEST(SqlServerDetectionParts, RegistryApiAnswersForMissingKeysAndValues)
{
    testsupport::ScopedMachine machine;
    testsupport::ScopedTestRegistry scoped;
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Sql]\n\"Name\"=\"value\"\n\"Number\"=dword:0000002a\n");
    MSSQLServerDetection::RegistryApiImpl api;
    // Starts as true so that the first call has to reset it. In the checks below, EXPECT_FALSE on
    // a call means that it returned no error, and the answer itself is in `exists`.
    bool exists = true;
    EXPECT_FALSE(api.KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\Nope", 2, exists));
    EXPECT_FALSE(exists);
    EXPECT_FALSE(api.KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\Sql", 2, exists));
    EXPECT_TRUE(exists);
    // `exists` is true from the call before, so this again shows that a missing key sets it to
    // false.
    EXPECT_FALSE(api.ValueExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\Nope", L"Name", 2, exists));
    EXPECT_FALSE(exists);
    EXPECT_FALSE(api.ValueExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\Sql", L"Missing", 2, exists));
    EXPECT_FALSE(exists);
    EXPECT_FALSE(api.ValueExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\Sql", L"Name", 2, exists));
    EXPECT_TRUE(exists);

    uint32_t number = 0;
    std::wstring text;
    EXPECT_FALSE(api.ReadDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\Sql", L"Number", 2, number));
    // 0x2a in the .reg text is 42.
    EXPECT_EQ(number, 42u);
    // Text is not made from a number: reading a DWORD as a string is a type mismatch.
    EXPECT_EQ(api.ReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\Sql", L"Number", 2, text).GetCode(),
              0xBE0083u);
    // The reads do not forgive a missing key or value.
    EXPECT_EQ(api.ReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\Nope", L"Name", 2, text).GetCode(), 0xBE0081u);
    EXPECT_EQ(api.ReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\Sql", L"Missing", 2, text).GetCode(),
              0xBE0082u);
}

}  // namespace
