// The WMI locator of the Wine test machine: the system's own locator, with
// the optional features of a Windows 10 computer that runs Hyper-V.
//
// Wine's WMI has no Win32_OptionalFeature class (and answers a query of it
// with no instance), where every Windows from 7 on lists its optional
// features there. The installer's Hyper-V agent asks that class whether the
// Hyper-V role is installed, so under Wine the agent could never be
// installed. The Wine test runs register this library as the locator's
// in-process server in the test's prefix (docs/wine-runs.md): every query
// goes to the system's own locator (wbem\wbemprox.dll, loaded from the
// system folder) but those of Win32_OptionalFeature, answered here from the
// table below. The installer's code path stays the one Windows runs.
//
// The queries understood: "SELECT * FROM Win32_OptionalFeature", optionally
// with "WHERE" and comparisons "<property> = <value>" or "<property> <>
// <value>" joined by AND (a value a number or a quoted string, compared
// without case as WMI compares strings); anything else in a query of the
// class is refused with WBEM_E_INVALID_QUERY.
#include <windows.h>

#include <objbase.h>
#include <wbemcli.h>

#include <cwctype>
#include <new>
#include <string>
#include <vector>

namespace {

// One row of the table. Instances and enumerators keep references and pointers to rows instead of
// copies, which works because the table has static storage and its texts are literals.
struct Feature {
    const wchar_t* name;
    const wchar_t* caption;
    LONG installState;  // 1 enabled, 2 disabled, 3 absent
};

// A Windows 10 Pro with Hyper-V turned on: the Hyper-V features enabled,
// others as a fresh installation leaves them.
constexpr Feature kFeatures[] = {
    {L"Microsoft-Hyper-V-All", L"Hyper-V", 1},
    {L"Microsoft-Hyper-V", L"Hyper-V Platform", 1},
    {L"Microsoft-Hyper-V-Hypervisor", L"Hyper-V Hypervisor", 1},
    {L"Microsoft-Hyper-V-Services", L"Hyper-V Services", 1},
    {L"Microsoft-Hyper-V-Tools-All", L"Hyper-V Management Tools", 1},
    {L"Microsoft-Hyper-V-Management-Clients", L"Hyper-V GUI Management Tools", 1},
    {L"Microsoft-Hyper-V-Management-PowerShell", L"Hyper-V Module for Windows PowerShell", 1},
    {L"NetFx3", L".NET Framework 3.5 (includes .NET 2.0 and 3.0)", 2},
    {L"TelnetClient", L"Telnet Client", 2},
    {L"TFTP", L"TFTP Client", 2},
};

// Decides which queries and enumerations are answered here, compared without case, and is also
// what an instance reports as its __CLASS and starts its __RELPATH with.
constexpr wchar_t kClassName[] = L"Win32_OptionalFeature";

// How many reference-counted objects of this library are alive. Counted raises and lowers it, and
// DllCanUnloadNow reads it; the interlocked calls keep it right when objects come and go on
// several threads.
LONG g_objects = 0;

// Declared ahead of its definition because FeatureText, just below, already needs it.
bool SameText(const std::wstring& a, const std::wstring& b);

// A string property of a feature: Name, Caption (also its Description),
// __CLASS or __RELPATH.
std::wstring FeatureText(const Feature& feature, const std::wstring& property)
{
    if (SameText(property, L"Name"))
        return feature.name;
    if (SameText(property, L"Caption") || SameText(property, L"Description"))
        return feature.caption;
    if (SameText(property, L"__CLASS"))
        return kClassName;
    // Whatever is not matched above gets the relative path, for example
    // Win32_OptionalFeature.Name="TFTP". A caller must therefore check the property name first, as
    // Get and Query::Select do; an unknown name would not be reported here.
    return std::wstring(kClassName) + L".Name=\"" + feature.name + L"\"";
}

bool SameText(const std::wstring& a, const std::wstring& b)
{
    // The ordinal comparison ignores case without regard to the user's locale, so the outcome is
    // the same on every machine. Texts of different lengths are told apart before the call.
    return a.size() == b.size() && ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                                          static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A COM object's reference count; the derived class frees itself.
template <typename Self>
class Counted {
public:
    // The COM interfaces declare AddRef and Release as pure virtual, so each derived class
    // overrides them and forwards to these two.
    ULONG AddRefImpl() { return static_cast<ULONG>(::InterlockedIncrement(&references_)); }
    ULONG ReleaseImpl()
    {
        // The new count is kept in a local because the object, and the counter with it, may be
        // gone by the time the value is returned.
        const LONG left = ::InterlockedDecrement(&references_);
        // The delete goes through the derived type because this base has no virtual destructor;
        // deleting a Counted pointer would skip the derived members and the release of a wrapped
        // object.
        if (left == 0)
            delete static_cast<Self*>(this);
        return static_cast<ULONG>(left);
    }

protected:
    Counted() { ::InterlockedIncrement(&g_objects); }
    ~Counted() { ::InterlockedDecrement(&g_objects); }

private:
    // A new object already carries its creator's reference. Code that hands out the result of new
    // therefore does not call AddRef, and a creator that keeps nothing has to call Release.
    LONG references_ = 1;
};

// The proxy blanket of objects that live in this process: as the system's
// WMI objects do, it takes any blanket (there is no proxy to set it on).
class LocalSecurity final : public IClientSecurity {
public:
    // Lives as a member inside the object it speaks for and has no count of its own. Identity and
    // lifetime are forwarded to the owner, so a client that holds only this interface still keeps
    // the whole object alive, and QueryInterface leads back to the owner's interfaces.
    explicit LocalSecurity(IUnknown* owner) : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return owner_->QueryInterface(iid, out); }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }
    HRESULT STDMETHODCALLTYPE QueryBlanket(IUnknown*, DWORD*, DWORD*, OLECHAR**, DWORD*, DWORD*, void**,
                                           DWORD*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetBlanket(IUnknown*, DWORD, DWORD, OLECHAR*, DWORD, DWORD, void*, DWORD) override
    {
        // CoSetProxyBlanket asks an object for IClientSecurity and calls this. WMI clients usually
        // set a blanket right after connecting and give up when that fails, so success has to be
        // reported although nothing is stored.
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyProxy(IUnknown*, IUnknown**) override { return E_NOTIMPL; }

private:
    // Not counted: a reference from a member to the object that contains it would keep the count
    // from ever reaching zero.
    IUnknown* owner_;
};

// QueryInterface of an object that answers its own interface and the
// in-process proxy blanket.
template <typename Interface>
HRESULT QueryWithSecurity(Interface* self, REFIID own, IClientSecurity* security, REFIID iid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    // IUnknown and the object's own interface give the same pointer, as COM's identity rule wants.
    // The security member has a different address, but its own QueryInterface comes back through
    // the owner to this function.
    if (iid == IID_IUnknown || iid == own) {
        *out = self;
    } else if (iid == IID_IClientSecurity) {
        *out = security;
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The reference is taken on the object itself in both cases, since the security member shares
    // its count. A later Release through either pointer balances it.
    self->AddRef();
    return S_OK;
}

// One instance of Win32_OptionalFeature.
class FeatureObject final : public IWbemClassObject, public Counted<FeatureObject> {
public:
    // Binds to the row passed in, so it must be given an element of the table and not a temporary
    // Feature.
    explicit FeatureObject(const Feature& feature) : feature_(feature) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IWbemClassObject) {
            *out = static_cast<IWbemClassObject*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

    // Answers one property from the table row. The property name is matched without case, and each
    // of the three output pointers may be null when the caller does not want that part.
    HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* origin) override
    {
        if (name == nullptr || flags != 0)
            return WBEM_E_INVALID_PARAMETER;
        // The value is built in a local first, so the caller's variables stay untouched when the
        // property is unknown or the string cannot be allocated.
        VARIANT result;
        ::VariantInit(&result);
        CIMTYPE cimType = CIM_STRING;
        const std::wstring property = name;
        if (SameText(property, L"Name") || SameText(property, L"Caption") || SameText(property, L"__CLASS") ||
            SameText(property, L"__RELPATH") || SameText(property, L"Description")) {
            const std::wstring text = FeatureText(feature_, property);
            result.vt = VT_BSTR;
            result.bstrVal = ::SysAllocString(text.c_str());
            if (result.bstrVal == nullptr)
                return WBEM_E_OUT_OF_MEMORY;
        } else if (SameText(property, L"InstallState")) {
            // Automation has the convention that WMI hands an unsigned 32-bit property over as a
            // signed VT_I4, while the CIM type still says CIM_UINT32. Clients read lVal, so the
            // two types differ on purpose.
            cimType = CIM_UINT32;
            result.vt = VT_I4;
            result.lVal = feature_.installState;
        } else if (SameText(property, L"InstallDate") || SameText(property, L"Status")) {
            // These two properties exist but have no value: the call succeeds with VT_NULL and the
            // right CIM type. A client can tell this from a misspelt name, which gets
            // WBEM_E_NOT_FOUND below.
            cimType = SameText(property, L"InstallDate") ? CIM_DATETIME : CIM_STRING;
            result.vt = VT_NULL;
        } else {
            return WBEM_E_NOT_FOUND;
        }
        if (type != nullptr)
            *type = cimType;
        if (origin != nullptr)
            *origin = WBEM_FLAVOR_ORIGIN_LOCAL;
        // The plain copy hands the string over to the caller, who frees it with VariantClear;
        // clearing the local as well would free it twice. Without a receiver the string has to be
        // freed here. The caller's old VARIANT is overwritten without being cleared.
        if (value != nullptr)
            *value = result;
        else
            ::VariantClear(&result);
        return WBEM_S_NO_ERROR;
    }

    // From here on most methods are refusals. Changes report that the object is read-only, while
    // enumeration, qualifiers and text forms report that they are not supported, so a client has
    // to ask for each property by name through Get.
    HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Put(LPCWSTR, LONG, VARIANT*, CIMTYPE) override { return WBEM_E_READ_ONLY; }
    HRESULT STDMETHODCALLTYPE Delete(LPCWSTR) override { return WBEM_E_READ_ONLY; }
    HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR, LONG, VARIANT*, SAFEARRAY**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Next(LONG, BSTR*, VARIANT*, CIMTYPE*, LONG*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE EndEnumeration() override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet**) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject** copy) override
    {
        // The copy refers to the same table row and has a count of its own that starts at one,
        // which belongs to the caller. When memory runs out, the caller's pointer is left null.
        if (copy == nullptr)
            return WBEM_E_INVALID_PARAMETER;
        *copy = new (std::nothrow) FeatureObject(feature_);
        return *copy != nullptr ? WBEM_S_NO_ERROR : WBEM_E_OUT_OF_MEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetObjectText(LONG, BSTR*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG, IWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE SpawnInstance(LONG, IWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE CompareTo(LONG, IWbemClassObject*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR, BSTR*) override { return WBEM_E_NOT_SUPPORTED; }
    // WBEM_S_FALSE is a success code meaning "no", so a caller must compare the value; a FAILED
    // test would not notice it.
    HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR) override { return WBEM_S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR, LONG, IWbemClassObject**, IWbemClassObject**) override
    {
        return WBEM_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR, LONG, IWbemClassObject*, IWbemClassObject*) override
    {
        return WBEM_E_READ_ONLY;
    }
    HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR) override { return WBEM_E_READ_ONLY; }
    HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(LONG) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE NextMethod(LONG, BSTR*, IWbemClassObject**, IWbemClassObject**) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE EndMethodEnumeration() override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet**) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR, BSTR*) override { return WBEM_E_NOT_SUPPORTED; }

private:
    // A reference to a row of the static table, so there is nothing to free and nothing that can
    // go stale while the library is loaded.
    const Feature& feature_;
};

// The instances a query selected, handed out in order.
class FeatureEnum final : public IEnumWbemClassObject, public Counted<FeatureEnum> {
public:
    // Takes the list by value: a caller that is done with its list moves it in, and Clone passes a
    // copy. The security member only stores the pointer to this object, so it may be set up before
    // construction has finished.
    explicit FeatureEnum(std::vector<const Feature*> selected) : selected_(std::move(selected)), security_(this) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        return QueryWithSecurity<IEnumWbemClassObject>(this, IID_IEnumWbemClassObject, &security_, iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

    HRESULT STDMETHODCALLTYPE Reset() override
    {
        next_ = 0;
        return WBEM_S_NO_ERROR;
    }
    // Creates the instances on demand, from the current position on. The timeout is ignored
    // because nothing has to be waited for.
    HRESULT STDMETHODCALLTYPE Next(LONG, ULONG count, IWbemClassObject** objects, ULONG* returned) override
    {
        if (objects == nullptr || returned == nullptr)
            return WBEM_E_INVALID_PARAMETER;
        *returned = 0;
        while (*returned < count && next_ < selected_.size()) {
            FeatureObject* object = new (std::nothrow) FeatureObject(*selected_[next_]);
            if (object == nullptr)
                return WBEM_E_OUT_OF_MEMORY;
            // The instance is handed over with the one reference it was created with, so the
            // caller must release it. The position moves on only after the creation succeeded, so
            // a row that failed is still the next one.
            objects[(*returned)++] = object;
            ++next_;
        }
        // Fewer objects than asked for is a success with WBEM_S_FALSE. With one row selected, Next
        // for 1 gives one object and WBEM_S_NO_ERROR, and the following call gives none and
        // WBEM_S_FALSE, which ends the usual loop. Asking for 5 at once gives one object and
        // WBEM_S_FALSE.
        return *returned == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject** copy) override
    {
        if (copy == nullptr)
            return WBEM_E_INVALID_PARAMETER;
        FeatureEnum* clone = new (std::nothrow) FeatureEnum(selected_);
        if (clone == nullptr)
            return WBEM_E_OUT_OF_MEMORY;
        // The clone goes on from where this enumerator stands, not from the start; from then on
        // the two positions are independent.
        clone->next_ = next_;
        *copy = clone;
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE Skip(LONG, ULONG count) override
    {
        // With two rows left and a count of 5, both are passed, 3 remains in count and the answer
        // is WBEM_S_FALSE; the enumerator then stands at its end.
        while (count > 0 && next_ < selected_.size()) {
            ++next_;
            --count;
        }
        return count == 0 ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
    }

private:
    // Pointers into the static table, so copying the list for a clone is cheap and no row is owned
    // here.
    std::vector<const Feature*> selected_;
    // The index of the next row to hand out. It stays between 0 and the size of the list, and the
    // size itself means that the end is reached.
    size_t next_ = 0;
    LocalSecurity security_;
};

// --- the queries of the class ---

class Query {
public:
    // A small reader that moves one position forward through the text. ReadClass has to come
    // first, since Select goes on from where it stopped. A null text is taken as an empty one,
    // because a std::wstring must not be built from a null pointer; ReadClass then fails and the
    // query goes to the system.
    explicit Query(const wchar_t* text) : text_(text != nullptr ? text : L"") {}

    // The class the query selects from, or false when it is no plain
    // "SELECT * FROM <class>" (the system's locator then answers it).
    bool ReadClass(std::wstring& className)
    {
        // The three parts are read in order and the first that does not fit ends the attempt.
        // "SELECT Name FROM ..." already stops at the star, so a query with a list of properties
        // is passed on whatever its class is.
        if (!Keyword(L"SELECT") || !Symbol(L"*") || !Keyword(L"FROM"))
            return false;
        className = Word();
        return !className.empty();
    }

    // The instances the rest of the query selects; false for text that is not
    // understood.
    bool Select(std::vector<const Feature*>& selected)
    {
        // One comparison of the WHERE clause. The flag number tells which of the last two members
        // holds the literal: text for a quoted string, value for a number.
        struct Condition {
            std::wstring property;
            bool equal;
            bool number;
            std::wstring text;
            LONG value;
        };
        // For "WHERE InstallState = 1 AND Name <> 'Microsoft-Hyper-V'" two conditions are
        // collected. Seven rows have the state 1, one of them is excluded by its name, and six are
        // selected. Without WHERE the list stays empty and all ten rows match.
        std::vector<Condition> conditions;
        if (Keyword(L"WHERE")) {
            // The body runs before AND is looked for, so WHERE and each AND must be followed by a
            // complete comparison. A dangling "WHERE" or "AND" yields an empty property name and
            // is refused.
            do {
                Condition condition{Word(), true, false, L"", 0};
                if (condition.property.empty())
                    return false;
                // "!=" is taken as a second spelling of "<>". The operators need no blanks around
                // them, so "InstallState<>2" reads the same as the spaced form.
                if (Symbol(L"<>") || Symbol(L"!="))
                    condition.equal = false;
                else if (!Symbol(L"="))
                    return false;
                if (!Literal(condition.number, condition.text, condition.value))
                    return false;
                conditions.push_back(condition);
            } while (Keyword(L"AND"));
        }
        Blanks();
        // Anything left over, such as OR, a bracket or a further clause, refuses the query.
        // Ignoring it would answer a different question from the one asked. Blanks at the end were
        // skipped just before.
        if (at_ != text_.size())
            return false;
        for (const Feature& feature : kFeatures) {
            bool matches = true;
            for (const Condition& condition : conditions) {
                bool same;
                if (SameText(condition.property, L"InstallState")) {
                    // The kind of literal must fit the property: InstallState = '1' and Name = 5
                    // are both refused instead of being converted.
                    if (!condition.number)
                        return false;
                    same = feature.installState == condition.value;
                } else if (SameText(condition.property, L"Name") || SameText(condition.property, L"Caption") ||
                           SameText(condition.property, L"Description")) {
                    if (condition.number)
                        return false;
                    same = SameText(FeatureText(feature, condition.property), condition.text);
                } else {
                    // Only these four properties can be compared. Others that an instance does
                    // answer, such as Status or __CLASS, make the query invalid here.
                    return false;
                }
                // The loop goes on after a mismatch so that the checks above see every condition.
                // Whether they pass does not depend on the row, so a bad condition is found at the
                // first row, before anything is selected, and a refusal leaves the list empty.
                matches = matches && same == condition.equal;
            }
            if (matches)
                selected.push_back(&feature);
        }
        return true;
    }

private:
    void Blanks()
    {
        while (at_ < text_.size() && std::iswspace(text_[at_]))
            ++at_;
    }
    bool Symbol(const wchar_t* symbol)
    {
        Blanks();
        const std::wstring expected = symbol;
        // The comparison stops at the end of the text, so a symbol that is cut short simply does
        // not match. On failure only the skipped blanks are lost, which does no harm as each
        // reader skips blanks first.
        if (text_.compare(at_, expected.size(), expected) != 0)
            return false;
        at_ += expected.size();
        return true;
    }
    // Reads the longest run of letters, digits and underscores. The result is empty at the end of
    // the text or before any other character, and the callers take that as an error.
    std::wstring Word()
    {
        Blanks();
        const size_t begin = at_;
        while (at_ < text_.size() && (std::iswalnum(text_[at_]) || text_[at_] == L'_'))
            ++at_;
        return text_.substr(begin, at_ - begin);
    }
    bool Keyword(const wchar_t* keyword)
    {
        // A whole word is read and compared, so "ANDROID" is not taken for AND. If the word is a
        // different one the position is put back, which lets Select probe for the optional WHERE
        // and AND without using up text.
        const size_t begin = at_;
        if (SameText(Word(), keyword))
            return true;
        at_ = begin;
        return false;
    }
    bool Literal(bool& number, std::wstring& text, LONG& value)
    {
        Blanks();
        if (at_ >= text_.size())
            return false;
        // The string ends at the same kind of quote that opened it, so the other kind may stand
        // inside it unescaped.
        const wchar_t quote = text_[at_];
        if (quote == L'\'' || quote == L'"') {
            number = false;
            for (++at_; at_ < text_.size() && text_[at_] != quote; ++at_) {
                // A backslash makes the next character count as itself, even a quote: 'a\'b' is
                // read as a'b. In the same way two backslashes give one.
                if (text_[at_] == L'\\' && at_ + 1 < text_.size())
                    ++at_;
                text += text_[at_];
            }
            // The text ended before the closing quote.
            if (at_ >= text_.size())
                return false;
            ++at_;
            return true;
        }
        number = true;
        const std::wstring digits = Word();
        // Word also accepts letters and underscores, so "12abc" has to be turned down here; a
        // minus sign gives an empty word and fails too. Nine digits are the limit because
        // 999999999 fits a 32-bit LONG while some ten-digit numbers do not, so stol cannot
        // overflow.
        if (digits.empty() || digits.find_first_not_of(L"0123456789") != std::wstring::npos || digits.size() > 9)
            return false;
        value = static_cast<LONG>(std::stol(digits));
        return true;
    }

    std::wstring text_;
    // Stays within 0 and the length of the text. Symbol and Word rely on this, as compare and
    // substr throw when the start lies beyond the end.
    size_t at_ = 0;
};

// --- the system's objects, passed through ---

class Services final : public IWbemServices, public Counted<Services> {
public:
    // Takes over the caller's reference to the wrapped services without adding one; the destructor
    // gives it back. Only the synchronous query and instance enumeration look at the class name,
    // and the other IWbemServices methods hand their arguments on unchanged.
    explicit Services(IWbemServices* inner) : inner_(inner), security_(this) {}
    ~Services() { inner_->Release(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        return QueryWithSecurity<IWbemServices>(this, IID_IWbemServices, &security_, iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

    HRESULT STDMETHODCALLTYPE ExecQuery(BSTR language, BSTR text, LONG flags, IWbemContext* context,
                                        IEnumWbemClassObject** result) override
    {
        Query query(text);
        std::wstring className;
        // A text that cannot be read this far, or that names another class, goes to the system
        // with its original arguments, so the system also decides about its language and errors.
        if (!query.ReadClass(className) || !SameText(className, kClassName))
            return inner_->ExecQuery(language, text, flags, context, result);
        if (result == nullptr)
            return WBEM_E_INVALID_PARAMETER;
        *result = nullptr;
        // The query is known to be for the class here. The result was cleared first, so each
        // refusal from this point on leaves the caller a null pointer.
        if (language == nullptr || !SameText(language, L"WQL"))
            return WBEM_E_INVALID_QUERY_TYPE;
        std::vector<const Feature*> selected;
        if (!query.Select(selected))
            return WBEM_E_INVALID_QUERY;
        return Enumerate(std::move(selected), result);
    }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnum(BSTR className, LONG flags, IWbemContext* context,
                                                 IEnumWbemClassObject** result) override
    {
        // Listing the class gives the same rows as a query without WHERE. The flags and the
        // context matter only on the way to the system.
        if (className == nullptr || !SameText(className, kClassName))
            return inner_->CreateInstanceEnum(className, flags, context, result);
        if (result == nullptr)
            return WBEM_E_INVALID_PARAMETER;
        std::vector<const Feature*> all;
        for (const Feature& feature : kFeatures)
            all.push_back(&feature);
        return Enumerate(std::move(all), result);
    }

    HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR a, LONG b, IWbemContext* c, IWbemServices** d,
                                            IWbemCallResult** e) override
    {
        // The namespace that is opened comes back as the system's own object, without this wrapper
        // around it.
        return inner_->OpenNamespace(a, b, c, d, e);
    }
    HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink* a) override { return inner_->CancelAsyncCall(a); }
    HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG a, IWbemObjectSink** b) override
    {
        return inner_->QueryObjectSink(a, b);
    }
    HRESULT STDMETHODCALLTYPE GetObject(const BSTR a, LONG b, IWbemContext* c, IWbemClassObject** d,
                                        IWbemCallResult** e) override
    {
        return inner_->GetObject(a, b, c, d, e);
    }
    HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR a, LONG b, IWbemContext* c, IWbemObjectSink* d) override
    {
        return inner_->GetObjectAsync(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject* a, LONG b, IWbemContext* c, IWbemCallResult** d) override
    {
        return inner_->PutClass(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject* a, LONG b, IWbemContext* c, IWbemObjectSink* d) override
    {
        return inner_->PutClassAsync(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR a, LONG b, IWbemContext* c, IWbemCallResult** d) override
    {
        return inner_->DeleteClass(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR a, LONG b, IWbemContext* c, IWbemObjectSink* d) override
    {
        return inner_->DeleteClassAsync(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR a, LONG b, IWbemContext* c,
                                              IEnumWbemClassObject** d) override
    {
        return inner_->CreateClassEnum(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR a, LONG b, IWbemContext* c,
                                                   IWbemObjectSink* d) override
    {
        return inner_->CreateClassEnumAsync(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject* a, LONG b, IWbemContext* c,
                                          IWbemCallResult** d) override
    {
        return inner_->PutInstance(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject* a, LONG b, IWbemContext* c,
                                               IWbemObjectSink* d) override
    {
        return inner_->PutInstanceAsync(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR a, LONG b, IWbemContext* c, IWbemCallResult** d) override
    {
        return inner_->DeleteInstance(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR a, LONG b, IWbemContext* c, IWbemObjectSink* d) override
    {
        return inner_->DeleteInstanceAsync(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR a, LONG b, IWbemContext* c,
                                                      IWbemObjectSink* d) override
    {
        return inner_->CreateInstanceEnumAsync(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR a, const BSTR b, LONG c, IWbemContext* d,
                                             IWbemObjectSink* e) override
    {
        // An asynchronous query goes to the system whatever class it names; the table answers only
        // through ExecQuery and CreateInstanceEnum.
        return inner_->ExecQueryAsync(a, b, c, d, e);
    }
    HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR a, const BSTR b, LONG c, IWbemContext* d,
                                                    IEnumWbemClassObject** e) override
    {
        return inner_->ExecNotificationQuery(a, b, c, d, e);
    }
    HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR a, const BSTR b, LONG c, IWbemContext* d,
                                                         IWbemObjectSink* e) override
    {
        return inner_->ExecNotificationQueryAsync(a, b, c, d, e);
    }
    HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR a, const BSTR b, LONG c, IWbemContext* d, IWbemClassObject* e,
                                         IWbemClassObject** f, IWbemCallResult** g) override
    {
        return inner_->ExecMethod(a, b, c, d, e, f, g);
    }
    HRESULT STDMETHODCALLTYPE ExecMethodAsync(const BSTR a, const BSTR b, LONG c, IWbemContext* d,
                                              IWbemClassObject* e, IWbemObjectSink* f) override
    {
        return inner_->ExecMethodAsync(a, b, c, d, e, f);
    }

private:
    static HRESULT Enumerate(std::vector<const Feature*> selected, IEnumWbemClassObject** result)
    {
        *result = new (std::nothrow) FeatureEnum(std::move(selected));
        // The enumerator's first reference belongs to the caller. When memory runs out, the result
        // has already been set to null.
        return *result != nullptr ? WBEM_S_NO_ERROR : WBEM_E_OUT_OF_MEMORY;
    }

    IWbemServices* inner_;
    LocalSecurity security_;
};

// The namespace that holds Win32_OptionalFeature, with or without a server.
bool IsCimv2(const wchar_t* resource)
{
    // A missing resource becomes an empty path, which matches nothing, so the system's default
    // namespace is not wrapped.
    std::wstring path = resource != nullptr ? resource : L"";
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    // "//./root/cimv2" has become "\\.\root\cimv2" by now. The next backslash is at index 3, the
    // server name is ".", and erasing four characters leaves "root\cimv2" for the comparison at
    // the end. A path with no backslash after the server names no namespace.
    if (path.rfind(L"\\\\", 0) == 0) {
        const size_t server = path.find(L'\\', 2);
        if (server == std::wstring::npos)
            return false;
        const std::wstring name = path.substr(2, server - 2);
        // Only "." and "localhost" count as this machine. With any other server name the
        // connection keeps the system's own services.
        if (name != L"." && !SameText(name, L"localhost"))
            return false;
        path.erase(0, server + 1);
    }
    return SameText(path, L"root\\cimv2");
}

class Locator final : public IWbemLocator, public Counted<Locator> {
public:
    // Takes over the reference of the system's locator, which the destructor releases.
    explicit Locator(IWbemLocator* inner) : inner_(inner) {}
    ~Locator() { inner_->Release(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IWbemLocator) {
            *out = static_cast<IWbemLocator*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

    HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR resource, const BSTR user, const BSTR password,
                                            const BSTR locale, LONG flags, const BSTR authority,
                                            IWbemContext* context, IWbemServices** services) override
    {
        // The system connects first, whatever the namespace, so its checks and error codes reach
        // the caller as they are. Only a successful connection to root\cimv2 is wrapped.
        const HRESULT hr =
            inner_->ConnectServer(resource, user, password, locale, flags, authority, context, services);
        if (FAILED(hr) || services == nullptr || *services == nullptr || !IsCimv2(resource))
            return hr;
        // The wrapper takes over the reference that ConnectServer put into the caller's variable,
        // so there is neither an AddRef nor a Release when this works.
        Services* wrapped = new (std::nothrow) Services(*services);
        // No wrapper took the reference, so it is released here, and the pointer is cleared so
        // that the caller cannot use the released services.
        if (wrapped == nullptr) {
            (*services)->Release();
            *services = nullptr;
            return WBEM_E_OUT_OF_MEMORY;
        }
        *services = wrapped;
        return hr;
    }

private:
    IWbemLocator* inner_;
};

using GetClassObjectCall = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);

// The system's own locator, from the system's WMI library.
HRESULT CreateSystemLocator(IWbemLocator** locator)
{
    // Kept for the life of the process once loaded and not freed, since the wrapped objects run
    // code from it. A failed load leaves it null, and the next call tries again.
    static HMODULE library = nullptr;
    if (library == nullptr) {
        wchar_t folder[MAX_PATH];
        const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
        // When the buffer is too small the function returns the size it needs, which is not less
        // than MAX_PATH, and the folder text is not usable.
        if (length == 0 || length >= MAX_PATH)
            return E_FAIL;
        // The library is loaded by its full path and asked directly. Creating the locator through
        // COM would look up the registered server, which is this library in a test run, and end up
        // here again.
        library = ::LoadLibraryW((std::wstring(folder) + L"\\wbem\\wbemprox.dll").c_str());
        if (library == nullptr)
            return HRESULT_FROM_WIN32(::GetLastError());
    }
    const auto getClassObject =
        reinterpret_cast<GetClassObjectCall>(reinterpret_cast<void*>(::GetProcAddress(library, "DllGetClassObject")));
    if (getClassObject == nullptr)
        return HRESULT_FROM_WIN32(::GetLastError());
    IClassFactory* factory = nullptr;
    HRESULT hr = getClassObject(CLSID_WbemLocator, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(nullptr, IID_IWbemLocator, reinterpret_cast<void**>(locator));
    // The factory is needed only for the one call; the locator it made holds its own reference.
    // This runs whether or not the creation succeeded.
    factory->Release();
    return hr;
}

// Exists once, as a static object, so its reference counts are fixed numbers and no Release can
// delete it. For the same reason QueryInterface hands out the pointer without counting, and the
// factory does not take part in g_objects.
class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        // A locator answers QueryInterface only for itself and has no way to forward to an outer
        // object, so it cannot be aggregated.
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        IWbemLocator* inner = nullptr;
        const HRESULT hr = CreateSystemLocator(&inner);
        if (FAILED(hr))
            return hr;
        Locator* locator = new (std::nothrow) Locator(inner);
        if (locator == nullptr) {
            // The wrapper that would have taken over the system's locator does not exist, so the
            // reference is dropped here.
            inner->Release();
            return E_OUTOFMEMORY;
        }
        // The locator starts with one reference and a successful query makes it two; the Release
        // then leaves the caller's one. If the interface is not supported, the same Release brings
        // the count to zero, which deletes the wrapper and releases the system's locator with it.
        const HRESULT asked = locator->QueryInterface(iid, out);
        locator->Release();
        return asked;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

// The entry point COM calls after loading the library. It serves the locator's class alone and
// hands out the one static factory, so nothing is allocated before CreateInstance.
extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_WbemLocator)
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}

extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    // S_OK lets COM unload the library, which must wait until the last locator, services wrapper,
    // enumerator and instance is gone, because their code lies in it.
    return g_objects == 0 ? S_OK : S_FALSE;
}
