// The fields that the hand-out service wrote into the program's injected data
// block: the registration address and pairs such as "brand_id".
#pragma once

#include <map>
#include <string>

namespace VexaInstaller {

// base64url (RFC 4648, section 5) in its lenient form: blanks (tab, line
// feed, carriage return, space) are skipped anywhere, one "=" may close the
// data, and a missing padding is accepted. The decoded bytes, or an empty
// string when the text does not decode.
std::string DecodeBase64Url(const std::string& text);

// Standard base64 in its strict form: blanks are skipped, the padding must be
// complete ("==" after a 2-symbol remainder, "=" after a 3-symbol one) and
// only blanks may follow it. False when the text does not decode.
bool Base64Decode(const std::string& text, std::string& decoded);

// The payload of the program's own block as a narrow string; empty when the
// program cannot be opened, is no signed PE file, or carries no filled block.
// A read error of the file (0x28B0001) is thrown.
std::string ReadInjectedDataOfProgram();
// The same for another file (the program's path is one such file).
std::string ReadInjectedDataOfFile(const std::wstring& path);

// The block's pieces: "~"-separated base64url texts; the first decodes to the
// registration address, every further one to "key=value". Parsing stops at
// the first piece that decodes to nothing (an empty or invalid piece); a
// piece without "=" after its first character is skipped. Never changed after
// construction.
class InjectedData {
public:
    // Reads the program's own block. Malformed or missing blocks give no
    // fields; only a read error of the file is thrown.
    InjectedData();
    // Parses a payload as the program's block would be.
    explicit InjectedData(const std::string& payload);

    // Throws Common::Error 0x627530 "An internal error." for a missing key.
    std::string GetField(const std::string& key) const;
    bool HasField(const std::string& key) const { return fields_.count(key) != 0; }

private:
    void Parse(const std::string& payload);

    std::map<std::string, std::string> fields_;
};

}  // namespace VexaInstaller
