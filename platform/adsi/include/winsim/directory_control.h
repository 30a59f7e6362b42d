// Stand-in only: the machine's view of its directory, for tests and the demo.
// Module code never includes this.
#pragma once

#include <string>

namespace winsim {

// The DNS server the machine asks for directory names (an IPv4 address, as
// a network adapter's setting names it); empty: none, so no name resolves.
// Kept in the machine root.
void SetDnsServer(const std::string& address);
std::string GetDnsServer();

// The domain user logged on to this machine and the password the logon
// keeps, used by a bind without explicit credentials. Kept in the machine
// root, readable by its owner only. Empty user: nobody is logged on.
void SetDomainLogon(const std::wstring& user, const std::wstring& password);

// The computer's AD site ("" for none), whose controllers the locator lists
// first. Kept in the machine root.
void SetSiteName(const std::wstring& site);
std::wstring GetSiteName();

// DNS look-ups the locator made to find a controller (not those answered
// from its memory), and forgetting what it found.
void CountDcLocatorQuery();
long DcLocatorQueries();
void ForgetLocatedControllers();

}  // namespace winsim
