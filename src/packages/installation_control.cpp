// The external UI handler: parsing the Windows Installer's message texts and
// answering them through the installation's collaborators.
#include "packages/installation_control.h"

#include <cwchar>
#include <cwctype>
#include <vector>

#include <msiquery.h>

#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/trim.h"

namespace {

using EnterpriseInstaller::Msi::InfoMessageKind;

// Same value as the Win32 IDCANCEL. The progress and action handlers below return it to ask the
// installer to cancel the installation.
constexpr int kIdCancel = 2;
// ERROR_SUCCESS_REBOOT_INITIATED: installed, and the restart has begun.
constexpr UINT kRebootInitiated = 1641;
// Same value as IDABORT; OnInfo returns it when a custom action's question cannot be asked.
constexpr int kIdAbort = 3;
// OnError puts the installer's error number into the low 16 bits of this code: error 1714 (0x06B2)
// becomes 0x02FD06B2.
constexpr uint32_t kSessionErrorModule = 0x02FD0000;

// A signed decimal value: leading digits (after an optional sign) up to the
// first character that is not one; none gives 0.
int32_t LeadingNumber(const std::wstring& text, size_t from, size_t to)
{
    // The caller must keep `to` within the text, because the characters are indexed without a
    // further check.
    size_t i = from;
    bool negative = false;
    if (i < to && (text[i] == L'-' || text[i] == L'+')) {
        negative = text[i] == L'-';
        ++i;
    }
    // The sum is unsigned, so a number that is too long wraps instead of being undefined
    // behaviour. For "-12" the value 12 is negated as 0u - 12, which converts to -12.
    uint32_t value = 0;
    for (; i < to && text[i] >= L'0' && text[i] <= L'9'; ++i)
        value = value * 10 + static_cast<uint32_t>(text[i] - L'0');
    return static_cast<int32_t>(negative ? 0u - value : value);
}

// The "n: value " form of a message record. Fields 1..`lastField`; reading
// stops when `done` says so after a field. False for a text that is not of
// that form.
template <class Done>
bool ReadFields(const std::wstring& text, int32_t* fields, int lastField, bool checkType, Done done)
{
    if (text.empty())
        return false;
    size_t pos = 0;
    while (pos < text.size()) {
        const wchar_t c = text[pos];
        // The range check also guards the array: `fields` must have lastField + 1 elements, and
        // element 0 is not written.
        if (c < L'1' || c > static_cast<wchar_t>(L'0' + lastField))
            return false;
        const int index = c - L'0';
        // Skips the field's digit, the colon and the blank without checking the last two. In "1: 2
        // 2: 25 " the first value is at 3, the second field starts at 5 and its value is at 8.
        const size_t valueStart = pos + 3;
        if (index == 1) {
            // Without the type check this counts as success and fields[1] keeps the caller's
            // initial value.
            if (valueStart >= text.size())
                return !checkType;  // the text ends before the type's digit
            const wchar_t digit = text[valueStart];
            if (checkType && (digit < L'0' || digit > L'9'))
                return false;
            // The type is one character wide, so the next field is expected two places further on.
            // Without checkType a character that is not a digit is stored as its distance from
            // '0', and the caller has to cope with it.
            fields[1] = digit - L'0';
            pos = valueStart + 2;
        } else {
            // A value runs to the next blank or, in the last field, to the end of the text. A
            // field cut off before its value counts as 0.
            size_t end = valueStart < text.size() ? text.find(L' ', valueStart) : std::wstring::npos;
            if (end == std::wstring::npos)
                end = text.size();
            fields[index] = valueStart < text.size() ? LeadingNumber(text, valueStart, end) : 0;
            // May point one past the end of the text, which ends the loop.
            pos = end + 1;
        }
        // The callback also gets the type, since the type decides how many fields matter. It is
        // the caller's initial value as long as field 1 has not been read.
        if (done(index, fields[1]))
            return true;
    }
    // Running out of text before `done` agrees is still success; the fields that did not come keep
    // the caller's initial values.
    return true;
}

std::wstring RecordText(MSIHANDLE record)
{
    // The one zeroed character makes the result an empty text if formatting fails for a reason
    // other than a short buffer.
    std::vector<wchar_t> buffer(1);
    DWORD size = 1;
    if (MsiFormatRecordW(0, record, buffer.data(), &size) == ERROR_MORE_DATA) {
        // On ERROR_MORE_DATA the size comes back without the terminating null, so room for it is
        // added before the second call.
        size += 1;
        buffer.resize(size);
        MsiFormatRecordW(0, record, buffer.data(), &size);
    }
    return std::wstring(buffer.data(), wcsnlen(buffer.data(), buffer.size()));
}

// MsiSetExternalUIRecord came with Windows Installer 3.1: a direct call would
// keep the program from loading where it is missing. Null there.
using SetRecordHandlerFn = UINT(WINAPI*)(INSTALLUI_HANDLER_RECORD, DWORD, LPVOID, PINSTALLUI_HANDLER_RECORD);
SetRecordHandlerFn RecordHandlerSetter()
{
    // GetModuleHandleW finds only a module that is already loaded and adds no reference, so there
    // is nothing to free here.
    const HMODULE msi = ::GetModuleHandleW(L"msi.dll");
    return msi == nullptr ? nullptr
                          : reinterpret_cast<SetRecordHandlerFn>(reinterpret_cast<void (*)()>(
                                ::GetProcAddress(msi, "MsiSetExternalUIRecord")));
}

// One bit for each message type, at the position given by the type's top byte: bits 0 to 14 match
// the cases 0x00 to 0x0E in HandleString. A type added there needs its bit here, or the installer
// does not send it.
constexpr DWORD kEveryKind = 0x7FFF;
constexpr DWORD kErrorKind = 0x2;  // INSTALLLOGMODE_ERROR

// The error number in an error's text as the string handler gets it: the
// installer puts it after the first word, in the installer's language
// ("Error 1714. ..."); 0 when the text has none there.
uint32_t ErrorNumberOf(const std::wstring& text)
{
    const size_t blank = text.find(L' ');
    if (blank == std::wstring::npos)
        return 0;
    uint32_t number = 0;
    size_t i = blank + 1;
    // The limit stops the loop after the first value above 0xFFFF, so the number cannot overflow
    // however many digits follow.
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9' && number <= 0xFFFF; ++i)
        number = number * 10 + static_cast<uint32_t>(text[i] - L'0');
    // At least one digit and a period right after the digits are required: "Error 1714. Text"
    // gives 1714, while "Error 1714: Text" gives 0.
    return i > blank + 1 && i < text.size() && text[i] == L'.' ? number : 0;
}

Common::Error InternalError(const Common::ErrorLocation& location, const Common::Error& cause)
{
    Common::Error error(location, EnterpriseInstaller::ErrorCode::Internal,
                        Common::GetMessageText(Msg::kInternalError));
    // Callers with no underlying error pass a default-constructed one; an empty cause is not
    // attached.
    if (!cause.IsEmpty())
        error.SetCause(cause);
    return error;
}

}  // namespace

// Both forwarding methods use `wrapped` without a null check, so it must be valid for as long as
// the adapter is called.
EnterpriseInstaller::Msi::MsiInstallProgressAdapter::MsiInstallProgressAdapter(ProgressCallback* wrapped,
                                                                               std::wstring installationText,
                                                                               std::wstring rollbackText)
    : wrapped_(wrapped), installationText_(std::move(installationText)), rollbackText_(std::move(rollbackText))
{
}

void EnterpriseInstaller::Msi::MsiInstallProgressAdapter::SetStage(int32_t stage, const std::wstring& text, bool flag)
{
    // Stages 3 and 4 show the texts given at construction in place of the caller's text; other
    // stages keep the text they came with.
    wrapped_->SetStage(stage, stage == 3 ? installationText_ : stage == 4 ? rollbackText_ : text, flag);
}

void EnterpriseInstaller::Msi::MsiInstallProgressAdapter::SetProgress(uint32_t percentage, const std::wstring& text)
{
    wrapped_->SetProgress(percentage, text);
}

EnterpriseInstaller::Msi::ExternalUIHandler::ExternalUIHandler(std::shared_ptr<ErrorHandler> errors,
                                                               std::shared_ptr<ProgressHandler> progress,
                                                               std::shared_ptr<MessagesCallback> messages,
                                                               std::shared_ptr<CancelHandler> cancel,
                                                               Common::Event* cancelEvent)
    : errors_(std::move(errors)),
      progress_(std::move(progress)),
      messages_(std::move(messages)),
      cancel_(std::move(cancel)),
      cancelEvent_(cancelEvent)
{
    // Without the record handler the string handler takes errors too (their
    // number then comes from their text).
    const SetRecordHandlerFn setRecordHandler = RecordHandlerSetter();
    const bool records = setRecordHandler != nullptr;
    // Set before the handlers are registered, because HandleString uses it to decide whether
    // errors are its job.
    errorsAsText_ = !records;
    // The installer keeps `this` as the callback context, so the object must stay alive at the
    // same address until its destructor runs. With the record handler present the mask is 0x7FFD,
    // which leaves errors out so that they do not arrive twice.
    MsiSetExternalUIW(&ExternalUIHandler::StringEntry, records ? kEveryKind & ~kErrorKind : kEveryKind, this);
    if (records)
        setRecordHandler(&ExternalUIHandler::RecordEntry, kErrorKind, this, nullptr);
}

EnterpriseInstaller::Msi::ExternalUIHandler::~ExternalUIHandler()
{
    // Registering null stops the installer from calling into a destroyed object. It clears
    // whatever handler is current, not just this object's.
    MsiSetExternalUIW(nullptr, 0, nullptr);
    if (const SetRecordHandlerFn setRecordHandler = RecordHandlerSetter())
        setRecordHandler(nullptr, 0, nullptr, nullptr);
}

bool EnterpriseInstaller::Msi::ExternalUIHandler::ActionDataSteps() const
{
    return actionDataSteps_;
}

void EnterpriseInstaller::Msi::ExternalUIHandler::ReportFault(const Common::Error& fault)
{
    // Runs inside the catch blocks of the two entry points, where a second exception would escape
    // into the installer, so everything is swallowed here.
    try {
        if (errors_)
            errors_->OnError(fault);
    } catch (...) {
        // The error handler itself failed: nothing more can be kept.
    }
}

int WINAPI EnterpriseInstaller::Msi::ExternalUIHandler::StringEntry(LPVOID context, UINT messageType,
                                                                    LPCWSTR message)
{
    auto* handler = static_cast<ExternalUIHandler*>(context);
    if (handler == nullptr)
        return 0;
    // The caller is the Windows Installer, and no C++ exception may pass through its frames. Each
    // one is turned into a report to the error handler and the return value -1, which tells the
    // installer that the handler failed.
    try {
        return handler->HandleString(messageType, message);
    } catch (const Common::Error& error) {
        handler->ReportFault(error);
    } catch (...) {
        handler->ReportFault(InternalError(COMMON_LOCATION, Common::Error()));
    }
    return -1;
}

int WINAPI EnterpriseInstaller::Msi::ExternalUIHandler::RecordEntry(LPVOID context, UINT messageType,
                                                                    MSIHANDLE record)
{
    auto* handler = static_cast<ExternalUIHandler*>(context);
    if (handler == nullptr)
        return 0;
    // Contains exceptions in the same way as StringEntry.
    try {
        return handler->HandleRecord(messageType, record);
    } catch (const Common::Error& error) {
        handler->ReportFault(error);
    } catch (...) {
        handler->ReportFault(InternalError(COMMON_LOCATION, Common::Error()));
    }
    return -1;
}

int EnterpriseInstaller::Msi::ExternalUIHandler::HandleString(UINT messageType, const wchar_t* message)
{
    // This comes before the dispatch, so a message without text gets 0 even for types whose
    // handler would answer 1.
    if (message == nullptr)
        return 0;
    const std::wstring text(message);
    // The top byte is the message type and the rest holds the message box style: 0x02000030 splits
    // into a warning and the flags 0x30.
    const uint32_t kind = messageType & 0xFF000000u;
    const uint32_t flags = messageType & 0x00FFFFFFu;
    switch (kind) {
    case 0x00000000: return OnFatalExit(flags, text);
    // With a record handler registered, errors are reported from HandleRecord, and answering 0
    // here avoids a second report.
    case 0x01000000: return errorsAsText_ ? OnError(flags, ErrorNumberOf(text), text) : 0;
    case 0x02000000: return OnWarning(flags, text);
    case 0x03000000: return OnUser(flags, text);
    case 0x04000000: return OnInfo(flags, text);
    case 0x05000000: return OnFilesInUse(flags, text);
    case 0x06000000: OnResolveSource(flags, text); return 0;
    case 0x07000000: return OnOutOfDiskSpace(flags, text);
    case 0x08000000:
        // Step mode belongs to one action. Clearing it makes the next action's data go out as text
        // until a progress message of type 1 turns the mode on again.
        actionDataSteps_ = false;
        return OnActionStart(flags, text);
    // In step mode the message counts as one tick and its text is not used.
    case 0x09000000: return actionDataSteps_ ? OnActionDataTick() : OnActionData(flags, text);
    case 0x0A000000: return Progress(text);
    case 0x0B000000: return CommonData(text);
    case 0x0C000000: return OnInitialize(flags);
    case 0x0D000000: return OnTerminate(flags);
    case 0x0E000000: return OnShowDialog(flags);
    default: return 0;
    }
}

int EnterpriseInstaller::Msi::ExternalUIHandler::HandleRecord(UINT messageType, MSIHANDLE record)
{
    if ((messageType & 0xFF000000u) != 0x01000000u)
        return 0;
    const std::wstring text = RecordText(record);
    // Field 1 of an error record holds the error number. If it is missing, MsiRecordGetInteger
    // returns MSI_NULL_INTEGER (0x80000000), whose low 16 bits give 0 in OnError.
    const auto number = static_cast<uint32_t>(MsiRecordGetInteger(record, 1));
    return OnError(messageType & 0x00FFFFFFu, number, text);
}

int EnterpriseInstaller::Msi::ExternalUIHandler::Progress(const std::wstring& text)
{
    // Five elements, so that the index is the field number; fields that do not come count as 0.
    int32_t f[5] = {0, 0, 0, 0, 0};
    // Reading stops at the last field the type needs: field 2 for types 2 and 3, field 3 for type
    // 1, otherwise field 4. Thus "1: 2 2: 25 3: 0" ends after field 2 and reports 25 ticks,
    // whatever follows.
    const bool ok = ReadFields(text, f, 4, true, [](int index, int32_t type) {
        return (index == 2 && (type == 2 || type == 3)) || (index == 3 && type == 1) || index == 4;
    });
    if (!ok)
        return 1;
    switch (f[1]) {
    // A zero in field 3 means forward: "1: 0 2: 1000 3: 0 4: 0" resets the progress to a total of
    // 1000, counting forward.
    case 0: return OnProgressReset(static_cast<uint32_t>(f[2]), f[3] == 0, f[4] != 0);
    case 1:
        // A nonzero field 3 makes each following action data message count as a step of field 2
        // ticks. The mode is set before the call, so it stays on even if the call answers with a
        // cancel.
        if (f[3] != 0) {
            actionDataSteps_ = true;
            return OnProgressStep(static_cast<uint32_t>(f[2]));
        }
        actionDataSteps_ = false;
        return 1;
    case 2: return OnProgressReport(static_cast<uint32_t>(f[2]));
    case 3: return 0;
    default: return 1;
    }
}

int EnterpriseInstaller::Msi::ExternalUIHandler::CommonData(const std::wstring& text)
{
    uint32_t n[3] = {0, 0, 0};
    // Two forms are accepted, told apart by the first character: numbered fields as in ReadFields,
    // or up to three items separated by commas. Both fill `n` with the type and its two arguments.
    if (!text.empty() && text[0] == L'1') {
        int32_t f[5] = {0, 0, 0, 0, 0};
        // Type 1 is answered here, so the caption case in the switch below is reached only from
        // the comma form.
        if (!ReadFields(text, f, 3, false, [](int index, int32_t) { return index == 3; }) || f[1] == 1)
            return 1;
        n[0] = static_cast<uint32_t>(f[1]);
        n[1] = static_cast<uint32_t>(f[2]);
        n[2] = static_cast<uint32_t>(f[3]);
    } else {
        size_t start = 0;
        // Since `start` may equal the text's length, an empty text or a comma at the end yields an
        // empty item and is answered with 1. Items that are absent stay 0: "a: 2,b: 1" gives 2, 1,
        // 0 and enables cancelling.
        for (int i = 0; i < 3 && start <= text.size(); ++i) {
            size_t end = text.find(L',', start);
            if (end == std::wstring::npos)
                end = text.size();
            const std::wstring item = text.substr(start, end - start);
            if (item.empty())
                return 1;
            std::wstring value;
            const size_t colon = item.find(L": ");
            if (colon != std::wstring::npos) {
                if (colon + 2 == item.size())
                    return 1;
                value = item.substr(colon + 2);
            } else {
                if (item.size() == 1)
                    return 1;
                // Without ": " the first character is taken as the label and dropped, so "x2"
                // gives 2. An item of one character has no value left and was rejected above.
                value = item.substr(1);
            }
            size_t j = 0;
            while (j < value.size() && value[j] == L' ')
                ++j;
            // A value without leading digits counts as 0; a large one is cut to its low 32 bits
            // when stored.
            uint64_t number = 0;
            for (; j < value.size() && value[j] >= L'0' && value[j] <= L'9'; ++j)
                number = number * 10 + static_cast<uint64_t>(value[j] - L'0');
            n[i] = static_cast<uint32_t>(number);
            if (end == text.size())
                break;
            start = end + 1;
        }
    }
    switch (n[0]) {
    case 0: return OnLanguage(n[1], n[2]);
    case 1: return OnCaption(L"Not implemented.");
    case 2: return OnCancelButton(n[1] != 0);
    default: return 1;
    }
}

bool EnterpriseInstaller::Msi::ExternalUIHandler::Cancelled()
{
    // A wait of 0 only polls the event, so the installer's callback is not held up. Without an
    // event nothing counts as cancelled.
    return cancelEvent_ != nullptr && cancelEvent_->Wait(0);
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnFatalExit(uint32_t flags, const std::wstring& text)
{
    return messages_->ShowMessage(text, flags);
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnError(uint32_t, uint32_t number, const std::wstring& text)
{
    // The error is only recorded and the installer is answered with 1; no question is put to the
    // user on this path.
    errors_->OnError(Common::Error(COMMON_LOCATION, kSessionErrorModule | (number & 0xFFFF), text));
    return 1;
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnWarning(uint32_t flags, const std::wstring& text)
{
    return messages_->ShowMessage(text, flags);
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnOutOfDiskSpace(uint32_t, const std::wstring& text)
{
    Common::Error error;
    const int answer = messages_->OutOfDiskspace(text, error);
    // A cancel is recorded only if the callback also supplied an error with a nonzero code. The
    // answer itself goes back to the installer in either case.
    if (answer == kIdCancel && !error.IsEmpty() && error.GetCode() != 0)
        errors_->OnCancelError(error);
    return answer;
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnFilesInUse(uint32_t, const std::wstring&)
{
    // The installer's own message is left to it; the callback's FilesInUse is reached through
    // OnInfo, from a message with the matching prefix.
    return 0;
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnUser(uint32_t, const std::wstring&)
{
    return 0;
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnInfo(uint32_t, const std::wstring& text)
{
    // Custom actions send their requests as info messages with a known prefix, which selects the
    // case; the payload is what follows it.
    const InfoMessageKind kind = ClassifyInfoMessage(text);
    const size_t prefix = InfoPrefix(kind).size();
    // A payload that cannot be decoded still gets an answer: the fault goes
    // to the run's errors (or is shown), so the outcome names it instead of
    // losing the custom action's message.
    try {
        switch (kind) {
        case InfoMessageKind::Error:
        case InfoMessageKind::FatalError:
            // Recorded without being shown, unlike SerializedError, where the callback's answer
            // goes back to the custom action.
            errors_->OnError(DeserializeError(DecodeBase64(text.substr(prefix))));
            return 1;
        case InfoMessageKind::SerializedError:
            return messages_->ShowError(DeserializeError(DecodeBase64(text.substr(prefix))));
        case InfoMessageKind::ErrorText: return messages_->ShowErrorText(InfoPayload(text, kind), 0);
        case InfoMessageKind::FilesInUse: return messages_->FilesInUse(InfoPayload(text, kind));
        case InfoMessageKind::RequireServices: return messages_->RequiredServices(InfoPayload(text, kind));
        case InfoMessageKind::Interaction: {
            const auto items = DeserializeStringVector(DecodeBase64(text.substr(prefix)));
            // Two texts and a number are needed. The throw is caught below, so a short list ends
            // in the same abort as an undecodable one.
            if (items.size() < 3)
                throw InternalError(COMMON_LOCATION, Common::Error());
            uint32_t number = 0;
            Common::ParseUInt32(items[2].c_str(), number);
            return messages_->NeedInteraction(items[0], items[1], number);
        }
        case InfoMessageKind::Other: return 1;
        }
    } catch (const Common::Error& fault) {
        // Also catches a Common::Error thrown by the callbacks called in the switch, not just
        // decoding faults. Other exception types pass on to StringEntry.
        const Common::Error error = InternalError(COMMON_LOCATION, fault);
        switch (kind) {
        case InfoMessageKind::SerializedError: return messages_->ShowError(error);
        case InfoMessageKind::Interaction:
            // The question cannot be asked: the custom action is told to stop.
            errors_->OnError(error);
            return kIdAbort;
        default: errors_->OnError(error); return 1;
        }
    }
    return 1;
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnActionStart(uint32_t, const std::wstring& text)
{
    // The cancel event is polled before progress is forwarded, here and in the other progress and
    // action data handlers, so a cancel takes effect at the installer's next such message.
    if (Cancelled())
        return kIdCancel;
    progress_->ActionStart(text);
    return 1;
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnInitialize(uint32_t)
{
    return 1;
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnTerminate(uint32_t)
{
    return 1;
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnShowDialog(uint32_t)
{
    return 1;
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnResolveSource(uint32_t, const std::wstring&)
{
    return 0;
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnActionData(uint32_t, const std::wstring& text)
{
    if (Cancelled())
        return kIdCancel;
    progress_->ActionData(text);
    return 1;
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnLanguage(uint32_t, uint32_t)
{
    return 1;
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnCaption(const std::wstring&)
{
    return 1;
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnCancelButton(bool show)
{
    cancel_->EnableCancel(show);
    return 1;
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnProgressReset(uint32_t total, bool forward, bool)
{
    if (Cancelled())
        return kIdCancel;
    progress_->Reset(total, forward);
    return 1;
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnProgressReport(uint32_t ticks)
{
    if (Cancelled())
        return kIdCancel;
    progress_->Report(ticks);
    return 1;
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnProgressStep(uint32_t ticks)
{
    if (Cancelled())
        return kIdCancel;
    progress_->SetStep(ticks);
    return 1;
}

int EnterpriseInstaller::Msi::ExternalUIHandler::OnActionDataTick()
{
    if (Cancelled())
        return kIdCancel;
    // Uses the step size that OnProgressStep handed over earlier; HandleString gets here only
    // after that message has switched step mode on.
    progress_->Step();
    return 1;
}

void EnterpriseInstaller::Msi::InstallationControlImpl::Begin(std::shared_ptr<ErrorHandler> errors,
                                                              ProgressCallback* progress,
                                                              std::shared_ptr<MessagesCallback> messages,
                                                              std::shared_ptr<CancelHandler> cancel,
                                                              Common::Event* cancelEvent)
{
    // A second handler would be unregistered by the first one's destructor.
    if (handler_)
        throw InternalError(COMMON_LOCATION, Common::Error());
    // Shared with the handler, which feeds it during the installation; the control keeps its own
    // reference so that Install can complete it.
    total_ = std::make_shared<TotalProgress>(progress);
    // Constructing the handler already registers it with the installer, so messages can arrive
    // from here on.
    handler_ = std::make_unique<ExternalUIHandler>(std::move(errors), total_, std::move(messages), std::move(cancel),
                                                   cancelEvent);
    // Turns off the installer's built-in dialogs for the whole process, leaving the registered
    // handler to deal with messages.
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
}

void EnterpriseInstaller::Msi::InstallationControlImpl::EnableLog(const std::wstring& path)
{
    // With attributes of 0 an existing log file is replaced, not appended to. The result is not
    // examined, so a log that cannot be opened does not stop the installation.
    MsiEnableLogW(0x1FDF, path.c_str(), 0);
}

uint32_t EnterpriseInstaller::Msi::InstallationControlImpl::Install(const std::wstring& packagePath,
                                                                    const std::wstring& commandLine)
{
    // Blocks until the installation ends; the handler registered by Begin is called back during
    // this call.
    const UINT result = MsiInstallProductW(packagePath.c_str(), commandLine.c_str());
    // Success with a restart pending or already begun completes the progress as well. On any other
    // result it stays where it stopped, and without a prior Begin there is no progress to
    // complete.
    if (total_ && (result == ERROR_SUCCESS || result == ERROR_SUCCESS_REBOOT_REQUIRED || result == kRebootInitiated))
        total_->Complete();
    return result;
}
