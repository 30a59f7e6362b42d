// The errors of the vSphere session and its SOAP calls (module 0x53), and
// their builders. Each builder stamps the caller's location on the record
// it makes and never throws.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error.h"

namespace VirtualWareRaw {

namespace ErrorCode {
// A vSphere fault (field "fault" and the fault's own fields, or "faultTypeId").
inline constexpr uint32_t Fault = 0x530128;
// A SOAP failure without a vSphere fault (field "error": the gSOAP code).
inline constexpr uint32_t SoapFailure = 0x5300CA;
inline constexpr uint32_t Connect = 0x530001;
inline constexpr uint32_t Login = 0x53012B;
inline constexpr uint32_t NoConnection = 0x530060;
inline constexpr uint32_t TaskAwaitFailed = 0x530085;
inline constexpr uint32_t TaskTimedOut = 0x530094;
inline constexpr uint32_t TaskFailed = 0x530040;
inline constexpr uint32_t ServerObject = 0x53007A;
inline constexpr uint32_t CopyVirtualDiskFailed = 0x53012D;
inline constexpr uint32_t TaskNotFound = 0x53012E;
inline constexpr uint32_t OvfDescriptor = 0x530106;
inline constexpr uint32_t ServerTime = 0x5300E0;
inline constexpr uint32_t LeaseNotControlled = 0x53015E;
inline constexpr uint32_t LeaseNotRenewed = 0x53015F;
// The codes of a failed task by the type of its fault.
inline constexpr uint32_t NotEnoughLicenses = 0x530097;
inline constexpr uint32_t RequestCanceled = 0x53009F;
inline constexpr uint32_t ApplicationQuiesceFault = 0x5300E3;
inline constexpr uint32_t FilesystemQuiesceFault = 0x5300E4;
inline constexpr uint32_t InvalidSnapshotFormat = 0x53003C;
inline constexpr uint32_t NoDiskSpace = 0x530090;
inline constexpr uint32_t RestrictedVersion = 0x5300E5;
inline constexpr uint32_t SnapshotNoChange = 0x530093;
inline constexpr uint32_t TaskInProgress = 0x5300DD;
// The server's certificate was refused (fields "host" and "thumbprint").
inline constexpr uint32_t CertificateNotTrusted = 0x530210;
// The caller cancelled the exchange with the server.
inline constexpr uint32_t ConnectionCancelled = 0x530211;
// An operation of a host's client asked of a client that serves no host
// (a vCenter's, or one made for an empty host id).
inline constexpr uint32_t ClientUnavailable = 0x530212;
// A logout that failed is traced with this base plus the fault's type id.
inline constexpr uint32_t LogoutFailedBase = 0x490000;
}  // namespace ErrorCode

// 0x530001 "Failed to connect to ESX(i) server '{0}'." with the field "host".
Common::Error MakeConnectError(const Common::ErrorLocation& location, const std::string& host);
// 0x53012B "... The user name or password is incorrect." with the field "host".
Common::Error MakeLoginError(const Common::ErrorLocation& location, const std::string& host);
// 0x530001 "Failed to initialize SSL context ({0})." with `reason` in {0}.
Common::Error MakeSslContextError(const Common::ErrorLocation& location, const std::wstring& reason);
// 0x530060 "There is no connection to the virtualization server."
Common::Error MakeNoConnectionError(const Common::ErrorLocation& location);
// 0x53007A "Failed to obtain server object '{0}' ({1})." with the path in {0}
// and the object's id in {1}.
Common::Error MakeServerObjectError(const Common::ErrorLocation& location, const std::string& objectId,
                                    const std::string& propertyPath);
// 0x530106 "Failed to validate the OVF descriptor."
Common::Error MakeOvfDescriptorError(const Common::ErrorLocation& location);
// 0x5300E0 "Failed to get the current time of the server."
Common::Error MakeServerTimeError(const Common::ErrorLocation& location);
// 0x53015E, the lease id in {0}.
Common::Error MakeLeaseNotControlledError(const Common::ErrorLocation& location, const std::string& leaseId);
// 0x53015F, the lease id in {0} and the time-out in seconds in {1}.
Common::Error MakeLeaseNotRenewedError(const Common::ErrorLocation& location, const std::string& leaseId,
                                       uint32_t timeoutSeconds);
// 0x530210: the server's certificate is neither trusted by this machine nor
// the one the user confirmed. Fields "host" and "thumbprint" (the SHA-1
// thumbprint as GetServerThumbprint writes it, for the user to confirm).
Common::Error MakeCertificateNotTrustedError(const Common::ErrorLocation& location, const std::string& host,
                                             const std::string& reason, const std::string& thumbprint);
// 0x530211 "The connection to the server was cancelled."
Common::Error MakeConnectionCancelledError(const Common::ErrorLocation& location);

// The field sets of the records above that carry fields.
namespace Fields {
inline constexpr Common::FieldType kNarrow[] = {Common::FieldType::Narrow};
inline constexpr Common::FieldType kNarrowNarrow[] = {Common::FieldType::Narrow, Common::FieldType::Narrow};
inline constexpr Common::FieldSet kHost{"host,$module", kNarrow, 1};
inline constexpr Common::FieldSet kHostThumbprint{"host,thumbprint,$module", kNarrowNarrow, 2};
}  // namespace Fields

}  // namespace VirtualWareRaw
