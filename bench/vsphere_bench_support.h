// What the vSphere benchmarks share: the SOAP request our binding would send,
// the session's cookie, the curl tool's command line posting the same
// request, and the CPU time of the calling thread.
#pragma once

#include <sys/resource.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "testpeers/vsphere_peer.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace VsphereBench {

// The SOAP message our binding sends for one call (the steps of its send
// function, without the connection), written to memory: `serialize` and
// `put` are the generated functions of the call's type, `tag` its element.
template <class Call>
std::string MessageBytes(Call& call, void (*serialize)(struct soap*, const Call*),
                         int (*put)(struct soap*, const Call*, const char*, const char*), const char* tag)
{
    VirtualWareRaw::VimBinding probe(SOAP_C_UTFSTRING, SOAP_C_UTFSTRING);
    struct soap* soap = probe.soap;
    std::ostringstream out;
    soap_begin(soap);
    soap_set_version(soap, 1);
    soap->encodingStyle = nullptr;
    soap_serializeheader(soap);
    serialize(soap, &call);
    soap->os = &out;
    const bool written = soap_begin_send(soap) == SOAP_OK && soap_envelope_begin_out(soap) == SOAP_OK &&
                         soap_putheader(soap) == SOAP_OK && soap_body_begin_out(soap) == SOAP_OK &&
                         put(soap, &call, tag, "") == SOAP_OK && soap_body_end_out(soap) == SOAP_OK &&
                         soap_envelope_end_out(soap) == SOAP_OK && soap_end_send(soap) == SOAP_OK;
    soap->os = nullptr;
    soap_end(soap);
    return written ? out.str() : std::string();
}

// The SOAP message our binding sends for `request`.
inline std::string RequestBytes(ns1__RetrievePropertiesRequestType& request)
{
    __ns1__RetrieveProperties call;
    call.ns1__RetrieveProperties = &request;
    return MessageBytes(call, soap_serialize___ns1__RetrieveProperties, soap_put___ns1__RetrieveProperties,
                        "-ns1:RetrieveProperties");
}

inline std::string SessionCookie(VirtualWareRaw::VixSupp& session)
{
    for (const struct soap_cookie* cookie = session.GetBinding().soap->cookies; cookie != nullptr; cookie = cookie->next) {
        if (cookie->name != nullptr && cookie->value != nullptr && std::strcmp(cookie->name, "vmware_soap_session") == 0)
            return std::string(cookie->name) + "=" + cookie->value;
    }
    return std::string();
}

inline std::vector<std::string> CurlArguments(const testpeers::VspherePeer& peer, const std::string& cookie,
                                       const std::string& requestFile, const std::string& output)
{
    return {"curl", "-s", "--fail", "--cacert", peer.CaFile(), "-H", "Content-Type: text/xml; charset=utf-8", "-H",
            "SOAPAction: \"urn:vim25/8.0.0.1\"", "-H", "Cookie: " + cookie, "--data-binary", "@" + requestFile,
            "-o", output, peer.Url()};
}

// User and system time of this thread so far, in seconds.
inline double ThreadCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

}  // namespace VsphereBench
