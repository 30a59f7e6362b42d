// Fuzzes the stand-in's registry hive text (".reg" form in UTF-16LE or UTF-8):
// text that reads and applies to a hive writes out as text that reads and
// applies to the same tree, written byte for byte the same; the file form of
// what was written decodes to the same text.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "win32/registry_hive.h"
#include "win32/security_model.h"

namespace {

using namespace winsim;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

constexpr std::wstring_view kRootName = L"HKEY_LOCAL_MACHINE";

const sec::SecurityDescriptor& RootSecurity()
{
    static const sec::SecurityDescriptor root =
        *sec::ParseSddl(L"O:SYG:SYD:P(A;;KR;;;WD)(A;CIIO;KR;;;WD)(A;CIIO;KA;;;SY)(A;CIIO;KA;;;BA)");
    return root;
}

// The tree the text makes on an empty hive, or null.
std::unique_ptr<reg::Key> Apply(std::wstring_view text)
{
    std::string error;
    const auto blocks = reg::ParseRegText(text, error);
    if (!blocks) {
        Check(!error.empty());
        return nullptr;
    }
    auto root = std::make_unique<reg::Key>();
    root->SetSecurity(std::make_shared<const sec::SecurityDescriptor>(RootSecurity()));
    if (!reg::ApplyBlocks(*root, kRootName, *blocks, error)) {
        Check(!error.empty());
        return nullptr;
    }
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto tree = Apply(reg::DecodeRegFile(bytes));
    if (tree == nullptr)
        return 0;
    const std::wstring written = reg::FormatRegText(*tree, kRootName, RootSecurity());
    const auto again = Apply(written);
    Check(again != nullptr);
    Check(reg::FormatRegText(*again, kRootName, RootSecurity()) == written);
    Check(reg::DecodeRegFile(reg::EncodeRegFile(written)) == written);
    return 0;
}
