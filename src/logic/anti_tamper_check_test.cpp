// The anti-tamper check against the loopback anti-tamper service: a
// password demanded, none, an error status, an unreadable answer, nothing
// listening; with and without the protection's service on the machine.
#include "logic/anti_tamper_rest_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "launch_test_util.h"
#include "logic/error_codes.h"
#include "logic/launch_checks.h"
#include "logic_test_util.h"
#include "testpeers/http_peer.h"
#include "testpeers/loopback_listener.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

using testpeers::HttpPeer;

// The code expected when no connection comes about, as opposed to kServiceFailedCode, which stands
// for an answer with an error status.
constexpr uint32_t kTransferError = 0x2470001;

// Shares one loopback HTTP peer among the tests of the suite. Each test points the client maker at
// an address of that peer, whose last part selects how the peer behaves, and then runs the
// operation with a handler built from null parts.
class AntiTamperCheck : public testsupport::MachineTest {
protected:
    static void SetUpTestSuite() { peer_ = new HttpPeer(); }
    static void TearDownTestSuite()
    {
        delete peer_;
        peer_ = nullptr;
    }
    // A fatal failure here keeps the test body from running against a peer that did not start, and
    // reports the peer's own reason.
    void SetUp() override { ASSERT_TRUE(peer_->Started()) << peer_->Failure(); }
    // The client maker outlives a single test, so it is reset here; otherwise the next test would
    // inherit a client for this one's address.
    void TearDown() override { AntiTamperProtection::SetClientMaker({}); }

    static std::string Address(const std::string& mode) { return peer_->HttpUrl() + "/antitamper/" + mode; }

    static HttpPeer* peer_;
    EnterpriseInstaller::OperationHandlerImpl handler_{nullptr, nullptr, nullptr};
};

HttpPeer* AntiTamperCheck::peer_ = nullptr;

// One row: the peer's behaviour, the machine and the password going in, the error code and log
// text coming out.
struct AntiTamperCase {
    const char* name;
    const char* mode;  // nullptr: nothing listens
    // Decides what a failed connection means: mode "err" gives kServiceFailedCode with the service
    // installed and 0 without it.
    bool serviceInstalled;
    const wchar_t* password;
    uint32_t expected;  // 0: the check passes
    // Text the log must contain; nullptr leaves the log's wording unchecked.
    const char* logged;
};

// Rows differ from a neighbour in one respect where possible, so a failure points at its cause:
// the three "on" rows with the service vary the password alone, and "err" appears both with and
// without the service.
const AntiTamperCase kCases[] = {
    {"NoProtection", "off", true, L"", 0, "Anti-tamper password is not required."},
    {"DemandedAndEmpty", "on", true, L"", VexaInstaller::ErrorCode::AntiTamperPasswordEmpty, nullptr},
    {"DemandedAndWrong", "on", true, L"Correct horse 2", VexaInstaller::ErrorCode::AntiTamperPasswordIncorrect,
     nullptr},
    {"DemandedAndRight", "on", true, L"Correct horse 1", 0, nullptr},
    // The service is there and fails: its failure is the check's, never a
    // silent "no password demanded".
    {"ErrorStatusWithService", "err", true, L"Correct horse 1", AntiTamperProtection::kServiceFailedCode,
     "Failed to connect to Sendrith service."},
    {"UnreachableWithService", nullptr, true, L"Correct horse 1", kTransferError,
     "Failed to connect to Sendrith service."},
    // No protection on the machine: nothing to protect.
    {"ErrorStatusWithoutService", "err", false, L"", 0, "Anti-tamper protection service is not installed."},
    {"UnreachableWithoutService", nullptr, false, L"", 0, "Anti-tamper protection service is not installed."},
    {"UnreadableAnswer", "garbage", true, L"", AntiTamperProtection::kAnswerUnreadableCode, nullptr},
    {"AnswerNestedTooDeep", "deep", true, L"", AntiTamperProtection::kAnswerUnreadableCode, nullptr},
    // A failure while the password is checked is never forgiven.
    {"ValidationFails", "onthenerr", false, L"Correct horse 1", AntiTamperProtection::kServiceFailedCode, nullptr},
};

TEST_F(AntiTamperCheck, AnswersOfTheServiceBecomeTheCheck)
{
    // Gathers the names of the cases left out on a real machine, for the skip message after the
    // loop.
    std::string needService;
    for (const AntiTamperCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A real machine has no protection service that a test could put there.
        if (testsupport::kRealWindows && c.serviceInstalled) {
            needService += std::string(needService.empty() ? "" : ", ") + c.name;
            continue;
        }
        // Made anew for every row, so that neither the machine's state nor the log text of one
        // case reaches the next.
        testsupport::ScopedMachine machine;
        logic_test::LogCapture log(machine);
        logic_test::MachineFacts facts;
        facts.antiTamperService = c.serviceInstalled;
        logic_test::ApplyMachine(facts);
        testpeers::LoopbackListener closed;
        // The port has to be read before the listener closes. Closing it then leaves an address
        // with nothing behind it, which is what the rows with a null mode need; for the others the
        // listener goes unused.
        const std::string address = c.mode != nullptr ? Address(c.mode) : "http://127.0.0.1:" + std::to_string(closed.Port());
        closed.Close();
        // The address is captured by value, because the maker is called later, when the operation
        // runs, and stays set beyond this iteration.
        AntiTamperProtection::SetClientMaker(
            [address] { return std::make_unique<AntiTamperProtection::RestApiClient>(address); });
        auto product = logic_test::MakeUnit(L"product", {{"settings.antiTamperPassword", c.password}});
        auto logic = std::make_shared<logic_test::CheckLogic>(logic_test::MakeSpecification({product}));

        // With the flag set, a finding leaves Execute as an exception.
        VexaInstaller::CheckAntiTamperProtectionOperation rethrowing(logic, true);
        EXPECT_EQ(rethrowing.GetName(), "CheckAntiTamperProtectionOperation");
        // Stays 0 when nothing is thrown, which matches the 0 that marks a passing row, so one
        // comparison covers both outcomes.
        uint32_t code = 0;
        try {
            rethrowing.Execute(handler_);
        } catch (const Common::Error& error) {
            code = error.GetCode();
        }
        EXPECT_EQ(code, c.expected);

        // With the flag clear the same finding is parked on the settings.
        VexaInstaller::CheckAntiTamperProtectionOperation parking(logic, false);
        EXPECT_NO_THROW(parking.Execute(handler_));
        // The second run must arrive at the same code as the first, read here from the settings
        // instead of from an exception; a passing row leaves 0.
        EXPECT_EQ(logic->GetAntiTamperProtectionManagement()->GetError().GetCode(), c.expected);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        }
        // The password is never written to the log.
        EXPECT_FALSE(log.Contains("Correct horse"));
    }
    // Skipping comes after the loop, so the remaining cases have already run and their failures
    // still count.
    if (!needService.empty())
        GTEST_SKIP() << "needs the stand-in: the cases " << needService
                     << " put the protection's service on the machine through its controls; the others ran";
}

TEST_F(AntiTamperCheck, APassingCheckClearsTheParkedError)
{
    AntiTamperProtection::SetClientMaker(
        [] { return std::make_unique<AntiTamperProtection::RestApiClient>(Address("on")); });
    // The wrong password makes the first run park an error, so there is something for the second
    // run to clear.
    auto product = logic_test::MakeUnit(L"product", {{"settings.antiTamperPassword", L"wrong"}});
    auto logic = std::make_shared<logic_test::CheckLogic>(logic_test::MakeSpecification({product}));
    VexaInstaller::CheckAntiTamperProtectionOperation(logic, false).Execute(handler_);
    EXPECT_EQ(logic->GetAntiTamperProtectionManagement()->GetError().GetCode(),
              VexaInstaller::ErrorCode::AntiTamperPasswordIncorrect);
    // Changing the password is not relied on to clear the error; the check runs again before the
    // error is read.
    logic->GetAntiTamperProtectionManagement()->SetPassword(L"Correct horse 1");
    VexaInstaller::CheckAntiTamperProtectionOperation(logic, false).Execute(handler_);
    EXPECT_TRUE(logic->GetAntiTamperProtectionManagement()->GetError().IsEmpty());
}

TEST(AntiTamperPasswordHash, IsTheHexSha256OfTheUtf8Bytes)
{
    EXPECT_EQ(AntiTamperProtection::HashPassword(L""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The letters of "abc" are one byte each in UTF-8, so the digest is that of the bytes 61 62
    // 63. Hashing the wide characters' own bytes would give another value. The digits are compared
    // as lower-case text, so their case matters.
    EXPECT_EQ(AntiTamperProtection::HashPassword(L"abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
