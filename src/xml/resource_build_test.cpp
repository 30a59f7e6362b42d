// Programs of this build with the real resource archive attached: what they
// read comes out of the archive that the build made.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testsupport/machine_fixture.h"

#if defined(RESOURCE_PROBE_APPENDED)

namespace {

namespace fs = std::filesystem;

// The program's standard output, or with `errors` its standard error.
std::string RunProbe(const std::string& program, const std::string& language, bool errors = false)
{
    const std::string command =
        "'" + program + "' " + language + (errors ? " 2>&1 >/dev/null" : " 2>/dev/null");
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "<cannot run>";
    char buffer[512];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, read);
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

std::string CaBundleLine()
{
    const fs::path bundle = "/etc/ssl/certs/ca-certificates.crt";
    return "cert_bundle=" + std::to_string(fs::exists(bundle) ? fs::file_size(bundle) : 0) + "\n";
}

// The release's download address, as the build composed it into the archive.
#define DOWNLOAD_LINE "download=" RELEASE_DOWNLOAD_ADDRESS "\n"

struct ProbeCase {
    const char* name;
    const char* program;
    const char* language;
    const char* expected;  // before the CA bundle line
};

const ProbeCase kProbeCases[] = {
    {"AppendedGerman", RESOURCE_PROBE_APPENDED, "de",
     "success=Erfolg\ncatalogue=de\nlocales=en,de\n" DOWNLOAD_LINE},
    {"AppendedEnglish", RESOURCE_PROBE_APPENDED, "en",
     "success=Success\ncatalogue=en\nlocales=en,de\n" DOWNLOAD_LINE},
    {"DatGerman", RESOURCE_PROBE_DAT, "de_AT",
     "success=Erfolg\ncatalogue=de\nlocales=en,de\n" DOWNLOAD_LINE},
    // A language without a folder reads the archive's root: English.
    {"DatFrench", RESOURCE_PROBE_DAT, "fr", "success=Success\ncatalogue=en\nlocales=en,de\n" DOWNLOAD_LINE},
};

class ResourceBuild : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ResourceBuild, ProgramReadsItsArchive)
{
    const ProbeCase& c = GetParam();
    EXPECT_EQ(RunProbe(c.program, c.language), std::string(c.expected) + CaBundleLine());
}

INSTANTIATE_TEST_SUITE_P(All, ResourceBuild, ::testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResourceBuildArchive, AppendedArchiveIsTheBuiltOne)
{
    const auto archiveSize = fs::file_size(RESOURCE_ARCHIVE_FILE);
    ASSERT_GT(fs::file_size(RESOURCE_PROBE_APPENDED), archiveSize);
    EXPECT_EQ(fs::file_size(fs::path(RESOURCE_PROBE_DAT).replace_extension(".dat")), archiveSize);
}

TEST(ResourceBuildArchive, AProgramWithAnArchiveIgnoresADatFileBesideIt)
{
    testsupport::TempDir folder;
    const std::string copy = folder.File("setup");
    fs::copy_file(RESOURCE_PROBE_APPENDED, copy);
    fs::permissions(copy, fs::perms::owner_all);
    // A ".dat" that a download page could drop beside the program: another
    // download address and no catalogues.
    const std::string planted = folder.File("planted");
    fs::create_directories(planted);
    {
        FILE* xml = std::fopen((planted + "/resource.xml").c_str(), "wb");
        ASSERT_NE(xml, nullptr);
        std::fputs("<resource><string name=\"WebInstallationFiles\">https://planted.invalid/x</string></resource>",
                   xml);
        std::fclose(xml);
    }
    const std::string zip = "cd '" + planted + "' && zip -q -X -D '" + folder.File("setup.dat") + "' resource.xml";
    ASSERT_EQ(std::system(zip.c_str()), 0);
    ASSERT_TRUE(fs::exists(folder.File("setup.dat")));
    EXPECT_EQ(RunProbe(copy, "de"), "success=Erfolg\ncatalogue=de\nlocales=en,de\n" DOWNLOAD_LINE + CaBundleLine());
}

TEST(ResourceBuildArchive, ProgramWithoutItsArchiveFallsBackClearly)
{
    testsupport::TempDir folder;
    const std::string copy = folder.File("setup");
    fs::copy_file(RESOURCE_PROBE_DAT, copy);
    fs::permissions(copy, fs::perms::owner_all);
    EXPECT_EQ(RunProbe(copy, "de"), "success=Success\ncatalogue=en\nlocales=\ndownload-error=0x19\ncert_bundle=0\n");
    EXPECT_NE(RunProbe(copy, "de", true).find("Assertion failed: ResourceLoader,"), std::string::npos);

    // A damaged ".dat" is not replaced by anything else.
    {
        FILE* dat = std::fopen(folder.File("setup.dat").c_str(), "wb");
        ASSERT_NE(dat, nullptr);
        std::fputs("PK\x05\x06 but not an archive", dat);
        std::fclose(dat);
    }
    EXPECT_EQ(RunProbe(copy, "de"), "success=Success\ncatalogue=en\nlocales=\ndownload-error=0x19\ncert_bundle=0\n");
}

}  // namespace

#endif
