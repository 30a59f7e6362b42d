/*
 * Pins the values that CreatePreset hands out, first the component ids and flags, then the texts
 * resolved through the message catalogue. The literals are spelled out again here, so a changed id
 * or text has to be changed in both places.
 */
#include "logic/preset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Preset, NamesTheAgentForHyperVBuild)
{
    const auto preset = VexaInstaller::CreatePreset();
    ASSERT_NE(preset, nullptr);
    EXPECT_TRUE(preset->IsWebInstaller());
    EXPECT_EQ(preset->GetProductType(), 2);
    EXPECT_EQ(preset->GetComponents(), (std::vector<std::wstring>{L"agentForHyperV", L"commandLine", L"mediaBuilder"}));
    EXPECT_EQ(preset->GetMainComponent(), L"agentForHyperV");
    // The media builder is offered but not selected by default.
    const auto defaults = preset->GetDefaultComponents();
    // The size is asserted, not just expected, because the lines below index both elements.
    ASSERT_EQ(defaults.size(), 2u);
    EXPECT_EQ(defaults[0].id, L"agentForHyperV");
    EXPECT_EQ(defaults[1].id, L"commandLine");
    EXPECT_TRUE(defaults[0].condition.empty());
    EXPECT_TRUE(defaults[1].condition.empty());
    EXPECT_EQ(preset->GetTitleSuffix(), L"");
}

TEST(Preset, TextsComeFromTheCatalogue)
{
    const auto preset = VexaInstaller::CreatePreset();
    EXPECT_EQ(preset->GetTitle(), L"Agent for Hyper-V Setup");
    EXPECT_EQ(preset->GetDescription(),
              L"Install the agent on the Hyper-V host running the virtual machines that you want to protect");
}

}  // namespace
