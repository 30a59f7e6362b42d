// Fuzzes the download's reading of response header lines: the input's lines
// go in one by one, as libcurl hands them over. A line either changes the
// facts or fails with the number error that fails the transfer, nothing
// else; the same line in upper case, or with blanks around its value, does
// the same; a status line forgets the length and nothing more; a length or
// total written as a decimal number (from the first eight input bytes) reads
// back as exactly that number.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "fuzz_check.h"
#include "packages/web_installation_files.h"

namespace {

using EnterpriseInstaller::ResponseHeaderFacts;

bool Same(const ResponseHeaderFacts& a, const ResponseHeaderFacts& b)
{
    return a.identity == b.identity && a.contentLength == b.contentLength && a.totalLength == b.totalLength;
}

// The facts after the line, or nothing when it failed as a bad number.
std::optional<ResponseHeaderFacts> After(const ResponseHeaderFacts& before, const std::string& line)
{
    ResponseHeaderFacts facts = before;
    try {
        EnterpriseInstaller::ReadResponseHeaderLine(line, facts);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
    return facts;
}

bool SameOutcome(const std::optional<ResponseHeaderFacts>& a, const std::optional<ResponseHeaderFacts>& b)
{
    return a.has_value() == b.has_value() && (!a || Same(*a, *b));
}

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ResponseHeaderFacts facts;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        start = end;

        const auto after = After(facts, line);
        FUZZ_CHECK(SameOutcome(After(facts, Upper(line)), after));
        const bool statusLine = Upper(line).rfind("HTTP/", 0) == 0;
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && !statusLine) {
            const std::string padded = line.substr(0, colon + 1) + " \t" + line.substr(colon + 1) + "\t \r\n";
            FUZZ_CHECK(SameOutcome(After(facts, padded), after));
        }
        if (statusLine) {
            FUZZ_CHECK(after && after->contentLength == -1 && after->identity == facts.identity &&
                  after->totalLength == facts.totalLength);
        }
        if (!after)
            return 0;
        facts = *after;
    }

    if (size >= 8) {
        int64_t number = 0;
        std::memcpy(&number, data, sizeof number);
        const std::string decimal = std::to_string(number);
        const auto length = After(facts, "Content-Length: " + decimal + "\r\n");
        FUZZ_CHECK(length && length->contentLength == number && length->totalLength == facts.totalLength &&
              length->identity == facts.identity);
        const auto range = After(facts, "Content-Range: bytes 0-0/" + decimal + "\r\n");
        FUZZ_CHECK(range && range->totalLength == number && range->contentLength == facts.contentLength);
    }
    return 0;
}
