#include "domain/components_tree.h"

#include <gtest/gtest.h>

#include "domain_test_util.h"

namespace {

using domain_test::MakeUnit;
using domain_test::ThrownCode;
using Walk = std::vector<std::pair<std::wstring, uint32_t>>;
namespace ErrorCode = EnterpriseInstaller::ErrorCode;

Walk WalkOf(const EnterpriseInstaller::ComponentsTree& tree)
{
    Walk walk;
    for (auto it = tree.CreateIterator(); it->IsValid(); it->Next())
        walk.push_back(it->Value());
    return walk;
}

Walk WalkOf(const wchar_t* adjacency)
{
    return WalkOf(EnterpriseInstaller::ComponentsTree(MakeUnit({{"adjacencyList", adjacency}, {"groups", L""}})));
}

TEST(ComponentsTree, BuildDatabaseTreeIsOneLevelInDatabaseOrder)
{
    const Walk x64 = WalkOf(EnterpriseInstaller::ComponentsTree(domain_test::BuildDatabase("x64")->Get(L"guiTree")));
    const Walk expected64 = {{L"agentForWindows", 1}, {L"agentForAmp", 1},       {L"agentForDlp", 1},
                             {L"agentForEsx", 1},     {L"agentForHyperV", 1},    {L"agentForSql", 1},
                             {L"agentForExchange", 1}, {L"agentForAd", 1},       {L"agentForOffice365", 1},
                             {L"agentForOracle", 1},  {L"agentForSas", 1},       {L"mediaBuilder", 1},
                             {L"commandLine", 1},     {L"trayMonitor", 1}};
    EXPECT_EQ(x64, expected64);

    Walk expected86 = expected64;
    expected86.erase(expected86.begin() + 3);  // no agent for VMware on 32-bit Windows
    const auto x86 = domain_test::BuildDatabase("x86");
    EXPECT_EQ(WalkOf(EnterpriseInstaller::ComponentsTree(x86->Get(L"guiTree"))), expected86);
    // Every node names a unit of the same database.
    for (const auto& [node, depth] : expected86)
        EXPECT_TRUE(x86->Find(node));
}

TEST(ComponentsTree, WalkIsPreOrderDepthFirst)
{
    struct Case {
        const char* name;
        const wchar_t* adjacency;
        Walk walk;
    };
    const Case cases[] = {
        {"Nested", L"root : a, b; a : c, d;", {{L"a", 1}, {L"c", 2}, {L"d", 2}, {L"b", 1}}},
        {"FirstEntryOfAParentCounts", L"root : a; a : b; root : x;", {{L"a", 1}, {L"b", 2}}},
        {"EntriesWithoutOneColonIgnored", L"x; p : q : r; root : a;\n\n", {{L"a", 1}}},
        {"EmptyItemKept", L"root : a, , b;", {{L"a", 1}, {L"", 1}, {L"b", 1}}},
        {"NothingAfterColon", L"root :;", {}},
        {"BlankAfterColon", L"root : ;", {{L"", 1}}},
        {"NoRoot", L"a : b;", {}},
        {"NodeUnderTwoParents", L"root : a, b; a : c; b : c;", {{L"a", 1}, {L"c", 2}, {L"b", 1}, {L"c", 2}}},
        {"NamesAreTrimmedOnly", L"\r\n root :\r\n\tA ,\tb c\r\n;", {{L"A", 1}, {L"b c", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WalkOf(c.adjacency), c.walk);
    }
}

TEST(ComponentsTree, ValuePastTheEndThrows)
{
    EnterpriseInstaller::ComponentsTree tree(MakeUnit({{"adjacencyList", L"a : b;"}, {"groups", L""}}));
    const auto it = tree.CreateIterator();
    EXPECT_FALSE(it->IsValid());
    EXPECT_EQ(ThrownCode([&] { it->Value(); }), ErrorCode::Internal);
    it->Next();  // stays at the end
    EXPECT_FALSE(it->IsValid());
}

TEST(ComponentsTree, CyclesEndTheWalkWithAnError)
{
    struct Case {
        const char* name;
        const wchar_t* adjacency;
        Walk before;  // what the walk gave before it found the cycle
        const wchar_t* text;
    };
    const Case cases[] = {
        {"SelfLoop", L"root : a; a : a;", {{L"a", 1}}, L"The components tree returns to the node 'a' below itself."},
        {"TwoNodes", L"root : a, z; a : b; b : a;", {{L"a", 1}, {L"b", 2}},
         L"The components tree returns to the node 'a' below itself."},
        {"BackToRoot", L"root : a; a : root;", {{L"a", 1}},
         L"The components tree returns to the node 'root' below itself."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnterpriseInstaller::ComponentsTree tree(MakeUnit({{"adjacencyList", c.adjacency}, {"groups", L""}}));
        auto it = tree.CreateIterator();
        Walk walk;
        std::wstring text;
        const uint32_t code = ThrownCode([&] {
            for (; it->IsValid(); it->Next())
                walk.push_back(it->Value());
        },
                                         &text);
        EXPECT_EQ(code, ErrorCode::ComponentsTreeCycle);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(walk, c.before);
        EXPECT_FALSE(it->IsValid());
    }
}

TEST(ComponentsTree, GroupsAreTrimmedDistinctNames)
{
    EnterpriseInstaller::ComponentsTree tree(
        MakeUnit({{"adjacencyList", L"root : a;"}, {"groups", L" one, two ,one,\tthree"}}));
    EXPECT_EQ(tree.Groups(), (std::set<std::wstring>{L"one", L"three", L"two"}));
    EXPECT_EQ(ThrownCode([] { EnterpriseInstaller::ComponentsTree(MakeUnit({{"adjacencyList", L""}})); }),
              ErrorCode::PropertyNotFound);
    EXPECT_EQ(ThrownCode([] { EnterpriseInstaller::ComponentsTree(MakeUnit({{"groups", L""}})); }),
              ErrorCode::PropertyNotFound);
    EXPECT_EQ(ThrownCode([] { EnterpriseInstaller::ComponentsTree(nullptr); }), ErrorCode::Internal);
}

}  // namespace
