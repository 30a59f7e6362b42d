/*
 * Checks how messages are collected and how validation failures become messages. The trigger is
 * tested on its own, the environment inspectors run against a registry that each case fills, and
 * the two error strategies are fed by validators added to a silent validation. A message is
 * compared as a pair of severity number and text, where 0 is Warning, 1 Blocking and 2
 * Information.
 */
#include "appdetect/exchange_inspectors.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appdetect/exchange_validators.h"
#include "appdetect_test_util.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "inspection_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/registry_fixture.h"

namespace {

using appdetect_test::Messages;
using appdetect_test::Seen;
using appdetect_test::Text;
using appdetect_test::kDotNet35;
using appdetect_test::kPowerShell2;
using EnterpriseInstaller::Message;
using EnterpriseInstaller::MessageSeverity;

class ExchangeInspectors : public testsupport::MachineTest {
protected:
    // gtest builds a new fixture object for each test, so each test gets its own scoped registry,
    // while the cases of one loop share it.
    testsupport::ScopedTestRegistry registry_;
};

TEST(ErrorTriggerTest, CollectsInOrderAndTriggersOnBlocking)
{
    EnterpriseInstaller::ErrorTrigger trigger;
    trigger.Consume({MessageSeverity::Warning, L"w"});
    EXPECT_FALSE(trigger.IsTriggered());
    trigger.Consume({MessageSeverity::Blocking, L"b"});
    // Comes after the Blocking message to show that a lesser one does not reset the trigger.
    trigger.Consume({MessageSeverity::Information, L"i"});
    EXPECT_TRUE(trigger.IsTriggered());
    EnterpriseInstaller::ErrorTrigger copy;
    trigger.Replay(copy);
    EXPECT_EQ(Messages(copy), (std::vector<Seen>{{0, L"w"}, {1, L"b"}, {2, L"i"}}));
    EXPECT_TRUE(copy.IsTriggered());
}

TEST_F(ExchangeInspectors, Office365NeedsPowerShellAndDotNet)
{
    struct Case {
        const char* name;
        std::string registry;
        std::vector<uint32_t> codes;  // the validation error whose text is the message; empty: none
    };
    const std::vector<Case> cases = {
        {"both", std::string(kPowerShell2) + kDotNet35, {}},
        {"no PowerShell", kDotNet35, {0x5B08BD}},
        {"no .NET", kPowerShell2, {0x15D0777}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // AddRegistry adds to what is already there, and a leading minus deletes a key. Without
        // this the PowerShell key of the first case would still be present in the second, which
        // expects 0x5B08BD.
        testsupport::AddRegistry(
            "[-HKLM\\SOFTWARE\\Microsoft\\PowerShell]\n[-HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup]\n");
        testsupport::AddRegistry(c.registry);
        // The expected text is taken from the validation itself; the code checked next keeps the
        // comparison from accepting whatever error the validation happens to give.
        const Common::Error expected = Exchange::Diagnostics::Impl::CreatePowerShellEnvironmentValidation()->Validate();
        ASSERT_EQ(expected.GetCode(), c.codes.empty() ? 0u : c.codes.front());
        // Both inspectors must report the same. The casts give the list one element type, without
        // which it could not be deduced.
        for (auto inspector : {std::shared_ptr<EnterpriseInstaller::Inspector>(
                                   std::make_shared<EnterpriseInstaller::Office365Inspector>()),
                               std::shared_ptr<EnterpriseInstaller::Inspector>(
                                   std::make_shared<EnterpriseInstaller::TroskDocBackupInspector>())}) {
            SCOPED_TRACE(inspector->GetName());
            EnterpriseInstaller::ErrorTrigger trigger;
            inspector->Examine(trigger);
            if (c.codes.empty())
                EXPECT_TRUE(trigger.GetMessages().empty());
            else
                EXPECT_EQ(Messages(trigger), (std::vector<Seen>{{1, expected.GetDescription()}}));
        }
        EnterpriseInstaller::ErrorTrigger environment;
        EXPECT_EQ(EnterpriseInstaller::CheckExchangeEnvironment(environment), c.codes.empty());
    }
}

// The strategies see a member's failure in a silent return-code validation:
// the failure becomes one message and is not returned by the validation.
TEST_F(ExchangeInspectors, StrategiesTurnFailuresIntoMessages)
{
    using namespace AppBackup::Diagnostics;
    // The powerShell flag chooses which strategy is attached to the validator; the other one must
    // stay uncalled.
    struct Case {
        const char* name;
        bool powerShell;
        std::shared_ptr<Validator> validator;
        std::vector<Seen> messages;
    };
    // Nothing is added to the registry in this test, which the last row relies on for its missing
    // .NET 4. The second row shows the weaker outcome: a missing mailbox role only warns.
    const std::vector<Case> cases = {
        {"2013 without its update", false,
         Exchange::Diagnostics::Impl::CreateInstallationValidator(MsExchangeBackup::Exchange2013, true),
         {{1, Text(Msg::kExchange2013Cu1Required)}}},
        {"no mailbox role", false,
         Exchange::Diagnostics::Impl::CreateInstallationValidator(MsExchangeBackup::Exchange2016, false),
         {{0, Text(Msg::kExchangeInstallationCheckFailed)}}},
        {"2016 without .NET 4", true, Exchange::Diagnostics::Impl::CreatePowerShellValidator(MsExchangeBackup::Exchange2016),
         {{1, Text(Msg::kPowerShellBroken)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnterpriseInstaller::ErrorTrigger trigger;
        auto installation = std::make_shared<EnterpriseInstaller::InstallationErrorStrategy>(trigger);
        auto powerShell = std::make_shared<EnterpriseInstaller::PowerShellErrorStrategy>(trigger);
        auto validation = CreateReturnCodeAndValidation();
        // The two strategies are different types, so both branches are cast to their shared base
        // for the conditional to compile.
        validation->Add(c.validator, EHM_SILENT,
                        c.powerShell ? std::shared_ptr<AppBackup::ErrorHandlingStrategy>(powerShell)
                                     : std::shared_ptr<AppBackup::ErrorHandlingStrategy>(installation));
        EXPECT_FALSE(validation->Validate());
        EXPECT_EQ(Messages(trigger), c.messages);
        EXPECT_EQ(installation->WasCalled(), !c.powerShell);
        EXPECT_EQ(powerShell->WasCalled(), c.powerShell);
    }
    // A failure outside the two codes is only a warning, of its own check.
    EnterpriseInstaller::ErrorTrigger trigger;
    EnterpriseInstaller::PowerShellErrorStrategy strategy(trigger);
    // This is the code a missing .NET gives in the environment test above, where it blocks. Handed
    // to this strategy it is only a warning, and OnError returns it unchanged.
    const Common::Error other = Common::MakeReturnCodeError(COMMON_LOCATION, 0x15D0777, L".NET missing");
    EXPECT_EQ(strategy.OnError(other).GetCode(), 0x15D0777u);
    EXPECT_EQ(Messages(trigger), (std::vector<Seen>{{0, Text(Msg::kPowerShellCheckFailed)}}));
}

}  // namespace
