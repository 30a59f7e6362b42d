#include <windows.h>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

// A fresh private mapping, none of whose pages has been touched.
class FreshMapping {
public:
    explicit FreshMapping(size_t pages) : length_(pages * kPage)
    {
        base_ = static_cast<char*>(::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    ~FreshMapping()
    {
        if (base_ != MAP_FAILED)
            ::munmap(base_, length_);
    }
    char* Base() const { return base_; }
    size_t Length() const { return length_; }
    size_t ResidentPages() const
    {
        std::vector<unsigned char> flags(length_ / kPage);
        if (::mincore(base_, length_, flags.data()) != 0)
            return SIZE_MAX;
        size_t count = 0;
        for (unsigned char flag : flags)
            count += flag & 1;
        return count;
    }

private:
    size_t length_;
    char* base_;
};

TEST(PrefetchVirtualMemory, BringsPagesInAndKeepsTheirContents)
{
    FreshMapping mapping(64);
    ASSERT_NE(mapping.Base(), MAP_FAILED);
    std::memcpy(mapping.Base() + 5 * kPage + 7, "kept", 4);
    ASSERT_EQ(mapping.ResidentPages(), 1u);

    // An unaligned range covering all but the first and last byte still
    // brings in every page it touches.
    WIN32_MEMORY_RANGE_ENTRY range{mapping.Base() + 1, mapping.Length() - 2};
    ASSERT_TRUE(PrefetchVirtualMemory(GetCurrentProcess(), 1, &range, 0)) << GetLastError();
    EXPECT_EQ(mapping.ResidentPages(), 64u);
    EXPECT_EQ(std::memcmp(mapping.Base() + 5 * kPage + 7, "kept", 4), 0);
    EXPECT_EQ(mapping.Base()[0], 0);
}

// The host hands out transparent huge pages when asked for them.
bool HostHasLargePages()
{
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    return std::getline(file, modes) && modes.find("[never]") == std::string::npos;
}

// The bytes of huge pages in the mapping that holds `address`.
size_t HugePageBytes(const void* address)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t from = 0;
        uintptr_t to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
            continue;
        }
        if (inside && line.rfind("AnonHugePages:", 0) == 0)
            return std::stoull(line.substr(14)) * 1024;
    }
    return 0;
}

// Fresh memory is filled page fault by page fault; whole 2 MiB slices of the
// range come in as large pages, one fault each.
TEST(PrefetchVirtualMemory, WholeLargePiecesComeInAsLargePages)
{
    if (!HostHasLargePages())
        GTEST_SKIP() << "the host has no transparent huge pages";
    FreshMapping mapping(6 * 1024 * 1024 / kPage);
    ASSERT_NE(mapping.Base(), MAP_FAILED);
    WIN32_MEMORY_RANGE_ENTRY range{mapping.Base() + 1, mapping.Length() - 2};
    ASSERT_TRUE(PrefetchVirtualMemory(GetCurrentProcess(), 1, &range, 0)) << GetLastError();
    EXPECT_EQ(mapping.ResidentPages(), mapping.Length() / kPage);
    // At least one whole aligned slice lies inside any 6 MiB.
    EXPECT_GE(HugePageBytes(mapping.Base() + mapping.Length() / 2), size_t{2} << 20);
}

TEST(PrefetchVirtualMemory, RefusesBadArguments)
{
    FreshMapping mapping(4);
    ASSERT_NE(mapping.Base(), MAP_FAILED);
    WIN32_MEMORY_RANGE_ENTRY range{mapping.Base(), mapping.Length()};
    FreshMapping gone(4);
    ASSERT_NE(gone.Base(), MAP_FAILED);
    ::munmap(gone.Base() + 2 * kPage, 2 * kPage);
    WIN32_MEMORY_RANGE_ENTRY unmapped{gone.Base() + 2 * kPage, 2 * kPage};
    struct Case {
        const char* name;
        HANDLE process;
        ULONG_PTR count;
        PWIN32_MEMORY_RANGE_ENTRY ranges;
        ULONG flags;
        DWORD error;
    } cases[] = {
        {"another process", reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x44)), 1, &range, 0, ERROR_INVALID_HANDLE},
        {"no ranges", GetCurrentProcess(), 0, &range, 0, ERROR_INVALID_PARAMETER},
        {"null ranges", GetCurrentProcess(), 1, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"unknown flags", GetCurrentProcess(), 1, &range, 1, ERROR_INVALID_PARAMETER},
        {"unmapped range", GetCurrentProcess(), 1, &unmapped, 0, ERROR_INVALID_ADDRESS},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(PrefetchVirtualMemory(c.process, c.count, c.ranges, c.flags)) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    EXPECT_EQ(mapping.ResidentPages(), 0u);
}

}  // namespace
