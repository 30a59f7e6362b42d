// The machine object's guest login: the credentials, whose password is
// wiped with them, and the guest operations over a clone of the session.
#include "vm_network.h"

#include <string>
#include <utility>

#include "vsphere/conversions.h"
#include "vsphere/vix_guest.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"

// After the SOAP headers, which take in the Windows headers before OpenSSL's:
// OpenSSL undoes the Windows headers' X509_NAME macro only when it comes
// after them, and a first OpenSSL header here would leave it to break the
// SOAP headers' own OpenSSL includes.
#include <openssl/crypto.h>

namespace VirtualWareRaw {

namespace {

void Wipe(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

// The credentials the guest operations keep for their whole life; the
// password leaves no copy in memory they release.
class WipedNamePasswordAuthentication final : public ns1__NamePasswordAuthentication {
public:
    WipedNamePasswordAuthentication() = default;
    WipedNamePasswordAuthentication(const WipedNamePasswordAuthentication&) = delete;
    WipedNamePasswordAuthentication& operator=(const WipedNamePasswordAuthentication&) = delete;
    ~WipedNamePasswordAuthentication() override { Wipe(password); }
};

}  // namespace

std::unique_ptr<ns1__NamePasswordAuthentication> MakeGuestCredentials(const std::wstring& user,
                                                                      const std::wstring& password)
{
    auto credentials = std::make_unique<WipedNamePasswordAuthentication>();
    credentials->interactiveSession = false;
    credentials->username = WideToUtf8Checked(user);
    std::string narrow = WideToUtf8Checked(password);
    // Copied, not moved: a short text lives inside the string object, and
    // moving would leave it in the temporary as well.
    credentials->password.assign(narrow);
    Wipe(narrow);
    return credentials;
}

std::unique_ptr<VixGuestOS> LoginToGuest(const MachineAccess& machine, const std::wstring& user,
                                         const std::wstring& password)
{
    std::unique_ptr<ns1__NamePasswordAuthentication> credentials = MakeGuestCredentials(user, password);
    std::shared_ptr<VixSupp> session(machine.session->Clone());
    return CreateVixGuestOS(std::move(session), machine.id, std::move(credentials));
}

}  // namespace VirtualWareRaw
