// The program's resources (testdata/resources.rc, linked into this test
// program by both builds): found by id or name and type, icons and cursors.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Null bytes mean that the resource was not found or not loaded.
struct Found {
    const unsigned char* bytes = nullptr;
    DWORD size = 0;
};

// Goes through the find, load, lock and size calls in the order a program uses them. The bytes
// belong to the linked image, so the caller frees nothing.
Found Load(LPCWSTR name, LPCWSTR type)
{
    const HMODULE program = ::GetModuleHandleW(nullptr);
    HRSRC resource = ::FindResourceW(program, name, type);
    if (resource == nullptr)
        return {};
    HGLOBAL block = ::LoadResource(program, resource);
    if (block == nullptr)
        return {};
    return Found{static_cast<const unsigned char*>(::LockResource(block)), ::SizeofResource(program, resource)};
}

// PNG stores its numbers with the high byte first.
uint32_t BigEndian32(const unsigned char* at)
{
    return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
           (static_cast<uint32_t>(at[2]) << 8) | at[3];
}

TEST(ProgramResources, PngFoundByIdOrNameAndType)
{
    struct Case {
        const char* name;
        LPCWSTR resource;
        LPCWSTR type;
    };
    // Four spellings of name and type that must all reach a copy of the same picture, whichever
    // way the script names it.
    const Case cases[] = {
        {"ById", MAKEINTRESOURCEW(2025), L"PNG_IMAGE"},
        {"ByIdText", L"#2025", L"PNG_IMAGE"},
        {"ByName", L"LOGO", L"PNG_IMAGE"},
        {"NamesIgnoreCase", L"logo", L"png_image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Found png = Load(c.resource, c.type);
        ASSERT_NE(png.bytes, nullptr) << ::GetLastError();
        // The file whole: its signature, and the 3 x 2 of its header.
        ASSERT_EQ(png.size, 84u);
        EXPECT_EQ(std::memcmp(png.bytes, "\x89PNG\r\n\x1a\n", 8), 0);
        // The width stands at byte 16, after the 8-byte signature and the length and type of the
        // first chunk, 4 bytes each; the height follows at 20.
        EXPECT_EQ(BigEndian32(png.bytes + 16), 3u);
        EXPECT_EQ(BigEndian32(png.bytes + 20), 2u);
    }
    const Found text = Load(MAKEINTRESOURCEW(7), RT_RCDATA);
    ASSERT_NE(text.bytes, nullptr);
    // Built with the explicit size, because resource data need not end in a null.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.bytes), text.size), "resource text\n");
}

TEST(ProgramResources, MissingOnesFailWithTheLoadersError)
{
    struct Case {
        const char* name;
        LPCWSTR resource;
        LPCWSTR type;
        DWORD error;
    };
    // The error depends on whether the type occurs at all: RT_RCDATA exists, so id 2025 under it
    // is a missing name, while SVG_IMAGE is a missing type.
    const Case cases[] = {
        {"UnknownId", MAKEINTRESOURCEW(2024), L"PNG_IMAGE", ERROR_RESOURCE_NAME_NOT_FOUND},
        {"UnknownName", L"NOSUCH", L"PNG_IMAGE", ERROR_RESOURCE_NAME_NOT_FOUND},
        {"IdOfAnotherType", MAKEINTRESOURCEW(2025), RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"UnknownType", MAKEINTRESOURCEW(2025), L"SVG_IMAGE", ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::SetLastError(0);
        EXPECT_EQ(::FindResourceW(::GetModuleHandleW(nullptr), c.resource, c.type), nullptr);
        EXPECT_EQ(::GetLastError(), c.error);
    }
    // An icon that is not there (Windows names no single error for it).
    ::SetLastError(0);
    EXPECT_EQ(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(9)), nullptr);
    EXPECT_NE(::GetLastError(), 0u);
}

TEST(ProgramResources, IconsAndCursorsComeFromTheScript)
{
    const HINSTANCE program = ::GetModuleHandleW(nullptr);
    const HICON icon = ::LoadIconW(program, MAKEINTRESOURCEW(1));
    ASSERT_NE(icon, nullptr) << ::GetLastError();
    // The same icon id as above, asked for at 16 instead of LoadIconW's 32; the checks below
    // expect a different image for each.
    const auto small = static_cast<HICON>(::LoadImageW(program, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_SHARED));
    ASSERT_NE(small, nullptr) << ::GetLastError();
    const HCURSOR cursor = ::LoadCursorW(program, MAKEINTRESOURCEW(101));
    ASSERT_NE(cursor, nullptr) << ::GetLastError();
    EXPECT_NE(::LoadCursorW(nullptr, IDC_ARROW), nullptr);
    EXPECT_NE(::LoadCursorW(nullptr, IDC_HAND), nullptr);
    EXPECT_NE(::LoadCursorW(nullptr, IDC_IBEAM), nullptr);

#ifndef _WIN32
    // What the handles hold: the image of the size asked for, the cursor's
    // hot spot.
    winsim::IconInfo info;
    ASSERT_TRUE(winsim::DescribeIcon(icon, info));
    EXPECT_EQ(info.width, 32);
    ASSERT_TRUE(winsim::DescribeIcon(small, info));
    EXPECT_EQ(info.width, 16);
    // A 40-byte header, 16 * 16 pixels of 4 bytes and a mask of 16 rows, whose 2 bytes are padded
    // to 4: 40 + 1024 + 64 = 1128.
    EXPECT_EQ(info.imageSize, 40u + 16 * 16 * 4 + 16 * 4);
    ASSERT_TRUE(winsim::DescribeIcon(cursor, info));
    EXPECT_TRUE(info.cursor);
    // The two coordinates differ, so swapping them would show.
    EXPECT_EQ(info.hotSpot.x, 5);
    EXPECT_EQ(info.hotSpot.y, 7);
#endif
}

}  // namespace
