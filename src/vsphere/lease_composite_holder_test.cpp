// A holder over the leases of a disk's whole chain: releases and statuses
// in the order the holders were added, the first bad status wins.
#include "vsphere/lease_composite_holder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/safe_assert.h"

namespace {

// What the holders of one test did, in order: "release 1", "status 2", "gone 3".
struct Journal {
    std::vector<std::string> lines;
};

// Writes each call it receives into the test's journal. It keeps only a reference, and its
// destructor writes too, so the journal has to outlive the holder.
class RecordingHolder final : public VirtualWareRaw::VixLeaseHolder {
public:
    RecordingHolder(Journal& journal, int number, uint32_t statusCode = 0, bool releaseThrows = false)
        : journal_(journal), number_(std::to_string(number)), statusCode_(statusCode), releaseThrows_(releaseThrows)
    {
    }
    ~RecordingHolder() override { journal_.lines.push_back("gone " + number_); }
    void Release() override
    {
        // Written before the throw, so a release that fails still shows up in the journal.
        journal_.lines.push_back("release " + number_);
        if (releaseThrows_)
            throw Common::Error(COMMON_LOCATION, 0x53015F, L"cannot release");
    }
    void GetStatus(Common::Error& status) override
    {
        journal_.lines.push_back("status " + number_);
        status = statusCode_ != 0 ? Common::Error(COMMON_LOCATION, statusCode_, L"lease state") : Common::Error();
    }

private:
    Journal& journal_;
    std::string number_;
    uint32_t statusCode_;
    bool releaseThrows_;
};

using Lines = std::vector<std::string>;

TEST(LeaseCompositeHolder, StatusStopsAtTheFirstHolderWithAnError)
{
    // One row gives each holder's status code, the code expected from the composite and the calls
    // expected in the journal. With codes 0, 0x53015F, 0x53015E the walk asks holders 1 and 2,
    // returns 0x53015F and never reaches holder 3.
    struct Case {
        const char* name;
        std::vector<uint32_t> codes;
        uint32_t expected;
        Lines asked;
    } cases[] = {
        {"second of three fails", {0, 0x53015F, 0x53015E}, 0x53015F, {"status 1", "status 2"}},
        {"all fine", {0, 0, 0}, 0, {"status 1", "status 2", "status 3"}},
        {"first fails", {0x53015E, 0}, 0x53015E, {"status 1"}},
        {"no holder", {}, 0, {}},
    };
    for (const Case& c : cases) {
        // Declared outside the inner block because the holders still write their "gone" lines when
        // the composite is destroyed at its end.
        Journal journal;
        {
            VirtualWareRaw::VixLeaseCompositeHolder composite;
            for (size_t i = 0; i < c.codes.size(); ++i)
                composite.Add(std::make_unique<RecordingHolder>(journal, static_cast<int>(i + 1), c.codes[i]));
            // A status left from elsewhere does not survive the question.
            Common::Error status(COMMON_LOCATION, 0x530001);
            composite.GetStatus(status);
            EXPECT_EQ(status.GetCode(), c.expected) << c.name;
            EXPECT_EQ(static_cast<bool>(status), c.expected != 0) << c.name;
            EXPECT_EQ(journal.lines, c.asked) << c.name;
        }
    }
}

TEST(LeaseCompositeHolder, ReleasesAndDestroysItsHoldersInTheOrderTheyCame)
{
    Journal journal;
    {
        VirtualWareRaw::VixLeaseCompositeHolder composite;
        for (int i = 1; i <= 3; ++i)
            composite.Add(std::make_unique<RecordingHolder>(journal, i));
        EXPECT_EQ(composite.Size(), 3u);
        composite.Release();
        EXPECT_EQ(journal.lines, (Lines{"release 1", "release 2", "release 3"}));
        // Cleared while the holders still live, so the check after the block sees only what their
        // destruction wrote.
        journal.lines.clear();
    }
    EXPECT_EQ(journal.lines, (Lines{"gone 1", "gone 2", "gone 3"}));

    // A release that throws ends the walk: the later holders keep their
    // leases until they are destroyed, and the failure reaches the caller.
    journal.lines.clear();
    {
        VirtualWareRaw::VixLeaseCompositeHolder composite;
        composite.Add(std::make_unique<RecordingHolder>(journal, 1));
        // The status code 0 is passed just to reach the last argument, which makes this holder
        // throw on release.
        composite.Add(std::make_unique<RecordingHolder>(journal, 2, 0, true));
        composite.Add(std::make_unique<RecordingHolder>(journal, 3));
        EXPECT_THROW(composite.Release(), Common::Error);
        EXPECT_EQ(journal.lines, (Lines{"release 1", "release 2"}));
        journal.lines.clear();
    }
    EXPECT_EQ(journal.lines, (Lines{"gone 1", "gone 2", "gone 3"}));
}

TEST(LeaseCompositeHolder, AnAbsentHolderIsReportedAndNotKept)
{
    // Static storage lets the lambda count without a capture. The separate assignment starts a
    // repeated run of the test in the same process at 0 again, since the initializer runs once.
    static int reports = 0;
    reports = 0;
    Common::SetSafeAssertEventCallback([](int, int, int, const char* text) {
        // Matches the assertion raised by Add, whose text is "holder"; the "item" assertions of
        // the walks would not be counted.
        if (text != nullptr && std::string(text).find("Assertion failed: holder,") != std::string::npos)
            ++reports;
    });
    VirtualWareRaw::VixLeaseCompositeHolder composite;
    composite.Add(nullptr);
    // Removed before the expectations, so the rest of the test runs without the counting callback.
    Common::SetSafeAssertEventCallback(nullptr);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(composite.Size(), 0u);
    Common::Error status;
    composite.GetStatus(status);
    EXPECT_FALSE(status);
    // With no holder kept, the walk has nothing to call and must simply return.
    composite.Release();
}

}  // namespace
