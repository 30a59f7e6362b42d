/*
 * Checks the conversion of vSphere faults to error records without a server. Failed calls are
 * imitated by canned HTTP replies, which Reply feeds through the real gSOAP binding so that the
 * context ends up in the state a failed call leaves; task faults are binding objects built in
 * memory and handed to MakeTaskError. The tests then read the records' code, field layout, text
 * and causes, and put the queries to the same records. Detail faults are expected to keep their
 * exact class, while task faults may fall back to a base class, and several tests pin that
 * difference.
 */
#include "vsphere/fault_conversion.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "foundation/strings.h"
#include "vsphere/soap_errors.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace {

const char kEnvelopeStart[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<soapenv:Envelope xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>";
const char kEnvelopeEnd[] = "</soapenv:Body></soapenv:Envelope>";

// A server's reply with its HTTP head.
std::string HttpReply(const std::string& status, const std::string& contentType, const std::string& body)
{
    // Content-Length is computed from the bytes really sent, so the truncated case ends inside its
    // XML, not short of the announced length.
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A SOAP fault as vSphere servers write it: the fault class in the xsi:type
// of a detail element named after it.
std::string FaultReply(const std::string& faultClass, const std::string& members)
{
    std::string body = std::string(kEnvelopeStart) +
                       "<soapenv:Fault><faultcode>ServerFaultCode</faultcode>"
                       "<faultstring>The operation failed: because</faultstring>";
    // An empty class gives a fault with no detail at all. Otherwise the element is the class name
    // plus "Fault", while the bare class name in xsi:type picks the binding's class:
    // "InvalidLogin" travels in InvalidLoginFault. `members` is pasted in as XML, unescaped, so it
    // must be well formed.
    if (!faultClass.empty()) {
        body += "<detail><" + faultClass + "Fault xmlns=\"urn:vim25\" xsi:type=\"" + faultClass + "\">" + members +
                "</" + faultClass + "Fault></detail>";
    }
    body += std::string("</soapenv:Fault>") + kEnvelopeEnd;
    return HttpReply("500 Internal Server Error", "text/xml; charset=utf-8", body);
}

// A context that has just read `reply` as the answer to a call.
class Reply {
public:
    // SOAP_C_UTFSTRING makes gSOAP keep char strings as UTF-8, which the conversion expects and
    // the DuplicateName case checks with an accented letter.
    explicit Reply(const std::string& reply) : binding_(SOAP_C_UTFSTRING, SOAP_C_UTFSTRING), in_(reply)
    {
        soap_begin(binding_.soap);
        // With `is` set, gSOAP reads from this stream, so the receiving half of the call runs with
        // no request sent and no connection.
        binding_.soap->is = &in_;
        _ns1__RetrieveServiceContentResponse response;
        status_ = binding_.recv_RetrieveServiceContent(response);
        // in_ is declared after binding_ and so destroyed before it; clearing the pointer keeps
        // the context from holding a dead stream.
        binding_.soap->is = nullptr;
    }
    struct soap* Context() { return binding_.soap; }
    int Status() const { return status_; }
    // Writes the fault text as a side effect and may thereby change the context's error, so
    // Status() returns the value saved at receipt.
    Common::Error Error() { return VirtualWareRaw::MakeSoapError(COMMON_LOCATION, binding_.soap); }

private:
    VimBindingProxy binding_;
    std::istringstream in_;
    int status_ = SOAP_OK;
};

// The marker keeps a missing field apart from an empty one, which matters for cases such as a
// datastoreType of "".
std::string Narrow(const Common::Error& error, const char* field)
{
    const char* value = error.GetNarrowField(field);
    return value != nullptr ? value : "(none)";
}

std::wstring Wide(const Common::Error& error, const char* field)
{
    const wchar_t* value = error.GetWideField(field);
    return value != nullptr ? value : L"(none)";
}

struct DetailCase {
    const char* name;
    const char* faultClass;
    const char* members;
    const char* fault;  // the record's "fault"; null for a "faultTypeId" record
    const char* fieldNames;
    std::vector<std::pair<const char*, std::string>> narrow;
    std::vector<std::pair<const char*, std::wstring>> wide;
    int typeId;  // the class's binding type id
};

const DetailCase kDetailCases[] = {
    {"TaskInProgress", "TaskInProgress", "<task type=\"Task\">task-12</task>", "TaskInProgress",
     "fault,taskID,taskType,$module", {{"taskID", "task-12"}, {"taskType", "Task"}}, {},
     SOAP_TYPE_ns1__TaskInProgress},
    {"InvalidLogin", "InvalidLogin", "", "InvalidLogin", "fault,$module", {}, {}, SOAP_TYPE_ns1__InvalidLogin},
    {"DuplicateName", "DuplicateName", "<name>vm\xc3\xa9</name><object type=\"VirtualMachine\">vm-7</object>",
     "DuplicateName", "fault,name,objectID,objectType,$module",
     {{"objectID", "vm-7"}, {"objectType", "VirtualMachine"}}, {{"name", L"vm\u00e9"}},
     SOAP_TYPE_ns1__DuplicateName},
    {"InvalidDatastoreWithoutType", "InvalidDatastore", "<datastore>datastore-1</datastore>", "InvalidDatastore",
     "fault,datastoreID,datastoreType,name,$module", {{"datastoreID", "datastore-1"}, {"datastoreType", ""}},
     {{"name", L""}}, SOAP_TYPE_ns1__InvalidDatastore},
    {"ManagedObjectNotFound", "ManagedObjectNotFound", "<obj type=\"HostSystem\">host-9</obj>",
     "ManagedObjectNotFound", "fault,objectName,objectType,$module",
     {{"objectName", "host-9"}, {"objectType", "HostSystem"}}, {}, SOAP_TYPE_ns1__ManagedObjectNotFound},
    {"FileFault", "FileFault", "<file>[ds1] vm/vm.vmx</file>", "FileFault", "fault,file,$module", {},
     {{"file", L"[ds1] vm/vm.vmx"}}, SOAP_TYPE_ns1__FileFault},
    // Faults a server sends as details as much as in tasks.
    {"NotAuthenticated", "NotAuthenticated", "<object type=\"Folder\">group-d1</object><privilegeId>System.View</privilegeId>",
     "NotAuthenticated", "fault,$module", {}, {}, SOAP_TYPE_ns1__NotAuthenticated},
    {"NoPermission", "NoPermission", "<object type=\"Folder\">group-d1</object><privilegeId>System.View</privilegeId>",
     "NoPermission", "fault,$module", {}, {}, SOAP_TYPE_ns1__NoPermission},
    {"RestrictedVersion", "RestrictedVersion", "", "RestrictedVersion", "fault,$module", {}, {},
     SOAP_TYPE_ns1__RestrictedVersion},
    {"SecurityError", "SecurityError", "", "SecurityError", "fault,$module", {}, {}, SOAP_TYPE_ns1__SecurityError},
    {"NoDiskSpace", "NoDiskSpace", "<file>[ds1] a.vmdk</file><datastore>ds1</datastore>", "NoDiskSpace",
     "fault,datastore,$module", {}, {{"datastore", L"ds1"}}, SOAP_TYPE_ns1__NoDiskSpace},
    // A subclass without a kind of its own is known by its type id alone.
    {"FileAlreadyExists", "FileAlreadyExists", "<file>x</file>", nullptr, "faultTypeId,$module", {}, {},
     SOAP_TYPE_ns1__FileAlreadyExists},
    {"GuestOperationsUnavailable", "GuestOperationsUnavailable", "", nullptr, "faultTypeId,$module", {}, {},
     SOAP_TYPE_ns1__GuestOperationsUnavailable},
    // A class the binding does not declare.
    {"UnknownClass", "HostConnectFault", "<x>1</x>", nullptr, "faultTypeId,$module", {}, {}, 0},
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// place of the raw bytes of the struct.
void PrintTo(const DetailCase& c, std::ostream* out)
{
    *out << c.name;
}

class DetailFaults : public ::testing::TestWithParam<DetailCase> {};

TEST_P(DetailFaults, BecomeTheRecordOfTheirClass)
{
    const DetailCase& c = GetParam();
    Reply reply(FaultReply(c.faultClass, c.members));
    ASSERT_EQ(reply.Status(), SOAP_FAULT);
    const Common::Error error = reply.Error();
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::Fault);
    EXPECT_STREQ(error.GetFieldNames(), c.fieldNames);
    EXPECT_NE(error.GetDescription().find(L"The operation failed: because"), std::wstring::npos);
    // Asked after the record was made, so the fault text that MakeSoapError wrote must not have
    // disturbed the detail.
    EXPECT_EQ(VirtualWareRaw::GetFaultTypeId(reply.Context()), c.typeId);
    EXPECT_TRUE(VirtualWareRaw::IsFault(error, ""));
    if (c.typeId != 0) {
        EXPECT_TRUE(VirtualWareRaw::IsFaultWithTypeId(error, c.typeId));
    }
    if (c.fault != nullptr) {
        EXPECT_EQ(Narrow(error, "fault"), c.fault);
        EXPECT_TRUE(VirtualWareRaw::IsFault(error, c.fault));
    } else {
        // A record with the type id alone must not answer to its class name, because it has no
        // "fault" field to compare.
        EXPECT_EQ(error.GetNarrowField("fault"), nullptr);
        EXPECT_EQ(error.GetNumberField("faultTypeId"), static_cast<uint64_t>(c.typeId));
        EXPECT_FALSE(VirtualWareRaw::IsFault(error, c.faultClass));
    }
    for (const auto& [field, value] : c.narrow)
        EXPECT_EQ(Narrow(error, field), value) << field;
    for (const auto& [field, value] : c.wide)
        EXPECT_EQ(Wide(error, field), value) << field;
}

// The case names become parts of the test names, so they have to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(All, DetailFaults, ::testing::ValuesIn(kDetailCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST beside the parameterised suite; the instantiated tests run under All/DetailFaults,
// so the two do not clash. FileAlreadyExists derives from FileFault, but a detail is classified by
// its exact class. The same object in a task would be recorded as "FileFault".
TEST(DetailFaults, AClassIsNotTakenForItsBase)
{
    Reply reply(FaultReply("FileAlreadyExists", "<file>x</file>"));
    const Common::Error error = reply.Error();
    EXPECT_FALSE(VirtualWareRaw::IsFault(error, "FileFault"));
    EXPECT_FALSE(VirtualWareRaw::IsFaultWithTypeId(error, SOAP_TYPE_ns1__FileFault));
    // And a kind's record is not taken for another class's id.
    Reply invalidLogin(FaultReply("InvalidLogin", ""));
    EXPECT_FALSE(VirtualWareRaw::IsFaultWithTypeId(invalidLogin.Error(), SOAP_TYPE_ns1__NotAuthenticated));
}

struct FailureCase {
    const char* name;
    std::string reply;
    int soapError;  // the context's error and the record's "error"
};

// Replies that carry no vSphere fault: an "error" record with the gSOAP code.
TEST(FailuresWithoutFault, GiveTheSoapErrorRecord)
{
    // Left without its end tags; the truncated case stops within the text "gro" and must report
    // SOAP_EOF.
    const std::string envelope = std::string(kEnvelopeStart) + "<RetrieveServiceContentResponse xmlns=\"urn:vim25\">";
    const FailureCase cases[] = {
        {"FaultWithoutDetail", FaultReply("", ""), SOAP_FAULT},
        {"Truncated", HttpReply("200 OK", "text/xml", envelope + "<returnval><rootFolder type=\"Folder\">gro"), SOAP_EOF},
        {"NotSoap", HttpReply("200 OK", "text/html", "<html><body>Welcome</body></html>"), SOAP_TAG_MISMATCH},
        {"ServerErrorWithoutBody", HttpReply("500 Internal Server Error", "text/plain", ""), 500},
        {"NotFound", HttpReply("404 Not Found", "text/plain", "no such page"), 404},
        {"Garbage", "\x01\x02 not http at all", SOAP_EOF},
        // A status gSOAP does not know: writing the fault text turns the
        // context's code into another; the record keeps the call's own.
        {"OddStatus", HttpReply("50500 Internal Server Error", "text/xml", "<x/>"), 50500},
    };
    // The expected codes come from three sources: gSOAP's fault code, its parsing errors, and the
    // HTTP status itself when the reply has no usable SOAP body. None of them may count as a Fault
    // record.
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply(c.reply);
        EXPECT_NE(reply.Status(), SOAP_OK);
        const Common::Error error = reply.Error();
        EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::SoapFailure);
        EXPECT_STREQ(error.GetFieldNames(), "error,$module");
        // Compared after Error() has run, so the odd status shows that the code saved at receipt
        // survives the rewriting of the context's own.
        EXPECT_EQ(reply.Status(), c.soapError) << Common::ErrorToUtf8(error);
        EXPECT_EQ(error.GetNumberField("error"), static_cast<uint64_t>(static_cast<int64_t>(c.soapError)));
        EXPECT_FALSE(VirtualWareRaw::IsFault(error, ""));
        EXPECT_TRUE(VirtualWareRaw::IsSoapError(error, c.soapError));
        EXPECT_FALSE(error.GetDescription().empty());
    }
}

TEST(FaultText, IsGsoapsDescriptionOfTheFault)
{
    Reply withoutDetail(FaultReply("", ""));
    EXPECT_EQ(VirtualWareRaw::GetSoapFaultText(withoutDetail.Context()),
              L"SOAP 1.1 fault \"\":ServerFaultCode[no subcode]\n\"The operation failed: because\"\n"
              L"Detail: [no detail]\n");
    // gSOAP has by now been asked for the fault text and may have made an empty detail. It must
    // still count as none, which gives the id of VimFault and not 0.
    EXPECT_EQ(VirtualWareRaw::GetFaultTypeId(withoutDetail.Context()), SOAP_TYPE_ns1__VimFault);
    // A context whose last call succeeded holds no fault.
    VimBindingProxy idle;
    EXPECT_EQ(VirtualWareRaw::GetFaultTypeId(idle.soap), 0);
}

// --- task faults ---

// Owns the fault objects of one LocalizedMethodFault.
struct TaskFault {
    // `value` and the fault's message list point into the members below, so this object must stay
    // in place and outlive the conversion. The MethodFault itself remains the caller's.
    ns1__LocalizedMethodFault value;
    std::string localized;
    // Held by pointer so that the addresses given to the fault stay valid when the vector grows.
    std::vector<std::unique_ptr<ns1__LocalizableMessage>> messages;
    std::vector<std::unique_ptr<std::string>> texts;

    TaskFault(ns1__MethodFault* fault, const char* localizedMessage, std::vector<const char*> faultMessages)
    {
        value.fault = fault;
        if (localizedMessage != nullptr) {
            localized = localizedMessage;
            value.localizedMessage = &localized;
        }
        for (const char* text : faultMessages) {
            texts.push_back(std::make_unique<std::string>(text));
            messages.push_back(std::make_unique<ns1__LocalizableMessage>());
            messages.back()->message = texts.back().get();
            fault->faultMessage.push_back(messages.back().get());
        }
    }
};

// InvalidArgument has no entry in kObjectOrder and is matched there as its base RuntimeFault. The
// fault brings no messages, so the localized text moves into the typed record and no outer record
// is made.
TEST(TaskFaults, InvalidArgumentIsARuntimeFaultWithTheLocalizedMessage)
{
    ns1__InvalidArgument fault;
    TaskFault task(&fault, "A specified parameter was not correct: memoryMB", {});
    const Common::Error error = VirtualWareRaw::MakeTaskError(COMMON_LOCATION, task.value);
    EXPECT_EQ(Narrow(error, "fault"), "RuntimeFault");
    EXPECT_EQ(error.GetDescription(), L"A specified parameter was not correct: memoryMB");
    EXPECT_TRUE(error.GetCause().IsEmpty());
}

// A plain MethodFault fits none of the listed classes, so it gets the generic record. The text is
// cut at the last of its two colons and keeps the space after it.
TEST(TaskFaults, MethodFaultKeepsWhatFollowsTheLastColon)
{
    ns1__MethodFault fault;
    TaskFault task(&fault, "Error: disk: locked", {});
    const Common::Error error = VirtualWareRaw::MakeTaskError(COMMON_LOCATION, task.value);
    EXPECT_EQ(Narrow(error, "fault"), "MethodFault");
    EXPECT_EQ(Wide(error, "VmWareError"), L" locked");
    EXPECT_TRUE(error.GetCause().IsEmpty());
}

// With neither a localized message nor fault messages, the text comes from the message catalogue,
// and the typed record still keeps its class.
TEST(TaskFaults, NoMessageAtAllReadsMethodHasFailed)
{
    ns1__Timedout fault;
    TaskFault task(&fault, nullptr, {});
    const Common::Error error = VirtualWareRaw::MakeTaskError(COMMON_LOCATION, task.value);
    EXPECT_EQ(Narrow(error, "fault"), "Timedout");
    EXPECT_EQ(error.GetDescription(), L"Method has failed.");
    // And without a fault object, the generic record.
    ns1__LocalizedMethodFault empty;
    EXPECT_EQ(Narrow(VirtualWareRaw::MakeTaskError(COMMON_LOCATION, empty), "fault"), "MethodFault");
}

// Expects three records: the localized text as MethodFault, InvalidDatastore with the fault's own
// message, then the NoPermission cause. The first exists because both kinds of text are present.
TEST(TaskFaults, ChainFollowsTheCauses)
{
    ns1__NoPermission cause;
    TaskFault inner(&cause, nullptr, {});
    ns1__InvalidDatastore fault;
    ns1__ManagedObjectReference datastore;
    datastore.__item = "datastore-3";
    fault.datastore = &datastore;
    TaskFault outer(&fault, "Datastore unusable", {"not accessible", ""});
    fault.faultCause = &inner.value;

    const Common::Error error = VirtualWareRaw::MakeTaskError(COMMON_LOCATION, outer.value);
    EXPECT_EQ(Narrow(error, "fault"), "MethodFault");
    EXPECT_EQ(error.GetDescription(), L"Datastore unusable");
    const Common::Error typed = error.GetCause();
    EXPECT_EQ(Narrow(typed, "fault"), "InvalidDatastore");
    EXPECT_EQ(Narrow(typed, "datastoreID"), "datastore-3");
    EXPECT_EQ(typed.GetDescription(), L"not accessible\n");
    const Common::Error deepest = typed.GetCause();
    EXPECT_EQ(Narrow(deepest, "fault"), "NoPermission");
    EXPECT_EQ(deepest.GetDescription(), L"Method has failed.");
    EXPECT_TRUE(VirtualWareRaw::IsFault(error, "NoPermission"));
}

// Subclasses without a kind of their own go by the first listed base.
TEST(TaskFaults, ClassesAreTestedSubclassFirst)
{
    struct Case {
        const char* name;
        std::unique_ptr<ns1__MethodFault> fault;
        const char* expected;
    };
    // ManagedObjectNotFound has a kind, but for details alone, so here it falls to RuntimeFault.
    // GuestOperationsFault is likewise not in kObjectOrder, so GuestOperationsUnavailable falls to
    // VimFault.
    Case cases[] = {
        {"NotAuthenticatedBeforeNoPermission", std::make_unique<ns1__NotAuthenticated>(), "NotAuthenticated"},
        {"FileAlreadyExistsAsFileFault", std::make_unique<ns1__FileAlreadyExists>(), "FileFault"},
        {"NoDiskSpaceBeforeFileFault", std::make_unique<ns1__NoDiskSpace>(), "NoDiskSpace"},
        {"ManagedObjectNotFoundAsRuntimeFault", std::make_unique<ns1__ManagedObjectNotFound>(), "RuntimeFault"},
        {"GuestOperationsUnavailableAsVimFault", std::make_unique<ns1__GuestOperationsUnavailable>(), "VimFault"},
        {"InvalidSnapshotFormatBeforeInvalidFormat", std::make_unique<ns1__InvalidSnapshotFormat>(),
         "InvalidSnapshotFormat"},
        {"InvalidPowerStateAsInvalidState", std::make_unique<ns1__InvalidPowerState>(), "InvalidState"},
        {"PlainMethodFault", std::make_unique<ns1__MethodFault>(), "MethodFault"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskFault task(c.fault.get(), "text", {});
        EXPECT_EQ(Narrow(VirtualWareRaw::MakeTaskError(COMMON_LOCATION, task.value), "fault"), c.expected);
    }
}

// The fault sits two levels below the error that is asked, under records of other codes, so the
// queries have to skip those and go on.
TEST(FaultTests, FindRecordsDeepInTheChain)
{
    Reply reply(FaultReply("TaskInProgress", "<task type=\"Task\">task-1</task>"));
    Common::Error outer = VirtualWareRaw::MakeServerObjectError(COMMON_LOCATION, "vm-1", "config");
    Common::Error middle = VirtualWareRaw::MakeConnectError(COMMON_LOCATION, "esx");
    middle.SetCause(reply.Error());
    outer.SetCause(middle);
    EXPECT_TRUE(VirtualWareRaw::IsFault(outer, "TaskInProgress"));
    EXPECT_FALSE(VirtualWareRaw::IsFault(outer, "Timedout"));
    EXPECT_TRUE(VirtualWareRaw::IsFaultWithTypeId(outer, SOAP_TYPE_ns1__TaskInProgress));
    // The reply did end in SOAP_FAULT, but its detail made it a Fault record.
    EXPECT_FALSE(VirtualWareRaw::IsSoapError(outer, SOAP_FAULT));
    EXPECT_FALSE(VirtualWareRaw::IsFault(Common::Error(), ""));
}

// The arguments are told apart by their place in the text: the object's id stands in parentheses
// and the property in quotes, so swapped arguments would fail here.
TEST(CatalogueErrors, CarryTheirArguments)
{
    const Common::Error object = VirtualWareRaw::MakeServerObjectError(COMMON_LOCATION, "vm-42", "config.files");
    EXPECT_EQ(object.GetCode(), 0x53007Au);
    EXPECT_EQ(object.GetDescription(), L"Failed to obtain server object 'config.files' (vm-42).");
    const Common::Error login = VirtualWareRaw::MakeLoginError(COMMON_LOCATION, "esx.example");
    EXPECT_EQ(login.GetCode(), 0x53012Bu);
    EXPECT_EQ(login.GetDescription(),
              L"Failed to connect to ESX(i) server 'esx.example'. The user name or password is incorrect.");
    EXPECT_STREQ(login.GetNarrowField("host"), "esx.example");
    const Common::Error connect = VirtualWareRaw::MakeConnectError(COMMON_LOCATION, "10.0.0.1");
    EXPECT_EQ(connect.GetCode(), 0x530001u);
    EXPECT_STREQ(connect.GetFieldNames(), "host,$module");
    const Common::Error lease = VirtualWareRaw::MakeLeaseNotRenewedError(COMMON_LOCATION, "lease-1", 300);
    EXPECT_EQ(lease.GetCode(), 0x53015Fu);
    // Of the text, only the inserted values are checked, so the rest of the sentence may change
    // without breaking the test.
    EXPECT_NE(lease.GetDescription().find(L"'lease-1'"), std::wstring::npos);
    EXPECT_NE(lease.GetDescription().find(L"300 seconds"), std::wstring::npos);
}

}  // namespace
