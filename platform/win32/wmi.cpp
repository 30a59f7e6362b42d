// COM initialisation, BSTR, VARIANT and a WMI provider over the machine's
// WMI facts, with a small WQL.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "adsi/adsi_internal.h"
#include "shell_classes.h"
#include "text.h"
#include "text_case.h"
#include "winsim/accounts_control.h"
#include "winsim/machine.h"
#include "winsim/wmi_control.h"

const CLSID CLSID_WbemLocator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const IID IID_IWbemLocator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
// The one interface that ComObject itself answers to; Locator adds IID_IWbemLocator.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

constexpr const char* kWmiFile = "wmi.txt";
// Classes that exist even when the facts hold no instance of them: a query on one gives an empty
// result instead of WBEM_E_INVALID_CLASS.
const wchar_t* const kBuiltinClasses[] = {L"Win32_ServerFeature", L"Win32_ComputerSystemProduct",
                                          L"Win32_QuickFixEngineering", L"Win32_OptionalFeature"};

// --- COM state ---

struct ThreadCom {
    // Successful CoInitializeEx calls on this thread that CoUninitialize has not yet undone.
    int count = 0;
    // Meaningful only while count is above 0; the next first initialisation overwrites it.
    DWORD model = 0;
};
// COM is initialised per thread, so one thread's call does not help another.
thread_local ThreadCom t_com;

// Process-wide switches shared by all threads; the mutex guards both fields below it.
struct ComControls {
    std::mutex lock;
    // Set by the first successful CoInitializeSecurity; later calls get RPC_E_TOO_LATE until
    // ResetComControls clears it.
    bool securitySet = false;
    // Keyed by the method name that the calls pass to ArmedFailure, such as "ExecQuery", with at
    // most one waiting failure for each.
    std::map<std::string, HRESULT> failures;
};

ComControls& Controls()
{
    // Created on first use, so it is ready even for a call made during static initialisation.
    static ComControls controls;
    return controls;
}

// Counts the ComObject instances of this code plus whatever is reported through
// AdjustLiveComObjects.
std::atomic<long> g_liveObjects{0};

// The armed failure of a method, consumed; S_OK when none.
HRESULT ArmedFailure(const char* method)
{
    ComControls& controls = Controls();
    // Lookup and removal happen under one lock, so a failure armed once reaches one caller even
    // when several threads call the method.
    std::lock_guard lock(controls.lock);
    const auto found = controls.failures.find(method);
    if (found == controls.failures.end())
        return S_OK;
    const HRESULT result = found->second;
    controls.failures.erase(found);
    return result;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b)
{
    return winsim::EqualsNoCase(a, b);
}

std::wstring FromBstr(const BSTR text)
{
    // Takes the length from the BSTR's prefix, so embedded zeros survive; a null BSTR reads as an
    // empty string.
    return text == nullptr ? std::wstring() : std::wstring(text, ::SysStringLen(text));
}

// --- fixture file ---

// --- WQL ---

using winsim::WmiInstance;
using winsim::WmiValue;

// `number` is filled for Number tokens only. A default token is End, which Tokenize uses to close
// the list.
struct Token {
    enum Kind { Word, String, Number, Symbol, End } kind = End;
    std::wstring text;
    DWORD number = 0;
};

// Splits a query into tokens; nullopt for a malformed one (an open literal).
std::optional<std::vector<Token>> Tokenize(const std::wstring& query)
{
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < query.size()) {
        const wchar_t c = query[i];
        if (std::iswspace(static_cast<wint_t>(c))) {
            ++i;
        } else if (c == L'\'' || c == L'"') {
            std::wstring text;
            ++i;
            bool closed = false;
            while (i < query.size()) {
                // A backslash is dropped and the character after it taken literally, so 'a\'b'
                // gives a'b and a doubled backslash gives one. A quote of the other kind needs no
                // escape.
                if (query[i] == L'\\' && i + 1 < query.size()) {
                    text += query[i + 1];
                    i += 2;
                } else if (query[i] == c) {
                    closed = true;
                    ++i;
                    break;
                } else {
                    text += query[i++];
                }
            }
            if (!closed)
                return std::nullopt;
            tokens.push_back({Token::String, text, 0});
        } else if (std::iswdigit(static_cast<wint_t>(c))) {
            std::size_t end = i;
            unsigned long long value = 0;
            while (end < query.size() && std::iswdigit(static_cast<wint_t>(query[end]))) {
                value = value * 10 + static_cast<unsigned>(query[end] - L'0');
                // Tested after every digit, long before the 64-bit value could overflow:
                // 4294967295 passes, 4294967296 makes the query malformed.
                if (value > 0xFFFFFFFFull)
                    return std::nullopt;
                ++end;
            }
            tokens.push_back({Token::Number, query.substr(i, end - i), static_cast<DWORD>(value)});
            i = end;
        } else if (std::iswalpha(static_cast<wint_t>(c)) || c == L'_') {
            std::size_t end = i;
            while (end < query.size() && (std::iswalnum(static_cast<wint_t>(query[end])) || query[end] == L'_'))
                ++end;
            tokens.push_back({Token::Word, query.substr(i, end - i), 0});
            i = end;
        } else {
            // The first match wins, so two-character operators stand before their one-character
            // beginnings; otherwise <= would be read as < followed by =.
            static const wchar_t* const kSymbols[] = {L"<>", L"!=", L"<=", L">=", L"=", L"<", L">",
                                                      L"(", L")", L",", L"*"};
            bool matched = false;
            for (const wchar_t* symbol : kSymbols) {
                const std::size_t length = std::wcslen(symbol);
                if (query.compare(i, length, symbol) == 0) {
                    tokens.push_back({Token::Symbol, symbol, 0});
                    i += length;
                    matched = true;
                    break;
                }
            }
            // There is no token for a minus sign or a decimal point, so a query with one outside a
            // literal is refused as a whole.
            if (!matched)
                return std::nullopt;
        }
    }
    // The closing End token lets the parser look at the current token without a bounds check, even
    // for an empty query.
    tokens.push_back({});
    return tokens;
}

// A condition tree.
struct Condition {
    // And and Or use both children, Not uses `left` alone. The other kinds are leaves that name a
    // property, and Compare also needs `op` and `literal`.
    enum Kind { Compare, IsNull, IsNotNull, And, Or, Not } kind = Compare;
    std::wstring property;
    std::wstring op;
    WmiValue literal;
    std::unique_ptr<Condition> left, right;
};

// Recursive descent over the tokens, one method per precedence level: OR binds weakest, then AND,
// then NOT. A syntax error comes back as a null condition or false; nothing is rewound, so a
// parser serves one query.
class Parser {
public:
    // The list must not be empty and has to end with an End token, as Tokenize delivers it.
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    bool ParseSelect(std::vector<std::wstring>& properties, std::wstring& className,
                     std::unique_ptr<Condition>& where)
    {
        if (!Keyword(L"SELECT"))
            return false;
        if (Symbol(L"*")) {
            // An empty list stands for all properties; ClassObject::Get skips its filter then.
            properties.clear();
        } else {
            do {
                // Keywords are not reserved. In SELECT FROM X the word FROM is taken as a
                // property, and the query then fails because X is not FROM.
                if (Peek().kind != Token::Word)
                    return false;
                properties.push_back(Take().text);
            } while (Symbol(L","));
        }
        if (!Keyword(L"FROM") || Peek().kind != Token::Word)
            return false;
        className = Take().text;
        if (Keyword(L"WHERE")) {
            where = ParseOr();
            if (!where)
                return false;
        }
        // Anything left after the condition makes the query invalid.
        return Peek().kind == Token::End;
    }

private:
    const Token& Peek() const { return tokens_[position_]; }
    // Stops at the End token and keeps returning it, so position_ stays inside the list. The
    // reference stays valid because the list is not changed after construction.
    const Token& Take() { return tokens_[position_ < tokens_.size() - 1 ? position_++ : position_]; }
    bool IsKeyword(const wchar_t* word) const { return Peek().kind == Token::Word && EqualNoCase(Peek().text, word); }
    bool Keyword(const wchar_t* word)
    {
        if (!IsKeyword(word))
            return false;
        Take();
        return true;
    }
    bool Symbol(const wchar_t* symbol)
    {
        if (Peek().kind != Token::Symbol || Peek().text != symbol)
            return false;
        Take();
        return true;
    }

    // Takes ownership of both subtrees; `right` is null for Not.
    std::unique_ptr<Condition> Join(Condition::Kind kind, std::unique_ptr<Condition> left,
                                    std::unique_ptr<Condition> right)
    {
        auto node = std::make_unique<Condition>();
        node->kind = kind;
        node->left = std::move(left);
        node->right = std::move(right);
        return node;
    }

    std::unique_ptr<Condition> ParseOr()
    {
        auto left = ParseAnd();
        // The loop makes chains lean left: a OR b OR c becomes Or(Or(a, b), c). Since the operands
        // come from ParseAnd, a OR b AND c becomes Or(a, And(b, c)).
        while (left && Keyword(L"OR")) {
            auto right = ParseAnd();
            if (!right)
                return nullptr;
            left = Join(Condition::Or, std::move(left), std::move(right));
        }
        return left;
    }

    std::unique_ptr<Condition> ParseAnd()
    {
        auto left = ParseNot();
        // Operands come from ParseNot, so NOT applies to the nearest comparison: NOT a = 1 AND b =
        // 2 becomes And(Not(a = 1), b = 2).
        while (left && Keyword(L"AND")) {
            auto right = ParseNot();
            if (!right)
                return nullptr;
            left = Join(Condition::And, std::move(left), std::move(right));
        }
        return left;
    }

    std::unique_ptr<Condition> ParseNot()
    {
        if (Keyword(L"NOT")) {
            // Calls itself, so a repeated NOT nests.
            auto operand = ParseNot();
            return operand ? Join(Condition::Not, std::move(operand), nullptr) : nullptr;
        }
        if (Symbol(L"(")) {
            // Parentheses start again at the weakest level; without the closing one the whole
            // condition is refused.
            auto inner = ParseOr();
            return inner && Symbol(L")") ? std::move(inner) : nullptr;
        }
        return ParseComparison();
    }

    std::unique_ptr<Condition> ParseComparison()
    {
        if (Peek().kind != Token::Word)
            return nullptr;
        auto node = std::make_unique<Condition>();
        node->property = Take().text;
        if (Keyword(L"IS")) {
            // The test for NOT also consumes it, leaving NULL as the next word for both forms.
            node->kind = Keyword(L"NOT") ? Condition::IsNotNull : Condition::IsNull;
            return Keyword(L"NULL") ? std::move(node) : nullptr;
        }
        if (Keyword(L"LIKE")) {
            node->op = L"LIKE";
        } else if (Peek().kind == Token::Symbol && Peek().text != L"(" && Peek().text != L")" &&
                   Peek().text != L"," && Peek().text != L"*") {
            // With the four punctuation symbols excluded, what remains are the comparison
            // operators that Compare knows.
            node->op = Take().text;
        } else {
            return nullptr;
        }
        // The literal is built while this token is still current; Take moves past it only
        // afterwards.
        const Token& value = Peek();
        if (value.kind == Token::String)
            node->literal = WmiValue::String(value.text);
        else if (value.kind == Token::Number)
            node->literal = WmiValue::Uint32(value.number);
        else if (IsKeyword(L"TRUE") || IsKeyword(L"FALSE"))
            node->literal = WmiValue::Boolean(IsKeyword(L"TRUE"));
        else if (IsKeyword(L"NULL"))
            node->literal = WmiValue::Null();
        else
            return nullptr;
        Take();
        // LIKE needs a string pattern, so LIKE 5 or LIKE NULL is a syntax error and not just a
        // comparison that fails.
        if (node->op == L"LIKE" && node->literal.kind != WmiValue::Kind::String)
            return nullptr;
        return node;
    }

    std::vector<Token> tokens_;
    std::size_t position_ = 0;
};

const WmiValue* FindProperty(const WmiInstance& instance, const std::wstring& name)
{
    // The first match wins if a name occurs twice. The pointer refers into the instance and is
    // valid only as long as that is neither changed nor moved.
    for (const auto& [key, value] : instance.properties)
        if (EqualNoCase(key, name))
            return &value;
    return nullptr;
}

wchar_t Lower(wchar_t c)
{
    return winsim::LowerChar(c);
}

// LIKE: % any run, _ one character, case-insensitive.
bool Like(const std::wstring& text, std::size_t t, const std::wstring& pattern, std::size_t p)
{
    // Compares from offsets t and p and recurses at each %. For "KB123" against "kb%3", k and b
    // match, then the rest "3" is tried at offsets 2, 3 and 4; it fits at 4 and the text ends
    // there.
    for (; p < pattern.size(); ++p) {
        if (pattern[p] == L'%') {
            // Runs up to and including the end of the text, so % can stand for nothing: "ab"
            // matches "ab%".
            for (std::size_t k = t; k <= text.size(); ++k)
                if (Like(text, k, pattern, p + 1))
                    return true;
            return false;
        }
        if (t == text.size() || (pattern[p] != L'_' && Lower(pattern[p]) != Lower(text[t])))
            return false;
        ++t;
    }
    // The pattern has to cover the whole text: "abc" is not LIKE "ab".
    return t == text.size();
}

template <class T>
bool Compare(const std::wstring& op, const T& a, const T& b)
{
    // Expects one of the symbolic operators from ParseComparison. The last return stands for >=,
    // so a newly added operator needs its own branch before it.
    if (op == L"=")
        return a == b;
    if (op == L"<>" || op == L"!=")
        return a != b;
    if (op == L"<")
        return a < b;
    if (op == L">")
        return a > b;
    if (op == L"<=")
        return a <= b;
    return a >= b;
}

// Every property the condition names must be one of the class's; false when
// one is unknown.
bool KnownProperties(const Condition& condition, const std::vector<WmiInstance>& instances,
                     const std::wstring& className)
{
    // The children are checked first; And, Or and Not nodes have no property of their own and pass
    // at the test for an empty name.
    if (condition.left && !KnownProperties(*condition.left, instances, className))
        return false;
    if (condition.right && !KnownProperties(*condition.right, instances, className))
        return false;
    if (condition.property.empty())
        return true;
    bool anyInstance = false;
    for (const WmiInstance& instance : instances) {
        if (!EqualNoCase(instance.className, className))
            continue;
        anyInstance = true;
        // One instance that has the property is enough, since instances of a class may carry
        // different ones.
        if (FindProperty(instance, condition.property) != nullptr)
            return true;
    }
    // A class without instances has no schema here: any name is accepted.
    return !anyInstance;
}

// Evaluation knows only true and false. A comparison with a null property is false, so NOT around
// it is true: NOT a = 1 selects an instance whose a is null.
bool Matches(const Condition& condition, const WmiInstance& instance)
{
    switch (condition.kind) {
    case Condition::And:
        return Matches(*condition.left, instance) && Matches(*condition.right, instance);
    case Condition::Or:
        return Matches(*condition.left, instance) || Matches(*condition.right, instance);
    case Condition::Not:
        return !Matches(*condition.left, instance);
    case Condition::IsNull:
    case Condition::IsNotNull: {
        const WmiValue* value = FindProperty(instance, condition.property);
        // A property the instance lacks counts as null, just like one stored as null.
        const bool isNull = value == nullptr || value->kind == WmiValue::Kind::Null;
        return isNull == (condition.kind == Condition::IsNull);
    }
    case Condition::Compare:
        break;
    }
    const WmiValue* value = FindProperty(instance, condition.property);
    if (value == nullptr || value->kind == WmiValue::Kind::Null || condition.literal.kind == WmiValue::Kind::Null)
        return false;  // comparisons with NULL never hold
    if (condition.op == L"LIKE")
        return value->kind == WmiValue::Kind::String && Like(value->text, 0, condition.literal.text, 0);
    if (value->kind == WmiValue::Kind::String) {
        // Values of different types do not match under any operator, not even <>.
        if (condition.literal.kind != WmiValue::Kind::String)
            return false;
        // Copies are lower-cased so that equality and order both ignore case.
        std::wstring a = value->text, b = condition.literal.text;
        std::transform(a.begin(), a.end(), a.begin(), Lower);
        std::transform(b.begin(), b.end(), b.begin(), Lower);
        return Compare(condition.op, a, b);
    }
    if (condition.literal.kind == WmiValue::Kind::String)
        return false;
    // Uint32 and Boolean values share the `number` field and are compared by it.
    return Compare(condition.op, value->number, condition.literal.number);
}

bool ClassExists(const std::wstring& name, const std::vector<WmiInstance>& instances)
{
    // The built-in names come first because they need no instance to exist.
    for (const wchar_t* builtin : kBuiltinClasses)
        if (EqualNoCase(name, builtin))
            return true;
    return std::any_of(instances.begin(), instances.end(),
                       [&](const WmiInstance& instance) { return EqualNoCase(instance.className, name); });
}

// --- COM objects ---

template <class Interface>
class ComObject : public Interface {
public:
    // Construction and destruction keep g_liveObjects in step, so LiveComObjects shows references
    // that were not released.
    ComObject() { ++g_liveObjects; }
    // Has to be virtual: Release deletes through this base, and the members of the derived class
    // must be destroyed with it.
    virtual ~ComObject() { --g_liveObjects; }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (!IsEqualGUID(iid, IID_IUnknown))
            return E_NOINTERFACE;
        // The caller receives a reference of its own and must release it.
        AddRef();
        *object = static_cast<IUnknown*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local variable because references_ is gone once the object has
        // deleted itself.
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

private:
    // Starts at 1: whoever creates the object owns the first reference.
    std::atomic<ULONG> references_{1};
};

// One result row. It holds its own copy of the instance and of the selected names, so it can
// outlive its enumerator.
class ClassObject final : public ComObject<IWbemClassObject> {
public:
    ClassObject(WmiInstance instance, std::vector<std::wstring> selected)
        : instance_(std::move(instance)), selected_(std::move(selected))
    {
    }

    HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE* type, LONG* flavor) override
    {
        if (const HRESULT failure = ArmedFailure("Get"); failure != S_OK)
            return failure;
        if (name == nullptr || value == nullptr)
            return WBEM_E_INVALID_PARAMETER;
        const std::wstring wanted = name;
        // A property left out of the SELECT list is reported as not found even if the instance has
        // it.
        if (!selected_.empty() && std::none_of(selected_.begin(), selected_.end(), [&](const std::wstring& s) {
                return EqualNoCase(s, wanted);
            }))
            return WBEM_E_NOT_FOUND;
        const WmiValue* found = FindProperty(instance_, wanted);
        if (found == nullptr)
            return WBEM_E_NOT_FOUND;
        ::VariantInit(value);
        // Stays CIM_STRING for null values too, since a stored null carries no type.
        CIMTYPE cim = CIM_STRING;
        switch (found->kind) {
        case WmiValue::Kind::String:
            value->vt = VT_BSTR;
            // The length is passed along, so text with embedded zeros is copied whole.
            value->bstrVal = ::SysAllocStringLen(found->text.data(), static_cast<UINT>(found->text.size()));
            if (value->bstrVal == nullptr) {
                // A variant marked VT_EMPTY leaves VariantClear nothing to free after the failed
                // allocation.
                value->vt = VT_EMPTY;
                return E_OUTOFMEMORY;
            }
            break;
        case WmiValue::Kind::Null:
            value->vt = VT_NULL;
            break;
        case WmiValue::Kind::Uint32:
            value->vt = VT_I4;
            // The unsigned value travels in a signed variant: 4294967295 arrives as -1, and
            // CIM_UINT32 in `type` tells the caller to convert it back.
            value->lVal = static_cast<LONG>(found->number);
            cim = CIM_UINT32;
            break;
        case WmiValue::Kind::Boolean:
            value->vt = VT_BOOL;
            // VARIANT_TRUE is -1, not 1, so the number must not be copied directly.
            value->boolVal = found->number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            cim = CIM_BOOLEAN;
            break;
        }
        if (type != nullptr)
            *type = cim;
        if (flavor != nullptr)
            *flavor = 0;
        return WBEM_S_NO_ERROR;
    }

private:
    WmiInstance instance_;
    std::vector<std::wstring> selected_;
};

// Walks forward over a result fixed when the query ran; changes to the facts after that do not
// show.
class Enumerator final : public ComObject<IEnumWbemClassObject> {
public:
    Enumerator(std::vector<WmiInstance> instances, std::vector<std::wstring> selected)
        : instances_(std::move(instances)), selected_(std::move(selected))
    {
    }

    // The timeout is ignored because the rows are already in memory.
    HRESULT STDMETHODCALLTYPE Next(LONG, ULONG count, IWbemClassObject** objects, ULONG* returned) override
    {
        if (objects == nullptr || returned == nullptr || count == 0)
            return WBEM_E_INVALID_PARAMETER;
        *returned = 0;
        // A forced failure happens before next_ moves, so a later call continues with the same
        // row.
        if (const HRESULT failure = ArmedFailure("Next"); failure != S_OK)
            return failure;
        // Each new object starts with one reference, which passes to the caller.
        while (*returned < count && next_ < instances_.size())
            objects[(*returned)++] = new ClassObject(instances_[next_++], selected_);
        // WBEM_S_FALSE means fewer rows than asked for. With 3 rows and a count of 2, the first
        // call gives 2 and WBEM_S_NO_ERROR, the second 1 and WBEM_S_FALSE, the third 0 and
        // WBEM_S_FALSE.
        return *returned == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
    }

private:
    std::vector<WmiInstance> instances_;
    std::vector<std::wstring> selected_;
    std::size_t next_ = 0;
};

class Services final : public ComObject<IWbemServices> {
public:
    HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR language, const BSTR query, LONG, IWbemContext*,
                                        IEnumWbemClassObject** enumerator) override
    {
        if (enumerator == nullptr)
            return WBEM_E_INVALID_PARAMETER;
        *enumerator = nullptr;
        // Comes after the output is cleared, so a forced failure also leaves a null enumerator.
        if (const HRESULT failure = ArmedFailure("ExecQuery"); failure != S_OK)
            return failure;
        if (!EqualNoCase(FromBstr(language), L"WQL"))
            return WBEM_E_INVALID_QUERY_TYPE;
        const auto tokens = Tokenize(FromBstr(query));
        if (!tokens)
            return WBEM_E_INVALID_QUERY;
        std::vector<std::wstring> selected;
        std::wstring className;
        std::unique_ptr<Condition> where;
        if (!Parser(*tokens).ParseSelect(selected, className, where))
            return WBEM_E_INVALID_QUERY;
        std::vector<WmiInstance> all;
        // The facts are read anew for each query, so changes count from the next one on. Damaged
        // facts throw, and the exception is turned into an HRESULT here because COM callers expect
        // no C++ exceptions.
        try {
            all = winsim::ReadWmiInstances();
        } catch (const std::exception&) {
            return WBEM_E_FAILED;
        }
        // The class is checked before the properties, so an unknown class is not reported as a bad
        // query.
        if (!ClassExists(className, all))
            return WBEM_E_INVALID_CLASS;
        if (where && !KnownProperties(*where, all, className))
            return WBEM_E_INVALID_QUERY;
        std::vector<WmiInstance> chosen;
        // Matches looks at the instance before it is moved out of `all`, which is not used after
        // the loop.
        for (WmiInstance& instance : all)
            if (EqualNoCase(instance.className, className) && (!where || Matches(*where, instance)))
                chosen.push_back(std::move(instance));
        *enumerator = new Enumerator(std::move(chosen), std::move(selected));
        return WBEM_S_NO_ERROR;
    }

    // Like a SELECT * without a condition: the same class check, and an empty selection that
    // leaves every property readable.
    HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR className, LONG, IWbemContext*,
                                                 IEnumWbemClassObject** enumerator) override
    {
        if (enumerator == nullptr)
            return WBEM_E_INVALID_PARAMETER;
        *enumerator = nullptr;
        if (const HRESULT failure = ArmedFailure("CreateInstanceEnum"); failure != S_OK)
            return failure;
        std::vector<WmiInstance> all;
        try {
            all = winsim::ReadWmiInstances();
        } catch (const std::exception&) {
            return WBEM_E_FAILED;
        }
        const std::wstring name = FromBstr(className);
        if (!ClassExists(name, all))
            return WBEM_E_INVALID_CLASS;
        std::vector<WmiInstance> chosen;
        for (WmiInstance& instance : all)
            if (EqualNoCase(instance.className, name))
                chosen.push_back(std::move(instance));
        *enumerator = new Enumerator(std::move(chosen), {});
        return WBEM_S_NO_ERROR;
    }
};

class Locator final : public ComObject<IWbemLocator> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        // Answers for its own interface and leaves IUnknown, null pointers and unknown interfaces
        // to the base.
        if (object != nullptr && IsEqualGUID(iid, IID_IWbemLocator)) {
            AddRef();
            *object = static_cast<IWbemLocator*>(this);
            return S_OK;
        }
        return ComObject<IWbemLocator>::QueryInterface(iid, object);
    }

    HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR networkResource, const BSTR user, const BSTR password,
                                            const BSTR, LONG, const BSTR, IWbemContext*,
                                            IWbemServices** services) override
    {
        if (services == nullptr)
            return WBEM_E_INVALID_PARAMETER;
        *services = nullptr;
        if (const HRESULT failure = ArmedFailure("ConnectServer"); failure != S_OK)
            return failure;
        std::wstring path = FromBstr(networkResource);
        // Splits off an optional server part. In \\.\root\cimv2 the search from index 2 finds the
        // backslash at 3, so the server is "." and the path root\cimv2.
        if (path.rfind(L"\\\\", 0) == 0) {
            const std::size_t end = path.find(L'\\', 2);
            if (end == std::wstring::npos)
                return WBEM_E_INVALID_NAMESPACE;
            const std::wstring server = path.substr(2, end - 2);
            // Only this machine can be reached, named by a dot or by its computer name in any
            // case.
            if (server != L"." && !EqualNoCase(server, winsim::ReadMachineAccounts().computerName))
                return HRESULT_FROM_WIN32(1722);  // RPC_S_SERVER_UNAVAILABLE
            path = path.substr(end + 1);
        }
        // The only namespace offered; without a server part the whole argument has to equal it.
        if (!EqualNoCase(path, L"root\\cimv2"))
            return WBEM_E_INVALID_NAMESPACE;
        // A local connection takes no credentials. Null and empty strings both have length 0 and
        // pass.
        if (::SysStringLen(user) != 0 || ::SysStringLen(password) != 0)
            return WBEM_E_LOCAL_CREDENTIALS;
        *services = new Services();
        return WBEM_S_NO_ERROR;
    }
};

// The block of a BSTR: a 32-bit byte count before the characters.
constexpr std::size_t kBstrPrefix = sizeof(std::max_align_t);

}  // namespace

// --- fixture ---

void winsim::WriteWmiInstances(const std::vector<WmiInstance>& instances)
{
    std::string text;
    for (const WmiInstance& instance : instances) {
        // Writes one block per instance: the class name in brackets, then a line name=value for
        // each property. Values are marked s:, u: or b:, or are the bare word null, and
        // ReadWmiInstances must know the same marks.
        text += "[" + winsim::EscapeField(winsim::WideToUtf8(instance.className)) + "]\n";
        for (const auto& [name, value] : instance.properties) {
            text += winsim::EscapeField(winsim::WideToUtf8(name)) + "=";
            switch (value.kind) {
            case WmiValue::Kind::String:
                text += "s:" + winsim::EscapeField(winsim::WideToUtf8(value.text));
                break;
            case WmiValue::Kind::Null:
                text += "null";
                break;
            case WmiValue::Kind::Uint32:
                text += "u:" + std::to_string(value.number);
                break;
            case WmiValue::Kind::Boolean:
                text += value.number != 0 ? "b:1" : "b:0";
                break;
            }
            text += "\n";
        }
    }
    const std::string path = MachinePath(kWmiFile);
    // The text goes to a temporary file beside the target, which then replaces it by rename, so a
    // reader sees the old facts or the new ones but no half-written file. The process id keeps two
    // writing processes apart.
    const std::string temp = path + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::trunc | std::ios::binary);
        out << text;
        // Flushing here brings a write error to light before the old file is replaced; the end of
        // the block closes the stream ahead of the rename.
        if (!out.flush())
            throw std::runtime_error("cannot write " + temp);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot write " + path);
}

std::vector<winsim::WmiInstance> winsim::ReadWmiInstances()
{
    std::vector<WmiInstance> instances;
    // A file that cannot be opened gives no lines and so an empty list, not an error.
    std::ifstream in(MachinePath(kWmiFile), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        // Starts a new instance; the property lines that follow belong to it until the next such
        // line.
        if (line.front() == '[' && line.back() == ']') {
            instances.push_back({winsim::Utf8ToWide(winsim::UnescapeField(line.substr(1, line.size() - 2))), {}});
            continue;
        }
        const std::size_t equals = line.find('=');
        // A property before the first class line, or a line without an equals sign, means damage.
        if (instances.empty() || equals == std::string::npos)
            throw std::runtime_error("damaged WMI facts: " + line);
        const std::wstring name = winsim::Utf8ToWide(winsim::UnescapeField(line.substr(0, equals)));
        const std::string value = line.substr(equals + 1);
        WmiValue parsed;
        if (value == "null") {
            parsed = WmiValue::Null();
        } else if (value.rfind("s:", 0) == 0) {
            parsed = WmiValue::String(winsim::Utf8ToWide(winsim::UnescapeField(value.substr(2))));
        } else if (value == "b:0" || value == "b:1") {
            parsed = WmiValue::Boolean(value == "b:1");
        } else if (value.rfind("u:", 0) == 0) {
            char* end = nullptr;
            const unsigned long long number = std::strtoull(value.c_str() + 2, &end, 10);
            // Refuses "u:" without digits, trailing characters and values beyond 32 bits. On
            // overflow strtoull returns its largest value, which the last test catches as well.
            if (value.size() == 2 || *end != '\0' || number > 0xFFFFFFFFull)
                throw std::runtime_error("damaged WMI facts: " + line);
            parsed = WmiValue::Uint32(static_cast<DWORD>(number));
        } else {
            throw std::runtime_error("damaged WMI facts: " + line);
        }
        instances.back().properties.emplace_back(name, parsed);
    }
    return instances;
}

void winsim::FailNextComCall(const std::string& method, HRESULT result)
{
    ComControls& controls = Controls();
    std::lock_guard lock(controls.lock);
    // Arming the same method again replaces the failure still waiting. A result of S_OK has no
    // effect, since callers take it as nothing armed.
    controls.failures[method] = result;
}

void winsim::ResetComControls()
{
    ComControls& controls = Controls();
    std::lock_guard lock(controls.lock);
    // Drops armed failures that were not used; the initialisation counts of the threads and the
    // live object count stay as they are.
    controls.failures.clear();
    controls.securitySet = false;
}

bool winsim::ComInitializedOnThread()
{
    // Speaks for the calling thread only.
    return t_com.count > 0;
}

void winsim::AdjustLiveComObjects(long delta)
{
    // A negative delta takes objects off the count again.
    g_liveObjects += delta;
}

long winsim::LiveComObjects()
{
    return g_liveObjects.load();
}

// --- BSTR and VARIANT ---

BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length)
{
    // The length counts characters and the stored prefix counts bytes: 3 characters store 3 *
    // sizeof(OLECHAR). The block also has room for a terminator that the prefix leaves out.
    const std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
    auto* block = static_cast<unsigned char*>(std::malloc(kBstrPrefix + bytes + sizeof(OLECHAR)));
    if (block == nullptr)
        return nullptr;
    const auto stored = static_cast<uint32_t>(bytes);
    // The count lies at the start of the block, kBstrPrefix bytes before the characters.
    // SysStringLen and SysFreeString step back by the same distance, so the three must change
    // together.
    std::memcpy(block, &stored, sizeof(stored));
    auto* chars = reinterpret_cast<OLECHAR*>(block + kBstrPrefix);
    if (text != nullptr)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    // The terminator lets the result be used as an ordinary wide string too, though text with
    // embedded zeros then looks shorter.
    chars[length] = L'\0';
    return chars;
}

BSTR WINAPI SysAllocString(const OLECHAR* text)
{
    if (text == nullptr)
        return nullptr;
    return ::SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

void WINAPI SysFreeString(BSTR text)
{
    // Steps back to the address malloc returned, so the pointer must come from SysAllocStringLen
    // or SysAllocString.
    if (text != nullptr)
        std::free(reinterpret_cast<unsigned char*>(text) - kBstrPrefix);
}

UINT WINAPI SysStringLen(BSTR text)
{
    if (text == nullptr)
        return 0;
    uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - kBstrPrefix, sizeof(bytes));
    return bytes / sizeof(OLECHAR);
}

void WINAPI VariantInit(VARIANT* value)
{
    if (value != nullptr) {
        // Overwrites without freeing; a variant that still owns something needs VariantClear
        // instead.
        std::memset(static_cast<void*>(value), 0, sizeof(*value));
        value->vt = VT_EMPTY;
    }
}

HRESULT WINAPI VariantClear(VARIANT* value)
{
    if (value == nullptr)
        return E_INVALIDARG;
    // The array flag is combined with the element type, so it is tested first: an array of strings
    // has vt VT_ARRAY | VT_BSTR, which does not equal VT_BSTR.
    if ((value->vt & VT_ARRAY) != 0) {
        if (value->parray != nullptr)
            ::SafeArrayDestroy(value->parray);
    } else if (value->vt == VT_BSTR) {
        ::SysFreeString(value->bstrVal);
    } else if ((value->vt == VT_DISPATCH || value->vt == VT_UNKNOWN) && value->pdispVal != nullptr) {
        // The interface pointers share storage in the union, and Release belongs to IUnknown, so
        // this serves VT_UNKNOWN as well.
        value->pdispVal->Release();
    }
    ::VariantInit(value);
    return S_OK;
}

// --- COM ---

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD model)
{
    // The value must be exactly one of the two models; extra flags combined with it are refused.
    if (model != COINIT_MULTITHREADED && model != COINIT_APARTMENTTHREADED)
        return E_INVALIDARG;
    if (t_com.count > 0) {
        // The refused call is not counted, so it must not be paired with a CoUninitialize.
        if (t_com.model != model)
            return RPC_E_CHANGED_MODE;
        ++t_com.count;
        // S_FALSE still counts as success and needs its own CoUninitialize.
        return S_FALSE;
    }
    t_com.count = 1;
    t_com.model = model;
    return S_OK;
}

HRESULT WINAPI CoInitialize(LPVOID reserved)
{
    return ::CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void WINAPI CoUninitialize()
{
    // A surplus call is ignored, so the count does not drop below zero.
    if (t_com.count > 0)
        --t_com.count;
}

HRESULT WINAPI CoInitializeSecurity(PSECURITY_DESCRIPTOR_COM, LONG, void*, void*, DWORD, DWORD, void*, DWORD, void*)
{
    if (t_com.count == 0)
        return CO_E_NOTINITIALIZED;
    if (const HRESULT failure = ArmedFailure("CoInitializeSecurity"); failure != S_OK)
        return failure;
    ComControls& controls = Controls();
    // Taken only after ArmedFailure has returned, because that function locks the same
    // non-recursive mutex.
    std::lock_guard lock(controls.lock);
    if (controls.securitySet)
        return RPC_E_TOO_LATE;
    controls.securitySet = true;
    return S_OK;
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD, REFIID iid, LPVOID* object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    // Checked before the armed failure, so a call on an uninitialised thread does not use it up.
    if (t_com.count == 0)
        return CO_E_NOTINITIALIZED;
    if (const HRESULT failure = ArmedFailure("CoCreateInstance"); failure != S_OK)
        return failure;
    if (outer != nullptr)
        return 0x80040110L;  // CLASS_E_NOAGGREGATION
    // The ADSI classes are asked first: true means the request was handled, with the outcome in
    // `adsi`. What is neither theirs nor the WMI locator goes to the shell classes.
    if (HRESULT adsi = S_OK; winsim::adsi::CreateClassInstance(clsid, iid, object, adsi))
        return adsi;
    if (!IsEqualGUID(clsid, CLSID_WbemLocator))
        return winsim::CreateShellClassInstance(clsid, iid, object);
    auto* locator = new Locator();
    const HRESULT result = locator->QueryInterface(iid, object);
    // Drops the creation reference. After a successful query the caller's reference remains (1 + 1
    // - 1 = 1); after a failed one this deletes the locator.
    locator->Release();
    return result;
}

HRESULT WINAPI CoSetProxyBlanket(IUnknown* proxy, DWORD, DWORD, OLECHAR*, DWORD, DWORD, RPC_AUTH_IDENTITY_HANDLE,
                                 DWORD)
{
    // The security settings are ignored and the proxy is left as it is; a null proxy or an armed
    // failure is all that can make the call fail.
    if (proxy == nullptr)
        return E_INVALIDARG;
    if (const HRESULT failure = ArmedFailure("CoSetProxyBlanket"); failure != S_OK)
        return failure;
    return S_OK;
}
