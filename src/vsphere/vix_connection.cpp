/*
 * Opens a server session and hands out clients that work through it. CreateVixConnection converts
 * the credentials, creates the session and wraps it in a provider; the connection passes that one
 * provider to each client it creates, so they share a single session. GetSupp purges the session's
 * reply memory before returning it, so anything read from earlier replies has to be finished with
 * before the session is asked for again, by whichever client.
 */
#include "vsphere/vix_connection.h"

#include "vix_client_impl.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "vsphere/conversions.h"
#include "vsphere/soap_errors.h"
#include "vsphere/vix_supp.h"

namespace {

class PurgeMemorySuppProvider final : public VirtualWareRaw::VixSuppProvider {
public:
    explicit PurgeMemorySuppProvider(std::shared_ptr<VirtualWareRaw::VixSupp> session) : session_(std::move(session))
    {
    }
    std::shared_ptr<VirtualWareRaw::VixSupp> GetSupp() override
    {
        // Each operation holds only the replies of its own exchanges.
        session_->PurgeMemory();
        // The caller gets its own share of ownership, so the session outlives the provider for as
        // long as this pointer is held.
        return session_;
    }

private:
    std::shared_ptr<VirtualWareRaw::VixSupp> session_;
};

class VixConnectionImpl final : public VirtualWareRaw::VixConnection {
public:
    explicit VixConnectionImpl(std::shared_ptr<VirtualWareRaw::VixSuppProvider> provider)
        : provider_(std::move(provider))
    {
    }

    // This too goes through GetSupp, so merely asking the question purges the replies held so far;
    // GetEsxHost and GetVirtualCenter therefore purge as well.
    bool IsVirtualCenter() override { return provider_->GetSupp()->IsVirtualCenter(); }

    std::unique_ptr<VirtualWareRaw::VixClient> GetEsxHost() override
    {
        // A client for a single host is refused with TaskFailed when the server is a Virtual
        // Center; GetVirtualCenter makes the opposite check.
        if (IsVirtualCenter())
            throw Common::Error(COMMON_LOCATION, VirtualWareRaw::ErrorCode::TaskFailed,
                                Common::GetMessageText(Msg::kVsphereVirtualCenterNotManaged));
        return VirtualWareRaw::CreateDirectHostClient(provider_);
    }

    std::unique_ptr<VirtualWareRaw::VixCentralizedClient> GetVirtualCenter() override
    {
        if (!IsVirtualCenter())
            throw Common::Error(COMMON_LOCATION, VirtualWareRaw::ErrorCode::TaskFailed,
                                Common::GetMessageText(Msg::kVsphereNotVirtualCenter));
        return VirtualWareRaw::CreateVirtualCenterClient(provider_);
    }

    // Doesn't ask which kind of server is connected, so unlike its two neighbours it has no
    // TaskFailed case of its own.
    std::unique_ptr<VirtualWareRaw::VixBasicClient> GetBasicClient() override
    {
        return VirtualWareRaw::CreateBasicClient(provider_);
    }

private:

    std::shared_ptr<VirtualWareRaw::VixSuppProvider> provider_;
};

class VixNetworkImpl final : public VirtualWareRaw::VixNetwork {
public:
    VixNetworkImpl(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name))
    {
        // Tests the members because the parameters have already been moved from.
        if (id_.empty() || name_.empty())
            Common::AssertionFailed("!Id.empty() && !Name.empty()", __FILE__, __LINE__);
    }
    // The reference is valid only while this network object lives, whereas GetName returns a copy.
    const std::string& GetId() const override { return id_; }
    std::string GetName() const override { return name_; }

private:
    std::string id_;
    std::string name_;
};

}  // namespace

std::unique_ptr<VirtualWareRaw::VixConnection> VirtualWareRaw::CreateVixConnection(const std::string& host,
                                                                                   const std::wstring& user,
                                                                                   const std::wstring& password,
                                                                                   int timeout,
                                                                                   const SessionOptions& options)
{
    std::shared_ptr<VixSupp> session;
    {
        // The UTF-8 copies live only until the session holds its own.
        const std::string narrowUser = WideToUtf8Checked(user);
        const std::string narrowPassword = WideToUtf8Checked(password);
        session = CreateVixSupp(host, narrowUser, narrowPassword, timeout, options);
    }
    return std::make_unique<VixConnectionImpl>(MakePurgeMemorySuppProvider(std::move(session)));
}

std::shared_ptr<VirtualWareRaw::VixSuppProvider> VirtualWareRaw::MakePurgeMemorySuppProvider(
    std::shared_ptr<VixSupp> session)
{
    return std::make_shared<PurgeMemorySuppProvider>(std::move(session));
}

std::unique_ptr<VirtualWareRaw::VixNetwork> VirtualWareRaw::CreateVixNetwork(const std::string& id,
                                                                             const std::string& name)
{
    return std::make_unique<VixNetworkImpl>(id, name);
}
