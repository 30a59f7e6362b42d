/*
 * Checks how a wizard brand turns its settings into a product name, a colour table, a help address
 * and a logo, for the neutral brand and for custom ones, which mostly come from a local HTTPS test
 * peer. The fixture starts the peer and GDI+ once for the suite, then gives each case the peer's
 * port through the registry and a temporary folder through TMP. A typical case fetches a brand by
 * its id, builds a CustomBranding from it, and looks at the getters, the log lines written
 * meanwhile and whatever is left in the temporary folder.
 */
#include "wizard/branding.h"

#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "foundation/strings.h"
#include "net/proxy_settings.h"
#include "registration/branding_api.h"
#include "system/registry.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/environment.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

// The colours the suite's own brand defines.
const std::pair<const char*, uint32_t> kNeutralColors[] = {
    {"MainBrandColor", 0xFF44515E},
    {"HoverMainBrandColor", 0x4D000000},
    {"BrandFontColor", 0xFFFFFFFF},
    {"PageBackgroundColor", 0xFFF6F6F7},
    {"DelimiterColor", 0x1A44515E},
    {"HighlightColor", 0x1A44515E},
    {"ProgressBarColor", 0xFF44515E},
    {"InstallButtonColor", 0xFF44515E},
    {"FooterConfirmButtonColor", 0xFF44515E},
    {"FooterConfirmButtonHoverColor", 0xFF353F49},
    {"FooterConfirmButtonPressedColor", 0xFF2A323A},
    {"FooterDeclineButtonBorderColor", 0xFF44515E},
    {"FooterDeclineButtonHoverColor", 0x1A44515E},
    {"FooterDeclineButtonPressedColor", 0x3344515E},
};

// The peer's good logo (ARGB, 4 x 2).
const uint32_t kLogoPixels[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF,
                                0xFF000000, 0xFF123456, 0x00000000, 0xFFFFFF00};

// The end of the neutral help address for article 33504. Only this end is compared, so the part
// before it may change as long as IsHttpsAddress accepts the whole.
constexpr char kNeutralHelpEnd[] = "/u/vexa/help/23.01/user/en-US/index.html#33504";

// A brand's settings as given, for colours that no colour scheme of the
// service names.
class GivenBrand : public EnterpriseInstaller::BrandingApi {
public:
    GivenBrand(uint32_t color, std::wstring help) : color_(color), help_(std::move(help)) {}
    std::wstring GetAgentName() const override { return L"Given"; }
    uint32_t GetBrandColor() const override { return color_; }
    // No logo bytes, so the cases built on this class are about colours alone.
    std::vector<uint8_t> GetLogo() const override { return {}; }
    std::wstring GetHelpUrl() const override { return help_; }

private:
    uint32_t color_;
    std::wstring help_;
};

std::string Utf8(const std::wstring& text)
{
    return Core::ConvertToUtf8(text);
}

// The branding tests run on a machine of their own whose temporary folder
// they watch, with GDI+ started, against the test cloud.
class BrandingTest : public testpeers::HttpPeerTest<> {
protected:
    static void SetUpTestSuite()
    {
        // The result of GdiplusStartup is not looked at here; SetUp checks the token before each
        // case instead.
        HttpPeerTest::SetUpTestSuite();
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr);
    }
    static void TearDownTestSuite()
    {
        // Undone in the reverse order of the setup. GDI+ objects must be gone before the shutdown,
        // so cases keep their images, canvases and brandings as locals and never in static
        // storage.
        Gdiplus::GdiplusShutdown(gdiplus_);
        HttpPeerTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        // A fatal assertion in the base class only returns from the base's own SetUp. The wrapper
        // makes this function stop too, so that peer_ is not used after a failed start.
        ASSERT_NO_FATAL_FAILURE(HttpPeerTest::SetUp());
        ASSERT_NE(gdiplus_, 0u);
        // Fetch names the host without a port. The port the peer listens on goes through this
        // value, so it has to be written before a case fetches a brand.
        ASSERT_TRUE(registry_.SetString(kDebugKey, L"CloudServicePort", std::to_wstring(peer_->HttpsPort()), REG_SZ));
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped at an assertion, so the value may never have been
        // written. notFound takes that answer and is not checked.
        bool notFound = false;
        registry_.DeleteValue(kDebugKey, L"CloudServicePort", notFound);
    }

    // The brand's settings from the test cloud.
    static std::unique_ptr<EnterpriseInstaller::BrandingApi> Fetch(const std::string& brand)
    {
        // The brand string picks what the peer serves: an id such as "60", or "help:" followed by
        // the help address the brand is to have.
        return std::make_unique<EnterpriseInstaller::BrandingApiImpl>(
            "https://localhost", peer_->CaFile(), Http::ProxyServer{"", 0, 0, "", ""}, brand);
    }

    // What the branding logs while the returned capture lives, without the
    // earlier cases' lines.
    std::unique_ptr<testsupport::LogCapture> FreshLog()
    {
        // The old log goes before the new capture starts. The overload with an error code keeps a
        // log that does not exist yet from throwing.
        std::error_code error;
        fs::remove(machine_.Path("drive_c/logs/test.log"), error);
        return std::make_unique<testsupport::LogCapture>(machine_);
    }

    // The folders in the temporary folder now.
    std::vector<fs::path> TemporaryFolders() const
    {
        // A temporary folder that cannot be opened gives an empty list instead of an exception.
        // Entries are not filtered by kind, so a stray file counts as a leftover too.
        std::vector<fs::path> folders;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(temp_, error))
            folders.push_back(entry.path());
        return folders;
    }

    static constexpr const wchar_t* kDebugKey = L"SOFTWARE\\Varonel\\Installer\\Debug";
    // One token for the whole suite; static because the suite's setup and teardown run without a
    // fixture object.
    static ULONG_PTR gdiplus_;

    // Has to stay the first of these members: temp_ and tmp_ take their paths from it while they
    // are initialised. Members die in reverse order, so the TMP override ends before the machine
    // does.
    testsupport::ScopedMachine machine_;
    const std::string temp_ = machine_.Path("drive_c/tmp");
    testsupport::ScopedEnvironment tmp_{"TMP", machine_.DrivePath("tmp").c_str()};
    const Windows::Registry registry_{HKEY_LOCAL_MACHINE, 2};
};

// Zero until the startup fills it, which is what the check in SetUp compares with.
ULONG_PTR BrandingTest::gdiplus_ = 0;

// The image's pixels drawn at their own size onto transparent black.
std::vector<uint32_t> Pixels(Gdiplus::Image& image)
{
    const INT width = static_cast<INT>(image.GetWidth());
    const INT height = static_cast<INT>(image.GetHeight());
    using namespace Gdiplus;  // the pixel formats are macros in some GDI+ headers
    // A canvas with alpha lets a fully transparent source pixel come out as 0x00000000, as the
    // seventh entry of kLogoPixels expects.
    Gdiplus::Bitmap canvas(width, height, PixelFormat32bppARGB);
    {
        // The inner block ends the Graphics before GetPixel reads the canvas, so that no drawing
        // is still pending on it.
        Gdiplus::Graphics graphics(&canvas);
        graphics.Clear(Gdiplus::Color(0));
        // Width and height are given in pixels on purpose. Without them DrawImage scales by the
        // resolution stored in the image, and the pixels would no longer match one to one.
        EXPECT_EQ(graphics.DrawImage(&image, 0, 0, width, height), Gdiplus::Ok);
    }
    std::vector<uint32_t> pixels;
    // Goes row by row, so pixel (x, y) lands at index y * width + x. In the 4 x 2 logo, (1, 1) has
    // index 1 * 4 + 1 = 5, which is 0xFF123456 in kLogoPixels.
    for (INT y = 0; y < height; ++y) {
        for (INT x = 0; x < width; ++x) {
            Gdiplus::Color color;
            canvas.GetPixel(x, y, &color);
            pixels.push_back(color.GetValue());
        }
    }
    return pixels;
}

TEST(NeutralBranding, HasTheSuitesNameColoursAndHelp)
{
    // Neutral branding needs neither the peer nor a fetched brand, so this test does without the
    // fixture.
    const VexaInstaller::NeutralBranding branding;
    EXPECT_EQ(branding.GetProductName(), L"Quillora");
    EXPECT_EQ(branding.GetLogo(), nullptr);
    EXPECT_EQ(branding.GetLogoOverride(), nullptr);

    // The loop finds keys that are missing or wrong, the size finds keys too many. The default
    // 0x12345678 is none of the expected colours, so a missing key cannot pass by chance.
    const VexaInstaller::ColorTable& colors = branding.GetColors();
    EXPECT_EQ(colors.size(), std::size(kNeutralColors));
    for (const auto& [key, color] : kNeutralColors)
        EXPECT_EQ(VexaInstaller::GetColor(colors, key, 0x12345678), color) << key;
    // Any other key reads as the caller's default, black by default.
    EXPECT_EQ(VexaInstaller::GetColor(colors, "mainBrandColor", 0x12345678), 0x12345678u);
    EXPECT_EQ(VexaInstaller::GetColor(colors, "NoSuchColor"), 0xFF000000u);

    const std::wstring help = branding.GetHelpUrl(L"33504");
    EXPECT_TRUE(VexaInstaller::IsHttpsAddress(help)) << Utf8(help);
    const std::string end = kNeutralHelpEnd;
    // Stops here if the address is too short: the unsigned subtraction below would wrap around and
    // substr would throw.
    ASSERT_GT(help.size(), end.size());
    EXPECT_EQ(Utf8(help.substr(help.size() - end.size())), end);
}

TEST_F(BrandingTest, BrandColourDecidesTextAndHoverColours)
{
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and a brand is made when its
        // case runs, not while the table is built.
        std::unique_ptr<EnterpriseInstaller::BrandingApi> (*client)();
        uint32_t brand;
        bool dark;
    };
    // A grey has three equal channels, so any weighted average of them is the channel itself:
    // 0xB2B2B2 has brightness 178 and 0xB3B3B3 has 179. The two cases thus sit directly on either
    // side of the limit.
    const Case cases[] = {
        {"dark scheme of the cloud", [] { return Fetch("60"); }, 0xFF171721, true},
        {"white scheme of the cloud", [] { return Fetch("61"); }, 0xFFFFFFFF, false},
        {"black",
         [] { return std::unique_ptr<EnterpriseInstaller::BrandingApi>(new GivenBrand(0xFF000000, L"")); },
         0xFF000000, true},
        // Brightness 178 is dark, 179 is not; alpha plays no part.
        {"just dark",
         [] { return std::unique_ptr<EnterpriseInstaller::BrandingApi>(new GivenBrand(0x00B2B2B2, L"")); },
         0x00B2B2B2, true},
        {"just light",
         [] { return std::unique_ptr<EnterpriseInstaller::BrandingApi>(new GivenBrand(0xFFB3B3B3, L"")); },
         0xFFB3B3B3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VexaInstaller::CustomBranding branding(c.client());
        const VexaInstaller::ColorTable& colors = branding.GetColors();
        EXPECT_EQ(colors.size(), std::size(kNeutralColors));
        // Four keys depend on the brand: two take its colour as it is, two only go by whether it
        // is dark. For the white brand the hover colour is 0x4D000000 and the text 0xFF243143. The
        // other keys keep their neutral values, the footer buttons' among them.
        for (const auto& [key, neutral] : kNeutralColors) {
            // As a std::string, == compares the characters; on the bare pointers it would compare
            // addresses.
            const std::string name = key;
            uint32_t expected = neutral;
            // The colour comes back unchanged, alpha included: 0x00B2B2B2 is not made opaque.
            if (name == "MainBrandColor" || name == "InstallButtonColor")
                expected = c.brand;
            else if (name == "HoverMainBrandColor")
                expected = c.dark ? 0x4DFFFFFF : 0x4D000000;
            else if (name == "BrandFontColor")
                expected = c.dark ? 0xFFFFFFFF : 0xFF243143;
            EXPECT_EQ(VexaInstaller::GetColor(colors, key, 0x12345678), expected) << key;
        }
    }
}

TEST_F(BrandingTest, HelpTemplateGetsEachPlaceholderFilledOnce)
{
    struct Case {
        const char* name;
        std::string brand;
        std::wstring url;  // for the article "33504"; empty: the neutral address
    };
    // A repeated placeholder is filled the first time only: "[Type]/[Type]" becomes "user/[Type]",
    // and the rest still counts as a usable address. The scheme is matched in any case but kept as
    // written. A refused address costs the brand only its help link; the branding itself is still
    // built.
    const Case cases[] = {
        {"every placeholder, the version twice", "60",
         L"https://help.example.invalid/23.01/user/en-US/[Version]/index.html#33504"},
        {"no language placeholder", "61", L"https://help.example.invalid/23.01/user/index.html#33504"},
        {"no placeholder at all", "help:https://help.example.invalid/start", L"https://help.example.invalid/start"},
        {"scheme in capitals", "help:HTTPS://help.example.invalid/[Type]/[Type]#[Article ID]",
         L"HTTPS://help.example.invalid/user/[Type]#33504"},
        {"plain http", "help:http://help.example.invalid/#[Article ID]", L""},
        {"a local program", "help:file:///C:/Windows/system32/calc.exe", L""},
        {"a script", "help:javascript:alert(1)//[Article ID]", L""},
        {"no host", "help:https:///[Article ID]", L""},
        {"a quotation mark and blank", "help:https://help.example.invalid/\" /c calc", L""},
        {"a placeholder of its own", "help:https://help.example.invalid/{1}/[Article ID]", L""},
        {"a line break", "help:https://help.example.invalid/\n[Article ID]", L""},
        {"empty", "help:", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        std::wstring url;
        {
            // The capture has to live before the branding is built and until the log is read, so
            // that a refusal is caught whether the constructor or GetHelpUrl reports it.
            const auto capture = FreshLog();
            const VexaInstaller::CustomBranding branding(Fetch(c.brand));
            url = branding.GetHelpUrl(L"33504");
            log = capture->Text();
        }
        const bool refused = log.find("The brand's help address is not an https address: the neutral one is used.") !=
                             std::string::npos;
        // Address and log are checked together: falling back without saying so fails, and so does
        // complaining about an address that is then used.
        if (c.url.empty()) {
            EXPECT_EQ(url, VexaInstaller::NeutralBranding().GetHelpUrl(L"33504"));
            EXPECT_TRUE(refused) << log;
        } else {
            EXPECT_EQ(url, c.url);
            EXPECT_FALSE(refused) << log;
        }
    }
}

TEST_F(BrandingTest, LogoIsWrittenLoadedAndGoesWithTheBranding)
{
    // Held by pointer so that the test can end the branding with reset() while the fixture is
    // still there to look at the folder.
    std::unique_ptr<VexaInstaller::CustomBranding> branding =
        std::make_unique<VexaInstaller::CustomBranding>(Fetch("60"));
    EXPECT_EQ(branding->GetProductName(), L"Brand 60");
    EXPECT_EQ(branding->GetLogoOverride(), nullptr);
    // A plain pointer which the test does not own: it is not deleted here and must not be used
    // after branding.reset().
    Gdiplus::Image* logo = branding->GetLogo();
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->GetWidth(), 4u);
    EXPECT_EQ(logo->GetHeight(), 2u);
    const std::vector<uint32_t> pixels = Pixels(*logo);
    // The loop below indexes kLogoPixels by the size of the drawn image, so a different count must
    // stop the test before it reads past the array.
    ASSERT_EQ(pixels.size(), std::size(kLogoPixels));
    for (size_t i = 0; i < pixels.size(); ++i)
        EXPECT_EQ(pixels[i], kLogoPixels[i]) << "pixel " << i;

    // One private folder holds the logo as "logo.png".
    const std::vector<fs::path> folders = TemporaryFolders();
    ASSERT_EQ(folders.size(), 1u);
    const fs::path file = folders[0] / "logo.png";
    // Binary mode matters: the PNG signature holds a carriage return, a line feed and 0x1A, which
    // text mode would change on Windows.
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Closed before the branding goes, because on Windows an open handle can keep the file from
    // being deleted.
    in.close();
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    branding.reset();
    // Both checks are needed: the file could be gone while its empty folder stayed behind.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(TemporaryFolders().empty());
}

TEST_F(BrandingTest, LogoOutsideTheLimitsIsLeftOutAndSaysWhy)
{
    struct Case {
        const char* brand;
        uint32_t width;  // 0: no logo
        uint32_t height;
        // Null when the logo is accepted; then no refusal of any kind may be in the log.
        const char* reason;
    };
    // Some cases lie right at the limits: 1024 x 1024 is accepted while a width of 1025 is not,
    // and 1048577 bytes is 1024 * 1024 + 1, one more than 1 MiB. A refused logo does not make the
    // constructor throw; the brand just has no logo.
    const Case cases[] = {
        {"42", 0, 0, "The brand's logo is not used: it is not a PNG image."},
        {"62", 0, 0, "The brand's logo is not used: GDI+ cannot decode it"},
        {"63", 0, 0, "The brand's logo is not used: its size of 1025 x 1 pixels is outside 1 x 1 to 1024 x 1024."},
        {"64", 0, 0, "The brand's logo is not used: it is larger than 1 MiB (1048577 bytes)."},
        {"67", 0, 0, "The brand's logo is not used: the brand has none."},
        {"65", 2, 2, nullptr},
        {"66", 1024, 1024, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brand);
        std::string log;
        {
            const auto capture = FreshLog();
            const VexaInstaller::CustomBranding branding(Fetch(c.brand));
            log = capture->Text();
            if (c.width == 0) {
                EXPECT_EQ(branding.GetLogo(), nullptr);
            } else {
                ASSERT_NE(branding.GetLogo(), nullptr);
                EXPECT_EQ(branding.GetLogo()->GetWidth(), c.width);
                EXPECT_EQ(branding.GetLogo()->GetHeight(), c.height);
            }
        }
        if (c.reason != nullptr)
            EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("The brand's logo is not used"), std::string::npos) << log;
        // The branding died with the block above, so this holds for accepted logos, which had a
        // folder, as well as for refused ones.
        EXPECT_TRUE(TemporaryFolders().empty());
    }
}

TEST_F(BrandingTest, BrandThatReachesForTheCommandLineIsRefused)
{
    // Gives the code of the error the constructor throws, or 0 when the brand is accepted. An
    // exception of another type is not caught here and fails the test.
    const auto code = [](std::unique_ptr<EnterpriseInstaller::BrandingApi> client) -> uint32_t {
        try {
            VexaInstaller::CustomBranding branding(std::move(client));
        } catch (const Common::Error& error) {
            return error.GetCode();
        }
        return 0;
    };
    EXPECT_EQ(code(Fetch("43")), EnterpriseInstaller::BrandingErrorCode::ProductNameUnusable);
    // A missing client is reported with the same code as an unusable name.
    EXPECT_EQ(code(nullptr), EnterpriseInstaller::BrandingErrorCode::ProductNameUnusable);
    // When a constructor throws, the object's own destructor does not run, so a refused brand must
    // not depend on it to clear a folder away.
    EXPECT_TRUE(TemporaryFolders().empty());
}

TEST_F(BrandingTest, LogicMakesTheWizardsBrands)
{
    // The makers have to be registered before the two Create calls. Those return the base type, so
    // the casts show which class was built.
    VexaInstaller::RegisterBrandingMakers();
    const std::shared_ptr<VexaInstaller::Branding> neutral = VexaInstaller::CreateNeutralBranding();
    EXPECT_NE(dynamic_cast<VexaInstaller::NeutralBranding*>(neutral.get()), nullptr);
    EXPECT_EQ(dynamic_cast<VexaInstaller::CustomBranding*>(neutral.get()), nullptr);
    const std::shared_ptr<VexaInstaller::Branding> custom = VexaInstaller::CreateCustomBranding(Fetch("61"));
    ASSERT_NE(dynamic_cast<VexaInstaller::CustomBranding*>(custom.get()), nullptr);
    // White differs from black, the default of GetColor, so the value must come from the brand's
    // table.
    EXPECT_EQ(VexaInstaller::GetColor(custom->GetColors(), "MainBrandColor"), 0xFFFFFFFFu);
    // Takes the makers away again, so that tests running later in the same process do not find
    // them registered.
    VexaInstaller::SetBrandingMakers({}, {});
}

}  // namespace
