// The machine's installed products: one state file in the machine root,
// read and replaced under a file lock, answered through the product, feature
// and component queries of msi.dll.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include <msiquery.h>

#include "msi/msi_handles.h"
#include "win32/file_paths.h"
#include "win32/text.h"
#include "winsim/machine.h"
#include "winsim/msi_control.h"
#include "win32/text_case.h"

namespace {

using winsim::InstalledComponent;
using winsim::InstalledFeature;
using winsim::InstalledProduct;

constexpr const char* kFolder = "msi";
constexpr const char* kStateFile = "msi/products.txt";
constexpr const char* kLockFile = "msi/products.lock";

std::wstring Upper(std::wstring text)
{
    return winsim::Upper(text);
}

// Product, upgrade and component codes are compared this way, so the case of their hex digits does
// not matter. Feature names are compared exactly instead.
bool SameCode(const std::wstring& a, const std::wstring& b)
{
    return Upper(a) == Upper(b);
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
bool IsGuid(LPCWSTR text)
{
    if (text == nullptr)
        return false;
    const std::wstring value(text);
    if (value.size() != MAX_GUID_CHARS || value.front() != L'{' || value.back() != L'}')
        return false;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        // The braces stand at 0 and 37. Groups of 8, 4, 4 and 4 digits after the opening brace put
        // the dashes at 9, 14, 19 and 24, and all other places must hold a hex digit of either
        // case.
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? value[i] != L'-' : !std::iswxdigit(static_cast<wint_t>(value[i])))
            return false;
    }
    return true;
}

// Unescaping comes after SplitFields has cut the line, so an escaped character cannot be taken for
// a field boundary.
std::wstring Text(const std::string& field)
{
    return winsim::Utf8ToWide(winsim::UnescapeField(field));
}

// std::stoi throws on text that does not start with a number, so a damaged state makes the whole
// read fail as other damage does.
INSTALLSTATE State(const std::string& field)
{
    return static_cast<INSTALLSTATE>(std::stoi(field));
}

std::wstring Num(int value)
{
    return std::to_wstring(value);
}

// Writes one line per record, each starting with its kind, and repeats the product code on the
// lines for properties, features and components. The product's own line has to come first, because
// Parse attaches the others only to a product it has already read.
std::string Serialise(const std::vector<InstalledProduct>& products)
{
    std::string text;
    for (const auto& p : products) {
        text += winsim::FieldLine({L"product", p.productCode, p.upgradeCode, p.version, p.language, p.name, p.localPackage,
                      Num(p.state)});
        for (const auto& [name, value] : p.properties)
            text += winsim::FieldLine({L"property", p.productCode, name, value});
        for (const auto& f : p.features)
            text += winsim::FieldLine({L"feature", p.productCode, f.name, f.parent, Num(f.state)});
        for (const auto& c : p.components)
            text += winsim::FieldLine({L"component", p.productCode, c.componentId, Num(c.state), c.path});
    }
    return text;
}

std::vector<InstalledProduct> Parse(std::istream& in)
{
    std::vector<InstalledProduct> products;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        const auto f = winsim::SplitFields(line);
        InstalledProduct* owner = nullptr;
        // Looks for the product that a detail line belongs to. The pointer is found afresh for
        // each line, since push_back may move the products in memory.
        if (f.size() > 1 && f[0] != "product") {
            for (auto& p : products)
                if (SameCode(p.productCode, Text(f[1])))
                    owner = &p;
        }
        if (f[0] == "product" && f.size() == 8) {
            InstalledProduct p;
            p.productCode = Text(f[1]);
            p.upgradeCode = Text(f[2]);
            p.version = Text(f[3]);
            p.language = Text(f[4]);
            p.name = Text(f[5]);
            p.localPackage = Text(f[6]);
            p.state = State(f[7]);
            products.push_back(std::move(p));
        } else if (f[0] == "property" && f.size() == 4 && owner != nullptr) {
            owner->properties.emplace_back(Text(f[2]), Text(f[3]));
        } else if (f[0] == "feature" && f.size() == 5 && owner != nullptr) {
            owner->features.push_back({Text(f[2]), Text(f[3]), State(f[4])});
        } else if (f[0] == "component" && f.size() == 5 && owner != nullptr) {
            owner->components.push_back({Text(f[2]), State(f[3]), Text(f[4])});
        } else {
            // An unknown kind, a wrong number of fields or a detail line without its product
            // rejects the whole store instead of dropping the line. The functions here that change
            // the store parse it before they commit, so they do not replace a file they could not
            // read in full.
            throw std::runtime_error("damaged product store line: " + line);
        }
    }
    return products;
}

// One read (and optionally one replacement) of the store under its lock.
class Transaction {
public:
    // Takes the lock and reads the store while holding it, so that what Products returns stays
    // current until the object goes. The lock is exclusive for readers too. It belongs to the
    // opened descriptor, so a second Transaction made while one is alive, even in the same thread,
    // would wait for the first without end.
    Transaction()
    {
        // open creates the lock file but not the folder it lies in.
        std::filesystem::create_directories(winsim::MachinePath(kFolder));
        // The lock lies on a file of its own, so replacing the state file does not touch it.
        // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and holding
        // the lock on.
        fd_ = ::open(winsim::MachinePath(kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
            if (fd_ >= 0)
                ::close(fd_);
            throw std::runtime_error("cannot lock the installed products of the machine");
        }
        // A destructor does not run when its constructor throws, so a failed read has to close the
        // descriptor here or the lock would stay held.
        try {
            // A state file that cannot be opened, as before the first product is recorded, leaves
            // the list empty.
            std::ifstream in(winsim::MachinePath(kStateFile), std::ios::binary);
            if (in)
                products_ = Parse(in);
        } catch (...) {
            ::close(fd_);
            throw;
        }
    }
    // Closing the descriptor releases the lock. Changes made through Products without a Commit are
    // simply forgotten.
    ~Transaction() { ::close(fd_); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    std::vector<InstalledProduct>& Products() { return products_; }

    // Writes the changed list back while the lock is still held, so no other Transaction can come
    // between the read and the write. Sorting by the code in capitals makes the file's order
    // independent of the order in which products were added.
    void Commit()
    {
        std::sort(products_.begin(), products_.end(),
                  [](const auto& a, const auto& b) { return Upper(a.productCode) < Upper(b.productCode); });
        if (!winsim::ReplaceMachineFile(kStateFile, Serialise(products_)))
            throw std::runtime_error("cannot write the installed products of the machine");
    }

private:
    int fd_ = -1;
    std::vector<InstalledProduct> products_;
};

// Gives a snapshot: the products are moved out before the lock is released, and later changes to
// the store do not show in them.
std::vector<InstalledProduct> ReadProducts()
{
    Transaction transaction;
    return std::move(transaction.Products());
}

// The result points into the given vector, so the caller has to keep that vector alive and
// unchanged while using it. Null means that no product has the code.
const InstalledProduct* Find(const std::vector<InstalledProduct>& products, const std::wstring& code)
{
    for (const auto& p : products)
        if (SameCode(p.productCode, code))
            return &p;
    return nullptr;
}

// Products that the machine lists (another user's per-user products are not).
std::vector<const InstalledProduct*> Visible(const std::vector<InstalledProduct>& products)
{
    // These are pointers into products as well, valid only as long as the caller's vector is.
    std::vector<const InstalledProduct*> visible;
    for (const auto& p : products)
        if (p.state != INSTALLSTATE_ABSENT)
            visible.push_back(&p);
    return visible;
}

// No buffer size is passed, so the buffer must have room for MAX_GUID_CHARS characters and the
// terminator, 39 in all. A longer code is cut.
void CopyCode(const std::wstring& code, LPWSTR buffer)
{
    const std::wstring text = code.substr(0, MAX_GUID_CHARS);
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
}

// Known attributes of MsiGetProductInfoW; one that the product does not carry
// reads as empty text.
const std::set<std::wstring> kKnownAttributes = {
    L"HelpLink", L"HelpTelephone", L"InstallDate", L"InstalledLanguage", L"InstalledProductName",
    L"InstallLocation", L"InstallSource", L"LocalPackage", L"Publisher", L"URLInfoAbout", L"URLUpdateInfo",
    L"VersionMinor", L"VersionMajor", L"VersionString", L"ProductID", L"RegCompany", L"RegOwner",
    L"InstanceType", L"Transforms", L"Language", L"ProductName", L"AssignmentType", L"PackageCode", L"Version",
    L"ProductIcon", L"PackageName", L"AuthorizedLUAApp"};

void VersionParts(const std::wstring& version, unsigned parts[3])
{
    parts[0] = parts[1] = parts[2] = 0;
    size_t position = 0;
    for (int i = 0; i < 3 && position < version.size(); ++i) {
        size_t used = 0;
        try {
            parts[i] = static_cast<unsigned>(std::stoul(version.substr(position), &used));
        } catch (...) {
            return;
        }
        position += used;
        if (position >= version.size() || version[position] != L'.')
            return;
        ++position;
    }
}

// Looks in the recorded properties first, then in the product's own fields, and last among the
// known names. False is left for a name found in none of them, which GetProductInfo reports as
// ERROR_UNKNOWN_PROPERTY.
bool ProductAttribute(const InstalledProduct& product, const std::wstring& attribute, std::wstring& value)
{
    // A recorded property hides the field of the same name: a recorded "ProductName" would be
    // returned instead of product.name. Names must match in case.
    for (const auto& [name, text] : product.properties) {
        if (name == attribute) {
            value = text;
            return true;
        }
    }
    // "Version" packs the parts into one number, with 8 bits for the first, 8 for the second and
    // 16 for the third. "4.12.305" gives 4 * 16777216 + 12 * 65536 + 305 = 67895601.
    unsigned parts[3];
    VersionParts(product.version, parts);
    if (attribute == L"ProductName" || attribute == L"InstalledProductName")
        value = product.name;
    else if (attribute == L"VersionString")
        value = product.version;
    else if (attribute == L"Language" || attribute == L"InstalledLanguage")
        value = product.language;
    else if (attribute == L"LocalPackage")
        value = product.localPackage;
    else if (attribute == L"Version")
        value = std::to_wstring((parts[0] & 0xFF) << 24 | (parts[1] & 0xFF) << 16 | (parts[2] & 0xFFFF));
    else if (attribute == L"VersionMajor")
        value = std::to_wstring(parts[0]);
    else if (attribute == L"VersionMinor")
        value = std::to_wstring(parts[1]);
    else if (kKnownAttributes.count(attribute) != 0)
        value.clear();
    else
        return false;
    return true;
}

}  // namespace

// Replaces the whole entry with the same code, so features, components and properties of the
// earlier one are not merged in. The code is checked before the lock is taken, and a bad one
// leaves the store untouched.
void winsim::PutInstalledProduct(const InstalledProduct& product)
{
    if (!IsGuid(product.productCode.c_str()))
        throw std::invalid_argument("a product code must be a GUID in braces");
    Transaction transaction;
    auto& products = transaction.Products();
    products.erase(std::remove_if(products.begin(), products.end(),
                                  [&](const auto& p) { return SameCode(p.productCode, product.productCode); }),
                   products.end());
    products.push_back(product);
    transaction.Commit();
}

bool winsim::RemoveInstalledProduct(const std::wstring& productCode)
{
    Transaction transaction;
    auto& products = transaction.Products();
    const auto before = products.size();
    products.erase(std::remove_if(products.begin(), products.end(),
                                  [&](const auto& p) { return SameCode(p.productCode, productCode); }),
                   products.end());
    // Without a match the function returns before Commit, so the state file is not rewritten.
    if (products.size() == before)
        return false;
    transaction.Commit();
    return true;
}

// Returns the entry whatever its state is, so a product recorded as absent is found here although
// the product listing leaves it out.
std::optional<InstalledProduct> winsim::GetInstalledProduct(const std::wstring& productCode)
{
    const auto products = ReadProducts();
    const InstalledProduct* found = Find(products, productCode);
    if (found == nullptr)
        return std::nullopt;
    // The product is copied, because found points into a vector that ends with this function.
    return *found;
}

std::vector<InstalledProduct> winsim::InstalledProducts()
{
    auto products = ReadProducts();
    // The same order as in Commit, applied again so that an index means the same product even if
    // the file was not written in sorted order.
    std::sort(products.begin(), products.end(),
              [](const auto& a, const auto& b) { return Upper(a.productCode) < Upper(b.productCode); });
    return products;
}

// Leaves an empty state file behind, which reads back as no products.
void winsim::ClearInstalledProducts()
{
    Transaction transaction;
    transaction.Products().clear();
    transaction.Commit();
}

namespace {

// Each call reads the store anew and keeps no place in it between calls. A caller counts index up
// from 0 until ERROR_NO_MORE_ITEMS, and the numbering holds only while the store does not change.
UINT EnumProducts(DWORD index, LPWSTR productBuf)
{
    if (productBuf == nullptr)
        return ERROR_INVALID_PARAMETER;
    const auto products = winsim::InstalledProducts();
    const auto visible = Visible(products);
    if (index >= visible.size())
        return ERROR_NO_MORE_ITEMS;
    CopyCode(visible[index]->productCode, productBuf);
    return ERROR_SUCCESS;
}

UINT EnumRelatedProducts(LPCWSTR upgradeCode, DWORD reserved, DWORD index, LPWSTR productBuf)
{
    if (!IsGuid(upgradeCode) || reserved != 0 || productBuf == nullptr)
        return ERROR_INVALID_PARAMETER;
    const auto products = winsim::InstalledProducts();
    std::vector<const InstalledProduct*> related;
    // The index counts only the matching products: index 0 is the first visible one with this
    // upgrade code, however many others come before it.
    for (const auto* p : Visible(products))
        if (SameCode(p->upgradeCode, upgradeCode))
            related.push_back(p);
    if (index >= related.size())
        return ERROR_NO_MORE_ITEMS;
    CopyCode(related[index]->productCode, productBuf);
    return ERROR_SUCCESS;
}

UINT EnumFeatures(LPCWSTR product, DWORD index, LPWSTR featureBuf, LPWSTR parentBuf)
{
    if (!IsGuid(product) || featureBuf == nullptr)
        return ERROR_INVALID_PARAMETER;
    const auto products = ReadProducts();
    const InstalledProduct* found = Find(products, product);
    if (found == nullptr)
        return ERROR_UNKNOWN_PRODUCT;
    // Features keep the order in which they were recorded, unlike products, which are sorted by
    // code.
    if (index >= found->features.size())
        return ERROR_NO_MORE_ITEMS;
    const InstalledFeature& feature = found->features[index];
    // The buffers come without a size here too, so each needs room for MAX_FEATURE_CHARS
    // characters and the terminator. Longer names are cut.
    const std::wstring name = feature.name.substr(0, MAX_FEATURE_CHARS);
    name.copy(featureBuf, name.size());
    featureBuf[name.size()] = L'\0';
    // The parent is optional, and a feature at the top gives empty text.
    if (parentBuf != nullptr) {
        const std::wstring parent = feature.parent.substr(0, MAX_FEATURE_CHARS);
        parent.copy(parentBuf, parent.size());
        parentBuf[parent.size()] = L'\0';
    }
    return ERROR_SUCCESS;
}

INSTALLSTATE QueryProductState(LPCWSTR product)
{
    if (!IsGuid(product))
        return INSTALLSTATE_INVALIDARG;
    const auto products = ReadProducts();
    const InstalledProduct* found = Find(products, product);
    // The recorded state is passed on as it is, INSTALLSTATE_ABSENT included. INSTALLSTATE_UNKNOWN
    // means that the store has no entry.
    return found != nullptr ? found->state : INSTALLSTATE_UNKNOWN;
}

INSTALLSTATE QueryFeatureState(LPCWSTR product, LPCWSTR feature)
{
    if (!IsGuid(product) || feature == nullptr)
        return INSTALLSTATE_INVALIDARG;
    const auto products = ReadProducts();
    const InstalledProduct* found = Find(products, product);
    if (found == nullptr)
        return INSTALLSTATE_UNKNOWN;
    // Feature names are compared with their case, so "Main" does not find "main".
    for (const auto& f : found->features)
        if (f.name == feature)
            return f.state;
    return INSTALLSTATE_UNKNOWN;
}

INSTALLSTATE GetComponentPath(LPCWSTR product, LPCWSTR component, LPWSTR pathBuf, LPDWORD size)
{
    // A buffer without a size is refused, while a size without a buffer is let through to CopyOut.
    if (!IsGuid(product) || !IsGuid(component) || (pathBuf != nullptr && size == nullptr))
        return INSTALLSTATE_INVALIDARG;
    const auto products = ReadProducts();
    const InstalledProduct* found = Find(products, product);
    if (found == nullptr)
        return INSTALLSTATE_UNKNOWN;
    for (const auto& c : found->components) {
        if (!SameCode(c.componentId, component))
            continue;
        // With neither buffer nor size the caller asks only for the state, and the path is not
        // copied.
        if (size == nullptr)
            return c.state;
        // A path that does not fit is reported in place of the state, so the caller learns the
        // state only from a call with enough room.
        if (winsim::msi::CopyOut(c.path, pathBuf, size) == ERROR_MORE_DATA)
            return INSTALLSTATE_MOREDATA;
        return c.state;
    }
    return INSTALLSTATE_UNKNOWN;
}

UINT GetProductInfo(LPCWSTR product, LPCWSTR attribute, LPWSTR valueBuf, LPDWORD size)
{
    if (!IsGuid(product) || attribute == nullptr || (valueBuf != nullptr && size == nullptr))
        return ERROR_INVALID_PARAMETER;
    const auto products = ReadProducts();
    const InstalledProduct* found = Find(products, product);
    // A product recorded as absent is treated as unknown, in keeping with Visible, which hides it
    // from the product listings.
    if (found == nullptr || found->state == INSTALLSTATE_ABSENT)
        return ERROR_UNKNOWN_PRODUCT;
    std::wstring value;
    if (!ProductAttribute(*found, attribute, value))
        return ERROR_UNKNOWN_PROPERTY;
    // CopyOut's result goes straight to the caller, including ERROR_MORE_DATA when the value does
    // not fit.
    return winsim::msi::CopyOut(value, valueBuf, size);
}

}  // namespace

// The exported functions are thin shells around the ones above. They turn any C++ exception, a
// failed lock included, into a result code, since callers of this interface expect codes and not
// exceptions.
UINT WINAPI MsiEnumProductsW(DWORD index, LPWSTR productBuf)
{
    // The store is a file: a damaged or unreadable one is a bad configuration.
    try {
        return EnumProducts(index, productBuf);
    } catch (...) {
        return ERROR_BAD_CONFIGURATION;
    }
}

UINT WINAPI MsiEnumRelatedProductsW(LPCWSTR upgradeCode, DWORD reserved, DWORD index, LPWSTR productBuf)
{
    // The store is a file: a damaged or unreadable one is a bad configuration.
    try {
        return EnumRelatedProducts(upgradeCode, reserved, index, productBuf);
    } catch (...) {
        return ERROR_BAD_CONFIGURATION;
    }
}

UINT WINAPI MsiEnumFeaturesW(LPCWSTR product, DWORD index, LPWSTR featureBuf, LPWSTR parentBuf)
{
    // The store is a file: a damaged or unreadable one is a bad configuration.
    try {
        return EnumFeatures(product, index, featureBuf, parentBuf);
    } catch (...) {
        return ERROR_BAD_CONFIGURATION;
    }
}

// Arguments are checked before the store is read, so a malformed code gives
// INSTALLSTATE_INVALIDARG even when the store is damaged.
INSTALLSTATE WINAPI MsiQueryProductStateW(LPCWSTR product)
{
    // The store is a file: a damaged or unreadable one is a bad configuration.
    try {
        return QueryProductState(product);
    } catch (...) {
        return INSTALLSTATE_BADCONFIG;
    }
}

INSTALLSTATE WINAPI MsiQueryFeatureStateW(LPCWSTR product, LPCWSTR feature)
{
    // The store is a file: a damaged or unreadable one is a bad configuration.
    try {
        return QueryFeatureState(product, feature);
    } catch (...) {
        return INSTALLSTATE_BADCONFIG;
    }
}

// Here a failure has to be an INSTALLSTATE value, because the return type has no room for the UINT
// error codes used by the enumerating functions.
INSTALLSTATE WINAPI MsiGetComponentPathW(LPCWSTR product, LPCWSTR component, LPWSTR pathBuf, LPDWORD size)
{
    // The store is a file: a damaged or unreadable one is a bad configuration.
    try {
        return GetComponentPath(product, component, pathBuf, size);
    } catch (...) {
        return INSTALLSTATE_BADCONFIG;
    }
}

// Uninstalling by product code in msiexec.cpp relies on this call: it asks for the local package
// and gets the cached path that RegisterProductFromPackage recorded.
UINT WINAPI MsiGetProductInfoW(LPCWSTR product, LPCWSTR attribute, LPWSTR valueBuf, LPDWORD size)
{
    // The store is a file: a damaged or unreadable one is a bad configuration.
    try {
        return GetProductInfo(product, attribute, valueBuf, size);
    } catch (...) {
        return ERROR_BAD_CONFIGURATION;
    }
}
