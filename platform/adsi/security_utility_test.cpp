// The security utility's conversions between a descriptor's raw bytes (as
// the directory sends them) and the descriptor object.
#include <activeds.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// O:BAG:SYD:(A;;GA;;;WD) in the self-relative form.
std::vector<uint8_t> SampleDescriptor()
{
    // Control bytes 0x04, 0x80 read as 0x8004: self-relative with a DACL. The offsets follow from
    // the sizes: DACL at 20, owner at 20 + 28 = 48, group at 48 + 16 = 64, end at 76. The SACL
    // offset is 0, so there is none.
    std::vector<uint8_t> bytes = {
        1, 0, 0x04, 0x80, 48, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0,   // header: DACL, owner, group
        2, 0, 28, 0, 1, 0, 0, 0,                                               // ACL: 28 bytes, one ACE
        0, 0, 20, 0, 0, 0, 0, 0x10, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,        // allowed GA to S-1-1-0
        1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0,                    // S-1-5-32-544
        1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0,                                   // S-1-5-18
    };
    return bytes;
}

// Overwrites four bytes in place; at + 4 must not pass the end of the vector.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Gives each test its own COM apartment and a utility made through CoCreateInstance, so class
// lookup is exercised along with the conversions.
class SecurityUtility : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests for any success code, because S_FALSE (already initialized) is one too.
        ASSERT_GE(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
        ASSERT_EQ(::CoCreateInstance(CLSID_ADsSecurityUtility, nullptr, CLSCTX_INPROC_SERVER, IID_IADsSecurityUtility,
                                     reinterpret_cast<void**>(&utility_)),
                  S_OK);
    }
    void TearDown() override
    {
        // Still null when SetUp failed early. The release has to come before CoUninitialize ends
        // the apartment.
        if (utility_ != nullptr)
            utility_->Release();
        ::CoUninitialize();
    }

    // RAW to IID, and back to RAW when that worked.
    HRESULT RoundTrip(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& back)
    {
        VARIANT raw;
        ::VariantInit(&raw);
        raw.vt = VT_ARRAY | VT_UI1;
        raw.parray = ::SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        std::memcpy(raw.parray->pvData, bytes.data(), bytes.size());
        VARIANT object;
        ::VariantInit(&object);
        HRESULT hr = utility_->ConvertSecurityDescriptor(raw, ADS_SD_FORMAT_RAW, ADS_SD_FORMAT_IID, &object);
        ::VariantClear(&raw);
        // A refused conversion has not written to object, so it is still empty and needs no
        // clearing.
        if (FAILED(hr))
            return hr;
        VARIANT again;
        ::VariantInit(&again);
        hr = utility_->ConvertSecurityDescriptor(object, ADS_SD_FORMAT_IID, ADS_SD_FORMAT_RAW, &again);
        if (SUCCEEDED(hr)) {
            // Read only after success; otherwise the variant is empty and holds no array.
            const auto* data = static_cast<const uint8_t*>(again.parray->pvData);
            back.assign(data, data + again.parray->rgsabound[0].cElements);
        }
        ::VariantClear(&again);
        ::VariantClear(&object);
        return hr;
    }

    IADsSecurityUtility* utility_ = nullptr;
};

// Byte-for-byte equality shows that the object keeps the descriptor as given and does not rebuild
// it.
TEST_F(SecurityUtility, RawBytesMakeTheDescriptorObjectAndComeBack)
{
    std::vector<uint8_t> back;
    ASSERT_EQ(RoundTrip(SampleDescriptor(), back), S_OK);
    EXPECT_EQ(back, SampleDescriptor());
}

TEST_F(SecurityUtility, PartsOutsideTheBytesAreRefused)
{
    // The field is the header position of the offset to overwrite: 4 owner, 8 group, 12 SACL, 16
    // DACL.
    struct Case {
        const char* name;
        size_t field;
        uint32_t offset;
    };
    // Offsets near the 32-bit limit would wrap round to a small end.
    const Case cases[] = {
        {"OwnerPastTheEnd", 4, 200},          {"OwnerAtTheLimit", 4, 0xFFFFFFFC},
        {"GroupAtTheLimit", 8, 0xFFFFFFF8},   {"DaclPastTheEnd", 16, 90},
        {"DaclAtTheLimit", 16, 0xFFFFFFF9},   {"SaclAtTheLimit", 12, 0xFFFFFFFA},
    };
    // With 32-bit sums, 0xFFFFFFFC + 8 would come out as 4 and pass an end check against 76 bytes.
    // The plain cases fail simply because 200 and 90 lie past 76.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = SampleDescriptor();
        Put32(bytes, c.field, c.offset);
        // The sample has no SACL, so its control bit is set too and the low byte goes from 0x04 to
        // 0x14.
        if (c.field == 12)
            bytes[2] |= 0x10;  // SACL present
        std::vector<uint8_t> back;
        // The error comes from the first conversion, so RoundTrip returns before it tries the way
        // back.
        EXPECT_EQ(RoundTrip(bytes, back), HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR));
    }
}

}  // namespace
