// The domain-controller locator over DNS SRV records.
#include <dsgetdc.h>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "win32/text.h"
#include "winsim/accounts_control.h"
#include "winsim/directory_control.h"
#include "win32/text_case.h"

namespace {

// One SRV answer without its port. A lower priority value is preferred, and among equal priorities
// a higher weight.
struct SrvTarget {
    unsigned priority;
    unsigned weight;
    std::string host;
};

// NoRecords also stands for a missing server, a failed query and an unreadable answer. Both
// callers disregard the result and look at the filled vectors instead.
enum class Lookup { Found, NoRecords };

// The SRV (or A) answers for `name` from the machine's DNS server.
Lookup Query(const std::string& name, int type, std::vector<SrvTarget>& targets, std::vector<std::string>& addresses)
{
    // The server has to be an IPv4 address in text form; an empty or unparsable one ends the
    // lookup without any network traffic.
    const std::string server = winsim::GetDnsServer();
    in_addr address{};
    if (server.empty() || ::inet_pton(AF_INET, server.c_str(), &address) != 1)
        return Lookup::NoRecords;
    // The resolver state is local to the call, so concurrent lookups share nothing. Initialising
    // it loads the host's own settings, and the lines after that replace the name servers with the
    // configured one.
    struct __res_state state {};
    if (::res_ninit(&state) != 0)
        return Lookup::NoRecords;
    state.nscount = 1;
    state.nsaddr_list[0].sin_family = AF_INET;
    state.nsaddr_list[0].sin_port = htons(53);
    state.nsaddr_list[0].sin_addr = address;
    // One attempt with a two-second timeout keeps an unreachable server from blocking the caller
    // for long.
    state.retry = 1;
    state.retrans = 2;
    unsigned char answer[8192];
    const int length = ::res_nquery(&state, name.c_str(), ns_c_in, type, answer, sizeof answer);
    ns_msg message{};
    if (length > 0 && ::ns_initparse(answer, length, &message) == 0) {
        for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
            // An answer section may also hold records of other types, such as CNAME, which are
            // passed over along with those that fail to parse.
            ns_rr record{};
            if (::ns_parserr(&message, ns_s_an, i, &record) != 0 || ns_rr_type(record) != type)
                continue;
            const unsigned char* data = ns_rr_rdata(record);
            // SRV data is priority, weight and port, 2 bytes each, so the host name starts at byte
            // 6. The name may be compressed with pointers into earlier parts of the message, which
            // is why the expansion needs the bounds of the whole message.
            if (type == ns_t_srv && ns_rr_rdlen(record) > 6) {
                char host[NS_MAXDNAME] = {};
                if (::dn_expand(ns_msg_base(message), ns_msg_end(message), data + 6, host, sizeof host) < 0)
                    continue;
                targets.push_back({ns_get16(data), ns_get16(data + 2), host});
            } else if (type == ns_t_a && ns_rr_rdlen(record) == 4) {
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, data, text, sizeof text);
                addresses.push_back(text);
            }
        }
    }
    ::res_nclose(&state);
    // Answers 10/5, 0/1 and 0/50 (priority/weight) come out as 0/50, 0/1, 10/5. The stable sort
    // keeps the server's order for full ties.
    std::stable_sort(targets.begin(), targets.end(), [](const SrvTarget& a, const SrvTarget& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
    });
    return targets.empty() && addresses.empty() ? Lookup::NoRecords : Lookup::Found;
}

// Returns the hosts in order of preference. A host listed in several records keeps its first, best
// place, and a failed lookup gives an empty list.
std::vector<std::string> Controllers(const std::string& recordName)
{
    std::vector<SrvTarget> targets;
    std::vector<std::string> ignored;
    Query(recordName, ns_t_srv, targets, ignored);
    std::vector<std::string> hosts;
    for (const SrvTarget& target : targets)
        if (std::find(hosts.begin(), hosts.end(), target.host) == hosts.end())
            hosts.push_back(target.host);
    return hosts;
}

// DNS names ignore case, so lowering makes differently written forms of a domain share one cache
// entry and one query name.
std::string LowerUtf8(const std::wstring& text)
{
    return winsim::WideToUtf8(winsim::Lower(text));
}

// Guards g_located. It is held only while the map is touched, never during a DNS query, so two
// threads that miss together may both query, and the later one's host stays.
std::mutex g_cacheLock;
std::map<std::string, std::string> g_located;  // domain -> controller host

// Copies the text with its terminator to next and moves next on to a multiple of 8 bytes. With a
// two-byte wchar_t, 4 characters need 10 bytes and take 16. The caller must have reserved room
// using the same rounding.
LPWSTR Place(BYTE*& next, const std::wstring& text)
{
    auto* target = reinterpret_cast<LPWSTR>(next);
    std::copy(text.begin(), text.end(), target);
    target[text.size()] = L'\0';
    next += ((text.size() + 1) * sizeof(wchar_t) + 7) & ~size_t{7};
    return target;
}

// The state behind the handle from DsGetDcOpenW. The index next runs through site and then rest as
// if they were one list; notified makes sure the mark between them is reported once. DsGetDcCloseW
// deletes it.
struct Enumeration {
    std::vector<std::string> site;
    std::vector<std::string> rest;
    size_t next = 0;
    bool notifyAfterSite = false;
    bool notified = false;
};

}  // namespace

// Finds a controller through the cache or DNS and returns the record and its strings in a single
// allocation, so one free releases them all. The output is cleared early, so later failures leave
// it null.
DWORD WINAPI DsGetDcNameW(LPCWSTR computerName, LPCWSTR domainName, GUID*, LPCWSTR, ULONG flags,
                          PDOMAIN_CONTROLLER_INFOW* info)
{
    if (info == nullptr)
        return ERROR_INVALID_PARAMETER;
    *info = nullptr;
    if (computerName != nullptr && computerName[0] != L'\0')
        return ERROR_NOT_SUPPORTED;
    std::wstring domain = domainName != nullptr ? domainName : L"";
    if (domain.empty())
        domain = winsim::ReadMachineAccounts().dnsDomainName;
    if (domain.empty())
        return ERROR_NO_SUCH_DOMAIN;
    const std::string key = LowerUtf8(domain);
    std::string host;
    {
        std::lock_guard lock(g_cacheLock);
        // Forced rediscovery skips the cached host but does not remove it; the entry is replaced
        // only once a new host has been found.
        if (auto found = g_located.find(key); found != g_located.end() && (flags & DS_FORCE_REDISCOVERY) == 0)
            host = found->second;
    }
    if (host.empty()) {
        const std::vector<std::string> hosts = Controllers("_ldap._tcp.dc._msdcs." + key);
        if (hosts.empty())
            return ERROR_NO_SUCH_DOMAIN;
        host = hosts.front();
        // Only a successful DNS lookup is counted, so answers from the cache leave the counter as
        // it is.
        winsim::CountDcLocatorQuery();
        std::lock_guard lock(g_cacheLock);
        g_located[key] = host;
    }
    // The address is not cached and is looked up on each call. When there is no answer the call
    // still succeeds, with only the two leading backslashes as the address.
    std::vector<SrvTarget> ignored;
    std::vector<std::string> addresses;
    Query(host, ns_t_a, ignored, addresses);
    const std::wstring name = L"\\\\" + winsim::Utf8ToWide(host);
    const std::wstring address = L"\\\\" + winsim::Utf8ToWide(addresses.empty() ? std::string() : addresses[0]);
    const std::wstring dnsDomain = winsim::Utf8ToWide(key);
    const std::wstring site = winsim::GetSiteName();
    // The sum must cover all that Place writes below. The extra 8 bytes allow for rounding up the
    // record, and the domain and the site are listed twice because each is stored twice.
    size_t bytes = sizeof(DOMAIN_CONTROLLER_INFOW) + 8;
    for (const std::wstring* text : {&name, &address, &dnsDomain, &dnsDomain, &site, &site})
        bytes += ((text->size() + 1) * sizeof(wchar_t) + 7) & ~size_t{7};
    // The memory comes zeroed, so record fields that are not assigned below read as zero.
    auto* block = static_cast<BYTE*>(::LocalAlloc(LPTR, bytes));
    if (block == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    auto* record = reinterpret_cast<PDOMAIN_CONTROLLER_INFOW>(block);
    BYTE* next = block + ((sizeof(DOMAIN_CONTROLLER_INFOW) + 7) & ~size_t{7});
    record->DomainControllerName = Place(next, name);
    record->DomainControllerAddress = Place(next, address);
    record->DomainControllerAddressType = DS_INET_ADDRESS;
    record->DomainName = Place(next, dnsDomain);
    record->DnsForestName = Place(next, dnsDomain);
    record->Flags = DS_DS_FLAG | DS_DNS_CONTROLLER_FLAG | DS_DNS_DOMAIN_FLAG | DS_DNS_FOREST_FLAG;
    record->DcSiteName = site.empty() ? nullptr : Place(next, site);
    record->ClientSiteName = site.empty() ? nullptr : Place(next, site);
    *info = record;
    return ERROR_SUCCESS;
}

DWORD WINAPI DsGetDcOpenW(LPCWSTR dnsName, ULONG optionFlags, LPCWSTR siteName, GUID*, LPCWSTR, ULONG,
                          PHANDLE context)
{
    if (context == nullptr || dnsName == nullptr || dnsName[0] == L'\0')
        return ERROR_INVALID_PARAMETER;
    *context = nullptr;
    const std::string domain = LowerUtf8(dnsName);
    std::vector<std::string> all = Controllers("_ldap._tcp.dc._msdcs." + domain);
    if (all.empty())
        return ERROR_NO_SUCH_DOMAIN;
    auto* enumeration = new Enumeration();
    // A null site name means the machine's own site, while an empty one means no site at all.
    const std::wstring site = siteName != nullptr ? siteName : winsim::GetSiteName();
    if (!site.empty())
        enumeration->site = Controllers("_ldap._tcp." + winsim::WideToUtf8(site) + "._sites.dc._msdcs." + domain);
    // Hosts already listed for the site are left out, so none is returned twice: with a, b, c in
    // the domain and b in the site, the order is b, a, c.
    for (const std::string& host : all)
        if (std::find(enumeration->site.begin(), enumeration->site.end(), host) == enumeration->site.end())
            enumeration->rest.push_back(host);
    // The mark depends on a site being named, not on it having records. For a site without any,
    // the mark is the first result.
    enumeration->notifyAfterSite = (optionFlags & DS_NOTIFY_AFTER_SITE_RECORDS) != 0 && !site.empty();
    *context = enumeration;
    return ERROR_SUCCESS;
}

// Yields one host per call. Socket addresses are not resolved: the count is set to 0 and the
// pointer to null even on success.
DWORD WINAPI DsGetDcNextW(HANDLE context, PULONG sockAddressCount, void** sockAddresses, LPWSTR* dnsHostName)
{
    auto* enumeration = static_cast<Enumeration*>(context);
    if (enumeration == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (sockAddressCount != nullptr)
        *sockAddressCount = 0;
    if (sockAddresses != nullptr)
        *sockAddresses = nullptr;
    if (dnsHostName != nullptr)
        *dnsHostName = nullptr;
    const size_t siteCount = enumeration->site.size();
    // Returning the mark does not advance next, so without the notified flag each further call
    // would stop here again.
    if (enumeration->next == siteCount && enumeration->notifyAfterSite && !enumeration->notified) {
        enumeration->notified = true;
        return ERROR_FILEMARK_DETECTED;
    }
    if (enumeration->next >= siteCount + enumeration->rest.size())
        return ERROR_NO_MORE_ITEMS;
    // Past the site hosts the index is shifted: with one site host, next = 2 selects rest[1].
    const std::string& host = enumeration->next < siteCount ? enumeration->site[enumeration->next]
                                                            : enumeration->rest[enumeration->next - siteCount];
    ++enumeration->next;
    if (dnsHostName != nullptr) {
        const std::wstring wide = winsim::Utf8ToWide(host);
        // Each name is an allocation of its own that the caller has to free. The zeroed memory
        // supplies the terminator, as only the characters are copied.
        auto* text = static_cast<LPWSTR>(::LocalAlloc(LPTR, (wide.size() + 1) * sizeof(wchar_t)));
        if (text == nullptr)
            return ERROR_NOT_ENOUGH_MEMORY;
        std::copy(wide.begin(), wide.end(), text);
        *dnsHostName = text;
    }
    return ERROR_SUCCESS;
}

// Ends the enumeration. Host names already handed out are separate allocations and remain valid.
VOID WINAPI DsGetDcCloseW(HANDLE context)
{
    delete static_cast<Enumeration*>(context);
}

// After this, the next DsGetDcNameW call for any domain queries DNS again. Open enumerations hold
// their own lists and are not affected.
void winsim::ForgetLocatedControllers()
{
    std::lock_guard lock(g_cacheLock);
    g_located.clear();
}
