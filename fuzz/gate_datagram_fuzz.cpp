// Fuzzes the reader of the log server's configuration datagrams (the gate
// back end's list of channels): only "CpSg" and "LpSg" datagrams longer than
// 11 bytes give entries, and only "CpSg" asks for more; no more entries than
// the datagram announces; the entries written back in the tagged form are
// the bytes they were read from (a boolean read from any non-zero byte is
// written as 1), and that form, sent again, reads to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "gate_datagram.h"

namespace {

void PutRaw(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// The entries as a server writes them: name, flags, the type that picks the
// class, then the configuration's own serialised form.
std::vector<uint8_t> Written(const std::vector<Logging::GateFilterEntry>& entries)
{
    std::vector<uint8_t> out;
    for (const Logging::GateFilterEntry& entry : entries) {
        out.insert(out.end(), {'s', 't', 'r', ' '});
        PutRaw(out, static_cast<uint32_t>(entry.name.size()));
        out.insert(out.end(), entry.name.begin(), entry.name.end());
        out.insert(out.end(), {'d', 'w', 'r', 'd'});
        PutRaw(out, entry.flags);
        out.insert(out.end(), {'d', 'w', 'r', 'd'});
        PutRaw(out, static_cast<uint32_t>(entry.config->CreateInstance()->GetType()));
        entry.config->Serialize(out);
    }
    return out;
}

// `written` (well formed, from Written) against the bytes it came from:
// equal item by item, a boolean equal in truth.
bool SameItems(const std::vector<uint8_t>& written, const uint8_t* source, size_t sourceSize)
{
    if (written.size() > sourceSize)
        return false;
    size_t at = 0;
    while (at < written.size()) {
        if (std::memcmp(written.data() + at, source + at, 4) != 0)
            return false;
        const std::string tag(reinterpret_cast<const char*>(written.data() + at), 4);
        at += 4;
        if (tag == "bool") {
            if (written[at] != (source[at] != 0 ? 1 : 0))
                return false;
            at += 1;
            continue;
        }
        FUZZ_CHECK(tag == "dwrd" || tag == "str ");
        uint32_t value = 0;
        std::memcpy(&value, written.data() + at, 4);
        const size_t length = 4 + (tag == "str " ? value : 0);
        if (std::memcmp(written.data() + at, source + at, length) != 0)
            return false;
        at += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    std::vector<Logging::GateFilterEntry> entries;
    const bool more = Logging::Detail::ReadGateConfigurationDatagram(bytes, size, entries);

    const bool configuration =
        size > 11 && (std::memcmp(bytes, "CpSg", 4) == 0 || std::memcmp(bytes, "LpSg", 4) == 0);
    FUZZ_CHECK(more == (configuration && std::memcmp(bytes, "CpSg", 4) == 0));
    if (!configuration) {
        FUZZ_CHECK(entries.empty());
        return 0;
    }
    uint32_t announced = 0;
    std::memcpy(&announced, data + 8, 4);
    FUZZ_CHECK(entries.size() <= announced);
    for (const Logging::GateFilterEntry& entry : entries)
        FUZZ_CHECK(entry.config != nullptr);

    const std::vector<uint8_t> written = Written(entries);
    FUZZ_CHECK(SameItems(written, data + 12, size - 12));

    std::vector<uint8_t> again = {'L', 'p', 'S', 'g'};
    PutRaw(again, static_cast<uint32_t>(12 + written.size()));
    PutRaw(again, static_cast<uint32_t>(entries.size()));
    again.insert(again.end(), written.begin(), written.end());
    std::vector<Logging::GateFilterEntry> reread;
    FUZZ_CHECK(!Logging::Detail::ReadGateConfigurationDatagram(reinterpret_cast<const char*>(again.data()), again.size(),
                                                          reread));
    FUZZ_CHECK(reread.size() == entries.size());
    FUZZ_CHECK(Written(reread) == written);
    return 0;
}
