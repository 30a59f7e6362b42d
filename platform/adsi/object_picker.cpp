// The directory object picker of a machine with nobody at the screen: each
// picker is recorded in the machine root and answered from the answers a
// test scripted there. The selection comes back as the system's does: a
// data object whose one format is a selection list in a global block.
#include <objsel.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <cwctype>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "adsi/adsi_internal.h"
#include "win32/locked_file.h"
#include "win32/text.h"
#include "winsim/accounts_control.h"
#include "winsim/machine.h"
#include "winsim/object_picker_control.h"

namespace {

using winsim::LockedFile;

// Both names are resolved with MachinePath. The scripting functions append to the answers and
// TakeAnswer consumes them; Record appends to the log and RecordedObjectPickers reads it back.
constexpr char kAnswerFile[] = "object-picker-answers.txt";
constexpr char kRecordFile[] = "object-pickers.log";
constexpr char kOk[] = "OK";
constexpr wchar_t kRefused[] = L"refused";
constexpr wchar_t kUserClass[] = L"user";

// Compares without regard to case, one character at a time, so texts of different length never
// match.
bool SameText(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

// The first scripted answer, taken off the list: the fields of its line.
std::optional<std::vector<std::string>> TakeAnswer()
{
    // Taking the line also removes it, so each picker uses up one answer and the next picker sees
    // the following line.
    const std::optional<std::string> line = winsim::TakeFirstLine(winsim::MachinePath(kAnswerFile));
    if (!line)
        return std::nullopt;
    return winsim::SplitFields(*line);
}

// The order of the four fields and the words "owned", "multi" and "users" must stay in step with
// RecordedObjectPickers, which parses them. If the file cannot be opened, the record is dropped
// and the picker's result does not change.
void Record(const winsim::ObjectPickerRecord& record)
{
    const std::string line = winsim::FieldLine({record.owned ? L"owned" : L"", record.multiselect ? L"multi" : L"",
                                                record.usersOnly ? L"users" : L"", record.answer});
    LockedFile file(winsim::MachinePath(kRecordFile), O_WRONLY | O_CREAT | O_APPEND);
    if (file.Fd() >= 0)
        file.WriteAll(line);
}

// The parts of "WinNT://a/b[/c]"; none for anything else.
std::optional<std::vector<std::wstring>> PathParts(const std::wstring& path)
{
    constexpr std::wstring_view prefix = L"WinNT://";
    // The length test comes first, so the prefix alone is refused too. The prefix matches in any
    // case.
    if (path.size() <= prefix.size() || !SameText(path.substr(0, prefix.size()), std::wstring(prefix)))
        return std::nullopt;
    std::vector<std::wstring> parts;
    std::wstring part;
    for (size_t i = prefix.size(); i <= path.size(); ++i) {
        if (i == path.size() || path[i] == L'/') {
            if (part.empty())
                return std::nullopt;
            parts.push_back(part);
            part.clear();
        } else {
            part += path[i];
        }
    }
    if (parts.size() != 2 && parts.size() != 3)
        return std::nullopt;
    return parts;
}

// Whether the picker could have offered the object: a local user of this
// machine when the path names the computer; an account of the domain
// otherwise (the stand-in has no domain directory to ask).
bool Offered(const std::wstring& path)
{
    const auto parts = PathParts(path);
    if (!parts)
        return false;
    winsim::MachineAccounts machine;
    // When the accounts cannot be read the object counts as not offered, so InvokeDialog ends as
    // refused and no exception crosses the COM call.
    try {
        machine = winsim::ReadMachineAccounts();
    } catch (const std::exception&) {
        return false;
    }
    const std::wstring& place = (*parts)[parts->size() - 2];
    // With a place other than this computer, two parts are taken as a domain account and accepted
    // without a lookup. Three parts would name another computer's local account and are refused.
    if (!SameText(place, machine.computerName))
        return parts->size() == 2;
    for (const auto& user : machine.users)
        if (SameText(user.name, parts->back()))
            return true;
    return false;
}

// One block: the list, then the texts it points into.
HGLOBAL MakeSelectionList(const std::vector<std::wstring>& paths, ULONG scopeType)
{
    // Four texts per path, in the order name, path, class, UPN. The filling loop below relies on
    // this order when it reads texts[4 * i] to texts[4 * i + 3].
    std::vector<std::wstring> texts;
    for (const auto& path : paths) {
        texts.push_back(path.substr(path.rfind(L'/') + 1));
        texts.push_back(path);
        texts.push_back(kUserClass);
        texts.push_back(std::wstring());
    }
    const size_t count = paths.size();
    // DS_SELECTION_LIST already contains one DS_SELECTION, so only count - 1 more are added; three
    // paths add two. The zero case is split off because count - 1 would wrap around.
    size_t head = sizeof(DS_SELECTION_LIST) + (count > 0 ? count - 1 : 0) * sizeof(DS_SELECTION);
    // Rounds up to a multiple of 8 so that the texts start aligned: 60 becomes 64, and 56 stays
    // 56.
    head = (head + 7) & ~size_t{7};
    size_t bytes = head;
    // Must count exactly what `place` copies, terminators included, or the texts would run past
    // the block.
    for (const auto& text : texts)
        bytes += (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL block = ::GlobalAlloc(GHND, bytes);
    if (block == nullptr)
        return nullptr;
    auto* base = static_cast<BYTE*>(::GlobalLock(block));
    auto* list = reinterpret_cast<DS_SELECTION_LIST*>(base);
    list->cItems = static_cast<ULONG>(count);
    list->cFetchedAttributes = 0;
    // The texts start right behind the rounded head, and `next` marks the first free character
    // from there on.
    auto* next = reinterpret_cast<wchar_t*>(base + head);
    // Copies a text with its terminator, moves `next` past it and returns where the copy starts.
    // Keeping the texts in the list's own block means that one GlobalFree releases everything.
    auto place = [&next](const std::wstring& text) {
        wchar_t* placed = next;
        std::memcpy(placed, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        next += text.size() + 1;
        return placed;
    };
    for (size_t i = 0; i < count; ++i) {
        DS_SELECTION& item = list->aDsSelection[i];
        item.pwzName = place(texts[4 * i]);
        item.pwzADsPath = place(texts[4 * i + 1]);
        item.pwzClass = place(texts[4 * i + 2]);
        item.pwzUPN = place(texts[4 * i + 3]);
        item.pvarFetchedAttributes = nullptr;
        // Every item carries the same scope type, the picker's starting scope, whatever kind of
        // path it has.
        item.flScopeType = scopeType;
    }
    ::GlobalUnlock(block);
    return block;
}

// The data object InvokeDialog hands out. It keeps the paths and builds the selection list anew
// for each GetData call.
class Selection : public winsim::adsi::ComObject<IDataObject> {
public:
    explicit Selection(std::vector<std::wstring> paths, ULONG scopeType)
        : paths_(std::move(paths)), scopeType_(scopeType)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown)) {
            AddRef();
            *object = static_cast<IDataObject*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override
    {
        if (format == nullptr || medium == nullptr)
            return E_INVALIDARG;
        // Registering a name again returns the same format number, so this compares with the
        // number a caller got for the same name.
        if (format->cfFormat != ::RegisterClipboardFormatW(CFSTR_DSOP_DS_SELECTION_LIST) ||
            format->dwAspect != DVASPECT_CONTENT)
            return DV_E_FORMATETC;
        // tymed is a set of flags; the caller may accept several media as long as global memory is
        // among them.
        if ((format->tymed & TYMED_HGLOBAL) == 0)
            return DV_E_TYMED;
        // Each call makes a new block that passes to the caller. The null pUnkForRelease set below
        // tells ReleaseStgMedium to free the block itself.
        HGLOBAL block = MakeSelectionList(paths_, scopeType_);
        if (block == nullptr)
            return E_OUTOFMEMORY;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = block;
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

private:
    std::vector<std::wstring> paths_;
    ULONG scopeType_;
};

// Initialize must succeed before InvokeDialog is called. It reduces the scopes to a few flags and
// one scope type, which later go into the record and the selection.
class ObjectPicker : public winsim::adsi::ComObject<IDsObjectPicker> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDsObjectPicker)) {
            // The pointer handed out carries its own reference, which the caller gives back with
            // Release.
            AddRef();
            *object = static_cast<IDsObjectPicker*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE Initialize(PDSOP_INIT_INFO info) override
    {
        if (info == nullptr || info->cbSize != sizeof(DSOP_INIT_INFO) || info->cDsScopeInfos == 0 ||
            info->aDsScopeInfos == nullptr)
            return E_INVALIDARG;
        bool usersOnly = true;
        for (ULONG i = 0; i < info->cDsScopeInfos; ++i) {
            const DSOP_SCOPE_INIT_INFO& scope = info->aDsScopeInfos[i];
            // The array is walked in steps of this structure's size, so a record that states
            // another size cannot be read as one.
            if (scope.cbSize != sizeof(DSOP_SCOPE_INIT_INFO))
                return E_INVALIDARG;
            // The three mode masks are merged, so a kind of object allowed in any mode counts as
            // allowed.
            const ULONG uplevel = scope.FilterFlags.Uplevel.flBothModes | scope.FilterFlags.Uplevel.flMixedModeOnly |
                                  scope.FilterFlags.Uplevel.flNativeModeOnly;
            const ULONG downlevel = scope.FilterFlags.flDownlevel;
            // Each side may be unused or name exactly the users filter, and at least one must be
            // used. Uplevel 0x2 with downlevel 0 passes; one further bit, or no filter at all,
            // clears usersOnly.
            if ((uplevel != 0 && uplevel != DSOP_FILTER_USERS) ||
                (downlevel != 0 && downlevel != DSOP_DOWNLEVEL_FILTER_USERS) || (uplevel | downlevel) == 0)
                usersOnly = false;
            // The first scope is the default, and a later scope flagged as starting replaces it.
            // If several are flagged, the last one wins.
            if ((scope.flScope & DSOP_SCOPE_FLAG_STARTING_SCOPE) != 0 || i == 0)
                startingScope_ = scope.flType;
        }
        usersOnly_ = usersOnly;
        multiselect_ = (info->flOptions & DSOP_FLAG_MULTISELECT) != 0;
        initialized_ = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE InvokeDialog(HWND parent, IDataObject** selections) override
    {
        if (selections == nullptr)
            return E_POINTER;
        *selections = nullptr;
        // Checked before TakeAnswer, so a call made too early neither uses up a scripted answer
        // nor leaves a record.
        if (!initialized_)
            return E_UNEXPECTED;
        winsim::ObjectPickerRecord record;
        record.owned = parent != nullptr;
        record.multiselect = multiselect_;
        record.usersOnly = usersOnly_;
        const auto answer = TakeAnswer();
        // Anything but a leading "OK" ends as a cancel: no scripted line, "CANCEL" or an unknown
        // word.
        if (!answer || answer->empty() || (*answer)[0] != kOk) {
            record.answer = winsim::kCancelObjectPicker;
            Record(record);
            return S_FALSE;
        }
        std::vector<std::wstring> paths;
        // Field 0 is the "OK"; the rest are paths. Unescaping and then widening undoes the steps
        // of ScriptObjectPickerAnswer in reverse. "OK" alone leaves no paths, which still counts
        // as confirmed and gives an empty selection.
        for (size_t i = 1; i < answer->size(); ++i)
            paths.push_back(winsim::Utf8ToWide(winsim::UnescapeField((*answer)[i])));
        // One pick is all a single-selection picker lets the user make.
        bool offered = multiselect_ || paths.size() <= 1;
        // One path that fails refuses the whole answer; the good ones are not returned on their
        // own.
        for (const auto& path : paths)
            offered = offered && Offered(path);
        if (!offered) {
            record.answer = kRefused;
            Record(record);
            // The caller sees the same S_FALSE as for a cancel; only the record tells the two
            // apart.
            return S_FALSE;
        }
        for (size_t i = 0; i < paths.size(); ++i)
            record.answer += (i == 0 ? L"" : L";") + paths[i];
        // The answer text has to be built before the next line, which moves the paths into the
        // Selection.
        Record(record);
        *selections = new Selection(std::move(paths), startingScope_);
        return S_OK;
    }

private:
    bool initialized_ = false;
    bool multiselect_ = false;
    bool usersOnly_ = false;
    ULONG startingScope_ = 0;
};

}  // namespace

// The return value says only whether the class is this one; whether the object was made is in
// `result`. For another class `result` and `object` stay untouched, so the caller can try
// elsewhere.
bool winsim::adsi::CreateObjectPicker(REFCLSID clsid, REFIID iid, void** object, HRESULT& result)
{
    if (!IsEqualGUID(clsid, CLSID_DsObjectPicker))
        return false;
    auto* made = new ObjectPicker();
    result = made->QueryInterface(iid, object);
    // Drops the creating reference. After a successful QueryInterface the caller's reference keeps
    // the picker alive; after a refused interface nothing does.
    made->Release();
    return true;
}

// An owner in pUnkForRelease takes precedence: it is released and the block is left to it. Without
// one, global memory is freed here. Clearing the fields afterwards makes a second call on the same
// medium do nothing.
void WINAPI ReleaseStgMedium(STGMEDIUM* medium)
{
    if (medium == nullptr)
        return;
    if (medium->pUnkForRelease != nullptr)
        medium->pUnkForRelease->Release();
    else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal != nullptr)
        ::GlobalFree(medium->hGlobal);
    medium->tymed = TYMED_NULL;
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
}

void winsim::ScriptObjectPickerAnswer(const std::vector<std::wstring>& paths)
{
    // Two paths give "OK", a tab, the first path, a tab and the second; no paths give "OK" alone.
    std::string line = kOk;
    for (const auto& path : paths)
        line += "\t" + EscapeField(WideToUtf8(path));
    // Appending keeps the answers in the order they were scripted, which is the order TakeAnswer
    // removes them from the front.
    LockedFile file(MachinePath(kAnswerFile), O_WRONLY | O_CREAT | O_APPEND);
    if (file.Fd() >= 0)
        file.WriteAll(line + "\n");
}

void winsim::ScriptObjectPickerCancel()
{
    LockedFile file(MachinePath(kAnswerFile), O_WRONLY | O_CREAT | O_APPEND);
    if (file.Fd() >= 0)
        file.WriteAll(WideToUtf8(kCancelObjectPicker) + "\n");
}

std::vector<winsim::ObjectPickerRecord> winsim::RecordedObjectPickers()
{
    std::vector<ObjectPickerRecord> records;
    std::ifstream in(MachinePath(kRecordFile));
    std::string line;
    // A log that does not exist yet gives no lines and so an empty result.
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = SplitFields(line);
        // A line without exactly four fields is skipped, as it cannot be matched to the fields
        // Record writes.
        if (fields.size() != 4)
            continue;
        ObjectPickerRecord record;
        record.owned = fields[0] == "owned";
        record.multiselect = fields[1] == "multi";
        record.usersOnly = fields[2] == "users";
        record.answer = Utf8ToWide(UnescapeField(fields[3]));
        records.push_back(std::move(record));
    }
    return records;
}
