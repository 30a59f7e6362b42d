// Shared pieces of the ADSI stand-in: parsed paths, LDAP sessions, the
// last-error record and the object factory.
#pragma once

#include <activeds.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "winsim/wmi_control.h"

typedef struct ldap LDAP;

namespace winsim::adsi {

// A COM object of the stand-in: one reference when made, counted among the
// live objects that the tests check for leaks. `Answer` serves
// QueryInterface for IUnknown, IDispatch and the object's own interface.
template <class Interface>
class ComObject : public Interface {
public:
    ComObject() { winsim::AdjustLiveComObjects(1); }
    virtual ~ComObject() { winsim::AdjustLiveComObjects(-1); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    HRESULT Answer(REFIID iid, const IID& own, void** object)
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDispatch) || IsEqualGUID(iid, own)) {
            AddRef();
            *object = static_cast<Interface*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

private:
    std::atomic<ULONG> references_{1};
};

struct AdsPath {
    std::string server;  // as written (a name or an address)
    int port = 636;
    std::string dn;      // UTF-8, "\/" already turned into "/"; empty for the RootDSE
    bool rootDse = false;
};

// False for a path that is not "LDAP://server[:port][/DN]".
bool ParsePath(const std::wstring& path, AdsPath& parsed);

// The IPv4 address of `server`: an address as it is, a name through the
// machine's DNS server; nothing when it does not resolve.
std::optional<std::string> ResolveServer(const std::string& server);

// A bound LDAPS connection, shared by the objects opened through it.
struct Session {
    LDAP* ld = nullptr;
    std::string schemaDn;
    std::map<std::string, std::string> syntaxes;  // lower-case name -> attributeSyntax
    ~Session();
    std::string SyntaxOf(const std::string& attribute);
};

HRESULT Connect(const AdsPath& path, LPCWSTR user, LPCWSTR password, std::shared_ptr<Session>& session);

// Records the failure for ADsGetLastError and gives its HRESULT.
void RecordLdapFailure(int code, const std::string& diagnostic);
HRESULT FailWithLdap(LDAP* ld, int code);

bool ComInitialized();

// A new directory object of `path` on `session`, as the interface `iid`.
HRESULT MakeObject(const std::shared_ptr<Session>& session, const AdsPath& path, REFIID iid, void** object);

// CoCreateInstance of ADSI's classes: false for a class that is not one.
bool CreateClassInstance(REFCLSID clsid, REFIID iid, void** object, HRESULT& result);
bool CreateSecurityUtility(REFCLSID clsid, REFIID iid, void** object, HRESULT& result);
bool CreateObjectPicker(REFCLSID clsid, REFIID iid, void** object, HRESULT& result);

// The object of an NT security descriptor value (self-relative bytes as the
// server sent them), one reference for the caller.
IDispatch* MakeSecurityDescriptorObject(std::string bytes);

}  // namespace winsim::adsi
