/*
 * Checks the accessor on hand-built contents: lookup by exact name, the first value of a repeated
 * name, and the report for a property without a value. The expectations compare addresses, since
 * the accessor hands back the very pointers it was given. The second test collects assertion texts
 * in g_reports through a callback it sets and removes itself.
 */
#include "vsphere/property_accessor.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "foundation/safe_assert.h"

#include "soapStub.h"

namespace {

std::vector<std::string> g_reports;

void RecordReport(int, int, int, const char* text)
{
    // A std::string cannot be built from a null pointer, so a null text is kept as an empty one.
    g_reports.emplace_back(text != nullptr ? text : "");
}

TEST(StaticVixAccessor, FindsEachPropertyByItsExactNameAndTheFirstOfARepeatedOne)
{
    // Sized once and not grown, so the addresses taken below stay good.
    std::deque<xsd__string> values(4);
    values[0].__item = "first";
    values[1].__item = "second";
    values[2].__item = "connected";
    std::deque<ns1__DynamicProperty> properties(4);
    properties[0].name = "name";
    properties[0].val = &values[0];
    properties[1].name = "name";
    properties[1].val = &values[1];
    properties[2].name = "runtime.connectionState";
    properties[2].val = &values[2];
    properties[3].name = "summary";
    properties[3].val = &values[3];
    ns1__ObjectContent content;
    for (ns1__DynamicProperty& property : properties)
        content.propSet.push_back(&property);
    content.propSet.push_back(nullptr);

    const auto accessor = VirtualWareRaw::CreateStaticVixAccessor(content);
    EXPECT_EQ(accessor->Get("name"), &values[0]);
    EXPECT_EQ(accessor->Get("runtime.connectionState"), &values[2]);
    EXPECT_EQ(accessor->Get("summary"), &values[3]);
    // Case counts, and the leading part of a dotted path finds nothing.
    EXPECT_EQ(accessor->Get("Name"), nullptr);
    EXPECT_EQ(accessor->Get("runtime"), nullptr);
    EXPECT_EQ(accessor->Get(""), nullptr);

    // Read once: the content may go, the values stay reachable.
    content.propSet.clear();
    EXPECT_EQ(accessor->Get("name"), &values[0]);
}

TEST(StaticVixAccessor, APropertyWithoutValueIsReportedAndLeftOut)
{
    Common::SetSafeAssertEventCallback(&RecordReport);
    g_reports.clear();
    xsd__int later;
    later.__item = 3;
    ns1__DynamicProperty empty;
    empty.name = "config";
    ns1__DynamicProperty repeated;
    repeated.name = "config";
    repeated.val = &later;
    ns1__ObjectContent content;
    content.propSet = {&empty, &repeated};

    const auto accessor = VirtualWareRaw::CreateStaticVixAccessor(content);
    // Removed before the checks, so a failing ASSERT cannot leave it set for other tests.
    Common::SetSafeAssertEventCallback(nullptr);
    ASSERT_FALSE(g_reports.empty());
    EXPECT_NE(g_reports[0].find("Assertion failed: val,"), std::string::npos) << g_reports[0];
    // The entry without a value does not hide a later one with a value.
    EXPECT_EQ(accessor->Get("config"), &later);
}

}  // namespace
