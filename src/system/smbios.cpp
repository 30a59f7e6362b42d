#include "system/smbios.h"

#include <cstring>

namespace {

inline constexpr Common::FieldType kLastErrorTypes[] = {Common::FieldType::Number};
inline constexpr Common::FieldSet kLastErrorFields{"LastError,$module", kLastErrorTypes, 1};

using FirmwareTableCall = UINT(WINAPI*)(DWORD, DWORD, PVOID, DWORD);

constexpr DWORD kRawSmbiosProvider = 0x52534D42;  // 'RSMB'
constexpr std::size_t kRecordHeader = 8;          // method, major, minor, DMI revision, 32-bit length
constexpr std::size_t kSystemInformationType = 1;
constexpr std::size_t kUuidOffset = 8;
constexpr std::size_t kUuidEnd = kUuidOffset + 16;

uint32_t ReadBigEndian32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint16_t ReadBigEndian16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

Common::Error SMBIOS::LoadTable(Table& table)
{
    // Looked up at run time: the entry point is missing before Vista and
    // Server 2003 SP1.
    HMODULE kernel = ::GetModuleHandleA("kernel32");
    const auto call = kernel != nullptr ? reinterpret_cast<FirmwareTableCall>(reinterpret_cast<void (*)()>(
                                              ::GetProcAddress(kernel, "GetSystemFirmwareTable")))
                                        : nullptr;
    if (call == nullptr)
        return Common::Error(COMMON_LOCATION, kFirmwareCallMissing);
    const UINT size = call(kRawSmbiosProvider, 0, nullptr, 0);
    if (size == 0)
        return Common::MakeError(COMMON_LOCATION, kFirmwareCallFailed, nullptr, kLastErrorFields,
                                 uint64_t{::GetLastError()});
    std::vector<uint8_t> buffer(size);
    const UINT read = call(kRawSmbiosProvider, 0, buffer.data(), size);
    if (read == 0)
        return Common::MakeError(COMMON_LOCATION, kFirmwareCallFailed, nullptr, kLastErrorFields,
                                 uint64_t{::GetLastError()});
    // The length field is the firmware's word; never copy beyond what was read.
    const std::size_t got = std::min<std::size_t>(read, size);
    std::size_t length = 0;
    if (got >= kRecordHeader) {
        uint32_t field = 0;
        std::memcpy(&field, buffer.data() + 4, sizeof(field));  // little-endian, as the firmware writes it
        length = std::min<std::size_t>(field, got - kRecordHeader);
    }
    table.count = 0;
    table.data.assign(buffer.begin() + static_cast<std::ptrdiff_t>(std::min(got, kRecordHeader)),
                      buffer.begin() + static_cast<std::ptrdiff_t>(std::min(got, kRecordHeader) + length));
    return {};
}

const uint8_t* SMBIOS::FindStructure(const uint8_t* data, std::size_t size, uint16_t count, uint8_t type)
{
    if (data == nullptr)
        return nullptr;
    std::size_t offset = 0;
    for (unsigned seen = 0; count == 0 || seen < count; ++seen) {
        if (size - offset < 4)
            return nullptr;
        const uint8_t* structure = data + offset;
        const std::size_t formatted = structure[1];
        if (formatted > size - offset)
            return nullptr;
        if (structure[0] == type)
            return structure;
        // The string set ends with two zero bytes; a set cut off by the end of
        // the data ends the walk.
        std::size_t next = offset + std::max<std::size_t>(formatted, 4);
        for (;;) {
            if (next + 1 >= size)
                return nullptr;
            if (data[next] == 0 && data[next + 1] == 0)
                break;
            ++next;
        }
        offset = next + 2;
    }
    return nullptr;
}

Common::Error SMBIOS::GetBiosGuid(const Table& table, GUID& guid)
{
    const uint8_t* structure = FindStructure(table.data.data(), table.data.size(), table.count,
                                             static_cast<uint8_t>(kSystemInformationType));
    if (structure == nullptr || structure[1] < kUuidEnd)
        return Common::Error(COMMON_LOCATION, kNoSystemInformation);
    GUID result{};
    // The first three fields are stored with their bytes reversed, so the
    // usual text shows the stored bytes in their stored order.
    result.Data1 = ReadBigEndian32(structure + kUuidOffset);
    result.Data2 = ReadBigEndian16(structure + kUuidOffset + 4);
    result.Data3 = ReadBigEndian16(structure + kUuidOffset + 6);
    std::memcpy(result.Data4, structure + kUuidOffset + 8, sizeof(result.Data4));
    guid = result;
    return {};
}
