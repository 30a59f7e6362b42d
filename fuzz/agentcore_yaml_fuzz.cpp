// Fuzzes the agent-core client's YAML files: the same bytes as the agent
// core's configuration, registration and info file. Any file gives its
// values or the reader's ConfigParserException, nothing else; and a file
// that loads saves to one that loads back to the same values, so that a
// save never loses or changes what the records held (the registration's
// secret and gateway list among them).
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "agentcore/config_parser.h"
#include "agentcore/zirnel_config.h"
#include "agentcore/zirnel_home.h"
#include "agentcore/zolk_error.h"
#include "config_file_store.h"
#include "fuzz_check.h"

namespace {

using namespace ZirnelClient;

// Runs `step`; false when it threw ConfigParserException.
bool Succeeds(const std::function<void()>& step)
{
    try {
        step();
        return true;
    } catch (const ConfigParserException&) {
        return false;
    }
}

void Put(const char* configName, const std::string& bytes)
{
    ReplaceConfigFile(ConfigPathForName(configName), bytes, ConfigFileAccess::Inherited);
}

bool Same(const RegConfig& a, const RegConfig& b)
{
    return a.isCloud == b.isCloud && a.server == b.server && a.clusterId == b.clusterId &&
           a.tenantId == b.tenantId && a.gatewayAddresses == b.gatewayAddresses &&
           a.gatewayPublicKey == b.gatewayPublicKey && a.clientPublicKey == b.clientPublicKey &&
           a.deploymentTag == b.deploymentTag && a.idpAddress == b.idpAddress && a.idpName == b.idpName &&
           a.clientId == b.clientId && a.clientSecret == b.clientSecret && a.id == b.id;
}

bool Same(const ZirnelConfig& a, const ZirnelConfig& b)
{
    return a.verify == b.verify && a.verifyHost == b.verifyHost && a.verifyPeer == b.verifyPeer &&
           a.httpProxy == b.httpProxy;
}

template <class Record>
void CheckRoundTrip(const char* configName, const std::string& bytes)
{
    Put(configName, bytes);
    // The records load their file when they are made.
    std::optional<Record> first;
    if (!Succeeds([&] { first.emplace(); }))
        return;
    // A path through a value of another kind (a text where a map is needed)
    // cannot be saved; that is the writer's own error.
    if (!Succeeds([&] { first->Save(); }))
        return;
    std::optional<Record> again;
    FUZZ_CHECK(Succeeds([&] { again.emplace(); }));
    FUZZ_CHECK(Same(*first, *again));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A home of its own on the fresh simulated machine of this process.
    ::SetEnvironmentVariableW(L"ZIRNEL_HOME", L"C:\\ZirnelFuzz\\Agent");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    CheckRoundTrip<RegConfig>("reg", bytes);
    CheckRoundTrip<ZirnelConfig>("zirnel", bytes);
    Put("info", bytes);
    Succeeds([] { (void)ReadZirnelInfoLocation(); });
    return 0;
}
