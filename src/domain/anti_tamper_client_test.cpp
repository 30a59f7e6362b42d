/*
 * Checks that CreateClient calls the registered maker once per client, passes its object on, and
 * throws when there is no maker or it returns null.
 */
#include "domain/anti_tamper_client.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/error.h"
#include "foundation/installer_error_codes.h"

namespace {

class CountingClient : public AntiTamperProtection::Client {
public:
    explicit CountingClient(int& made) { ++made; }
    bool IsPasswordRequired() override { return false; }
    bool CheckPassword(const std::wstring&) override { return false; }
};

TEST(AntiTamperClient, MadeByTheRegisteredMakerOnly)
{
    // The maker is shared by the whole process, so an earlier test could have left one; an empty
    // function takes it away.
    AntiTamperProtection::SetClientMaker({});
    try {
        (void)AntiTamperProtection::CreateClient();
        ADD_FAILURE() << "a client without a maker";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), EnterpriseInstaller::ErrorCode::Internal);
    }

    int made = 0;
    AntiTamperProtection::SetClientMaker([&made] { return std::make_unique<CountingClient>(made); });
    const auto first = AntiTamperProtection::CreateClient();
    const auto second = AntiTamperProtection::CreateClient();
    // One construction per call shows that clients are not cached.
    EXPECT_EQ(made, 2);
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(dynamic_cast<CountingClient*>(first.get()), nullptr);

    // A maker that gives nothing is an error, never an empty client.
    AntiTamperProtection::SetClientMaker([] { return std::unique_ptr<AntiTamperProtection::Client>(); });
    EXPECT_THROW((void)AntiTamperProtection::CreateClient(), Common::Error);
    // Leaves no maker behind for later tests in the same process.
    AntiTamperProtection::SetClientMaker({});
}

}  // namespace
