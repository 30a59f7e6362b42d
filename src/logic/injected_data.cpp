/*
 * Decodes two forms of base64 and turns a text block carried in a signed executable into named
 * fields. The reading side goes from the program's path through the signature analysis to the raw
 * payload; Parse then cuts it at '~' and decodes piece by piece. Each check that fails while
 * reading yields an empty string, which Parse takes as no fields. Asking for a field that is
 * absent throws instead.
 */
#include "logic/injected_data.h"

#include <cstdint>
#include <vector>

#include "files/file_object.h"
#include "files/winnt_dir.h"
#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/module_file_name.h"
#include "logic/error_codes.h"
#include "packages/injection.h"

namespace {

// Negative, so the markers cannot collide with the symbol values 0 to 63.
enum : int8_t { kInvalid = -1, kSkip = -2, kPadding = -3 };

struct DecodeTable {
    int8_t values[128];
};

// The alphabet must hold at least 64 ASCII characters: neither its length nor the index into the
// 128 entries is checked.
DecodeTable MakeTable(const char* alphabet)
{
    DecodeTable table{};
    for (int8_t& value : table.values)
        value = kInvalid;
    for (int i = 0; i < 64; ++i)
        table.values[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    for (char blank : {'\t', '\n', '\r', ' '})
        table.values[static_cast<unsigned char>(blank)] = kSkip;
    table.values[static_cast<unsigned char>('=')] = kPadding;
    return table;
}

const DecodeTable& UrlTable()
{
    static const DecodeTable table = MakeTable("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
    return table;
}

const DecodeTable& StandardTable()
{
    static const DecodeTable table = MakeTable("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    return table;
}

// The one decoder of both forms. False when the text does not decode.
bool Decode(const std::string& text, const DecodeTable& table, bool strict, std::string& out)
{
    out.clear();
    out.reserve((text.size() * 3 + 6) / 4);
    uint32_t group = 0;
    int pending = 0;
    size_t at = 0;
    for (; at < text.size(); ++at) {
        const unsigned char ch = static_cast<unsigned char>(text[at]);
        // The table ends at 127, so higher bytes must be refused before the lookup.
        if (ch >= 128)
            return false;
        const int8_t value = table.values[ch];
        if (value == kInvalid)
            return false;
        if (value == kSkip)
            continue;
        if (value == kPadding)
            break;
        // Six bits per symbol: "QUJD" is 16, 20, 9, 3, which makes 0x414243, and the casts below
        // cut out "ABC".
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++pending == 4) {
            out.push_back(static_cast<char>(group >> 16));
            out.push_back(static_cast<char>(group >> 8));
            out.push_back(static_cast<char>(group));
            group = 0;
            pending = 0;
        }
    }
    // The loop stops before the end only at a '='.
    const bool padded = at < text.size();
    // One leftover symbol holds 6 bits, too few for a byte.
    if (pending == 1)
        return false;
    if (!padded) {
        if (strict && pending != 0)
            return false;
    } else {
        // Padding must complete a group, so "=QUJD" is refused.
        if (pending == 0)
            return false;
        ++at;
        // Strict data closes a 2-symbol remainder with a second "=".
        if (strict && pending == 2) {
            while (at < text.size()) {
                const unsigned char ch = static_cast<unsigned char>(text[at]);
                if (ch >= 128 || table.values[ch] != kSkip)
                    break;
                ++at;
            }
            if (at >= text.size() || text[at] != '=')
                return false;
            ++at;
        }
        // Only blanks may follow the padding. The loose form has skipped just one '=', so "QQ=="
        // fails here.
        for (; at < text.size(); ++at) {
            const unsigned char ch = static_cast<unsigned char>(text[at]);
            if (ch >= 128 || table.values[ch] != kSkip)
                return false;
        }
    }
    // Two symbols hold 12 bits and three hold 18; the lowest 4 or 2 are dropped unchecked. "QQ"
    // gives 1040, and 1040 >> 4 is 65, "A".
    if (pending == 2) {
        out.push_back(static_cast<char>(group >> 4));
    } else if (pending == 3) {
        out.push_back(static_cast<char>(group >> 10));
        out.push_back(static_cast<char>(group >> 2));
    }
    return true;
}

}  // namespace

std::string VexaInstaller::DecodeBase64Url(const std::string& text)
{
    std::string out;
    // Invalid text and empty text look the same to the caller; Parse relies on this to find its
    // end.
    if (!Decode(text, UrlTable(), false, out))
        return std::string();
    return out;
}

bool VexaInstaller::Base64Decode(const std::string& text, std::string& decoded)
{
    if (Decode(text, StandardTable(), true, decoded))
        return true;
    // Whole groups decoded before the error are still in the output: "QUJDR" leaves "ABC".
    decoded.clear();
    return false;
}

std::string VexaInstaller::ReadInjectedDataOfFile(const std::wstring& path)
{
    file_ptr<winnt_dir> current(open_current_dir());
    if (current == nullptr)
        return std::string();
    file_ptr<si_file> file(current->OpenI(path.c_str(), false));
    if (file == nullptr || file->has_error())
        return std::string();
    auto* stream = dynamic_cast<ri_file*>(file.get());
    if (stream == nullptr)
        return std::string();
    // Filled by AnalyzeFile and needed by ReadInjectedData, so the order is fixed.
    Injection::SignatureInfo info;
    if (!Injection::AnalyzeFile(*stream, info))
        return std::string();
    std::vector<uint8_t> data;
    if (!Injection::ReadInjectedData(*stream, info, data))
        return std::string();
    return std::string(data.begin(), data.end());
}

std::string VexaInstaller::ReadInjectedDataOfProgram()
{
    const std::wstring program = Common::GetModuleFileName();
    if (program.empty())
        return std::string();
    return ReadInjectedDataOfFile(program);
}

VexaInstaller::InjectedData::InjectedData()
{
    Parse(ReadInjectedDataOfProgram());
}

VexaInstaller::InjectedData::InjectedData(const std::string& payload)
{
    Parse(payload);
}

void VexaInstaller::InjectedData::Parse(const std::string& payload)
{
    if (payload.empty())
        return;
    size_t cursor = 0;
    // The next piece, up to the next '~' or the end; the cursor moves past
    // the '~'.
    auto nextPiece = [&]() {
        // size() + 1 marks the payload as used up; substr would throw from there.
        if (cursor > payload.size())
            return std::string();
        const size_t tilde = payload.find('~', cursor);
        const size_t end = tilde == std::string::npos ? payload.size() : tilde;
        std::string piece = payload.substr(cursor, end - cursor);
        cursor = tilde == std::string::npos ? payload.size() + 1 : tilde + 1;
        return piece;
    };
    const std::string address = DecodeBase64Url(nextPiece());
    // An undecodable address leaves the field absent, but the pairs after it are still read.
    if (!address.empty())
        fields_["registration_address"] = address;
    // Ends at the first piece that decodes to nothing: the payload's end, "~~" or invalid text.
    for (;;) {
        const std::string pair = DecodeBase64Url(nextPiece());
        if (pair.empty())
            return;
        const size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        // Splits at the first '=', so "a=b=c" gives "a" the value "b=c". A repeated name replaces
        // the earlier value, the address included.
        fields_[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
}

std::string VexaInstaller::InjectedData::GetField(const std::string& key) const
{
    const auto found = fields_.find(key);
    // Callers that can do without the field ask HasField first.
    if (found == fields_.end())
        throw Common::Error(COMMON_LOCATION, ErrorCode::Internal, Common::GetMessageText(Msg::kInternalError));
    return found->second;
}
