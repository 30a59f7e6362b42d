/*
 * Holds the DACL, group, owner and SACL of a file as separate security descriptors, so that one
 * can be read or set without the others. ReadAll fills entries_ from a path and Apply sets them on
 * a path, while Flatten and Unflatten turn the same list into one byte block and back. A part that
 * could not be read stays empty and is left out by Apply.
 */
#include "files/winnt_dir_commands.h"

#include <cstring>

namespace {

// The order is part of the flat form, which stores no part names; changing it would make Unflatten
// assign existing blocks to the wrong parts.
constexpr uint32_t kParts[] = {DACL_SECURITY_INFORMATION, GROUP_SECURITY_INFORMATION, OWNER_SECURITY_INFORMATION,
                               SACL_SECURITY_INFORMATION};

void AppendLittle32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xFF));
}

uint32_t Get32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

security_descriptor_set::security_descriptor_set()
{
    for (uint32_t part : kParts)
        entries_.push_back(entry{part, {}});
}

void security_descriptor_set::ReadAll(const wchar_t* path)
{
    for (entry& part : entries_) {
        part.descriptor.clear();
        DWORD needed = 0;
        // The first call has no buffer and must fail with ERROR_INSUFFICIENT_BUFFER, which yields
        // the size; any other outcome leaves the part empty.
        if (::GetFileSecurityW(path, part.information, nullptr, 0, &needed) ||
            ::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
            continue;
        std::vector<uint8_t> descriptor(needed);
        if (::GetFileSecurityW(path, part.information, descriptor.data(), needed, &needed))
            part.descriptor = std::move(descriptor);
    }
}

DWORD security_descriptor_set::Apply(const wchar_t* path) const
{
    DWORD first = 0;
    for (const entry& part : entries_) {
        if (part.descriptor.empty())
            continue;
        if (!::SetFileSecurityW(path, part.information,
                                const_cast<PSECURITY_DESCRIPTOR>(static_cast<const void*>(part.descriptor.data()))) &&
            first == 0)
            first = ::GetLastError();
    }
    return first;
}

std::vector<uint8_t> security_descriptor_set::Flatten() const
{
    std::vector<uint8_t> flat;
    for (const entry& part : entries_) {
        AppendLittle32(flat, static_cast<uint32_t>(part.descriptor.size()));
        flat.insert(flat.end(), part.descriptor.begin(), part.descriptor.end());
    }
    return flat;
}

bool security_descriptor_set::Unflatten(const uint8_t* block, size_t size)
{
    std::vector<entry> parts;
    size_t at = 0;
    for (uint32_t information : kParts) {
        if (block == nullptr || size - at < 4)
            return false;
        const uint32_t count = Get32(block + at);
        at += 4;
        // A count beyond the bytes there are is a damaged list, not a size to
        // trust.
        if (count > size - at)
            return false;
        parts.push_back(entry{information, std::vector<uint8_t>(block + at, block + at + count)});
        at += count;
    }
    if (at != size)
        return false;
    // Replaced only once the whole block has proved well-formed, so a damaged one leaves the set
    // as it was.
    entries_ = std::move(parts);
    return true;
}
