/*
 * Answers which Windows Installer products are present on a computer and what each one holds,
 * through an API object shared by the machine, its iterators and its products. MachineImpl
 * enumerates lazily: an iterator step asks for further product codes until one is installed here,
 * and a filtering wrapper narrows the result. CachedMachine stands in front of another machine,
 * drains its unfiltered lists into vectors and serves later calls from them. Products read most
 * properties on first use and keep them, so users of one cached list also share what was read.
 * EmptyMachine answers for a computer with no products.
 */
#include "domain/machine.h"

#include <utility>

#include "domain_error.h"

namespace System = EnterpriseInstaller::System;

namespace {

// The Windows Installer's product state "installed for this user or the machine".
constexpr INSTALLSTATE kProductInstalled = INSTALLSTATE_DEFAULT;

using FilteredProducts = InstSupp::FilteredIterator<System::ProductPtr>;
using VectorProducts = InstSupp::StlIterator<System::ProductPtr>;

// The wrapper holds its source by shared pointer, so the result can outlive the call that made it.
// A null filter is passed on as it is; CachedMachine uses that to fetch complete lists.
System::ProductIteratorPtr Filtered(std::shared_ptr<System::ProductIterator> inner, const System::ProductFilterPtr& filter)
{
    return std::make_unique<FilteredProducts>(std::move(inner), filter);
}

// Hands over iterators into the caller's vector, not a copy of it, so the vector has to outlive
// the result and stay unchanged while it is in use.
System::ProductIteratorPtr OverVector(const std::vector<System::ProductPtr>& products,
                                      const System::ProductFilterPtr& filter)
{
    return Filtered(std::make_shared<VectorProducts>(products.begin(), products.end()), filter);
}

// Every product of the iterator, in its order; a failure leaves nothing half done
// with the caller, who gets the error instead of a shorter list.
std::vector<System::ProductPtr> Drain(System::ProductIterator& products)
{
    std::vector<System::ProductPtr> all;
    // A fresh iterator already stands on its first product, so Value comes before Next.
    for (; products.IsValid(); products.Next())
        all.push_back(products.Value());
    return all;
}

}  // namespace

// --- ProductImpl ---

System::ProductImpl::ProductImpl(std::wstring productCode, std::shared_ptr<MsiApi::WinApi> api)
    : api_(std::move(api)), productCode_(std::move(productCode))
{
}

std::wstring System::ProductImpl::GetProductCode() const
{
    return productCode_;
}

// An empty cache stands for "not read yet". A property whose value is itself empty is therefore
// asked for again on each call, and a read that throws leaves the cache empty for another try.
std::wstring System::ProductImpl::ReadOnce(std::wstring& cache, const wchar_t* property)
{
    if (cache.empty())
        cache = api_->GetProductInfo(productCode_, property);
    return cache;
}

std::wstring System::ProductImpl::GetName()
{
    return ReadOnce(name_, L"InstalledProductName");
}

std::wstring System::ProductImpl::GetLocalPackage()
{
    return ReadOnce(localPackage_, L"LocalPackage");
}

uint32_t System::ProductImpl::GetFlags()
{
    return 1;
}

std::wstring System::ProductImpl::GetLanguage()
{
    return ReadOnce(language_, L"Language");
}

Common::Version System::ProductImpl::GetVersion()
{
    // A default version marks "not read yet", so a product whose version compares equal to it is
    // read on each call.
    if (version_.Compare(Common::Version()) == 0)
        version_ = Common::Version(api_->GetProductInfo(productCode_, L"VersionString"));
    return version_;
}

const MsiApi::FeatureStates& System::ProductImpl::FeatureStates()
{
    if (!featureStates_)
        featureStates_ = api_->GetFeatureStates(productCode_);
    // A null answer becomes an empty map: the reference returned stays valid, and the next call
    // does not ask again.
    if (!featureStates_)
        featureStates_ = std::make_unique<MsiApi::FeatureStates>();
    return *featureStates_;
}

// Any recorded state counts, also that of a feature left out by the installation.
bool System::ProductImpl::HasFeature(const std::wstring& feature)
{
    return FeatureStates().count(feature) != 0;
}

// Stricter than HasFeature: a feature in state INSTALLSTATE_SOURCE is present but gives false
// here, as does an unknown name.
bool System::ProductImpl::IsFeatureInstalled(const std::wstring& feature)
{
    const auto& states = FeatureStates();
    const auto found = states.find(feature);
    return found != states.end() && found->second == INSTALLSTATE_LOCAL;
}

// --- product iterators ---

System::BaseProductIterator::BaseProductIterator(std::shared_ptr<MsiApi::WinApi> api) : api_(std::move(api)) {}

// Moves to the next code installed here. The index counts codes asked for, not products given: if
// code 0 is advertised, the same call goes on to code 1. Once the enumeration has ended or failed,
// a further call does nothing.
void System::BaseProductIterator::Next()
{
    while (valid_) {
        std::wstring code;
        const uint32_t index = index_++;
        try {
            valid_ = Enumerate(index, code);
        } catch (...) {
            // A failed step ends this iterator, and the caller learns of it:
            // a list cut short must never pass for the whole list.
            valid_ = false;
            throw;
        }
        if (!valid_)
            return;
        // Advertised products and products of another user are not installed here.
        if (api_->GetProductState(code) != kProductInstalled)
            continue;
        // A new object for each step, so a pointer taken from Value earlier stays good after Next.
        current_ = std::make_shared<ProductImpl>(code, api_);
        return;
    }
}

// Makes no check of its own: after the end it still gives the last product found, or null if there
// was none. Ask IsValid first.
System::ProductPtr System::BaseProductIterator::Value() const
{
    return current_;
}

bool System::BaseProductIterator::IsValid() const
{
    return valid_;
}

System::InstalledProductIterator::InstalledProductIterator(std::shared_ptr<MsiApi::WinApi> api)
    : BaseProductIterator(std::move(api))
{
    // The first step is made here and not in the base constructor, where the call to Enumerate
    // could not reach this class. An enumeration error can thus come out of the constructor.
    Next();
}

bool System::InstalledProductIterator::Enumerate(uint32_t index, std::wstring& productCode)
{
    return api_->EnumProducts(index, productCode);
}

System::RelatedProductIterator::RelatedProductIterator(std::shared_ptr<MsiApi::WinApi> api, std::wstring upgradeCode)
    : BaseProductIterator(std::move(api)), upgradeCode_(std::move(upgradeCode))
{
    Next();
}

bool System::RelatedProductIterator::Enumerate(uint32_t index, std::wstring& productCode)
{
    return api_->EnumRelatedProducts(upgradeCode_, index, productCode);
}

// --- MachineImpl ---

System::MachineImpl::MachineImpl(std::shared_ptr<MsiApi::WinApi> api) : api_(std::move(api)) {}

// Does not look whether the product exists; the API is first asked when a property is read.
std::unique_ptr<System::Product> System::MachineImpl::GetProduct(const std::wstring& productCode)
{
    return std::make_unique<ProductImpl>(productCode, api_);
}

bool System::MachineImpl::IsInstalled(const std::wstring& productCode)
{
    return api_->GetProductState(productCode) == kProductInstalled;
}

System::ProductIteratorPtr System::MachineImpl::GetRelatedProducts(const std::wstring& upgradeCode,
                                                                   const ProductFilterPtr& filter)
{
    return Filtered(std::make_shared<RelatedProductIterator>(api_, upgradeCode), filter);
}

System::ProductIteratorPtr System::MachineImpl::GetInstalledProducts(const ProductFilterPtr& filter)
{
    return Filtered(std::make_shared<InstalledProductIterator>(api_), filter);
}

// --- CachedMachine ---

System::CachedMachine::CachedMachine(MachinePtr inner) : inner_(std::move(inner))
{
    // Refused here so that the other methods can use the inner machine without a check.
    if (!inner_)
        throw Detail::InternalError(COMMON_LOCATION);
}

std::unique_ptr<System::Product> System::CachedMachine::GetProduct(const std::wstring& productCode)
{
    return inner_->GetProduct(productCode);
}

// Not cached, so after a change on the computer the answer can differ from the cached lists.
bool System::CachedMachine::IsInstalled(const std::wstring& productCode)
{
    return inner_->IsInstalled(productCode);
}

// For codes without an entry; an existing one is an internal error. The list is stored unfiltered
// so that one entry serves every filter.
const std::vector<System::ProductPtr>& System::CachedMachine::CacheProduct(const std::wstring& upgradeCode)
{
    // Enumerated before the entry exists, so that a failure caches nothing.
    auto products = Drain(*inner_->GetRelatedProducts(upgradeCode, nullptr));
    const auto [entry, inserted] = relatedByUpgradeCode_.emplace(upgradeCode, std::move(products));
    if (!inserted)
        throw Detail::InternalError(COMMON_LOCATION);
    return entry->second;
}

// An entry with an empty list counts as found, so an upgrade code without products is not
// enumerated again.
System::ProductIteratorPtr System::CachedMachine::GetRelatedProducts(const std::wstring& upgradeCode,
                                                                     const ProductFilterPtr& filter)
{
    const auto found = relatedByUpgradeCode_.find(upgradeCode);
    const auto& products = found != relatedByUpgradeCode_.end() ? found->second : CacheProduct(upgradeCode);
    return OverVector(products, filter);
}

System::ProductIteratorPtr System::CachedMachine::GetInstalledProducts(const ProductFilterPtr& filter)
{
    // A machine without products is asked again each time, as an empty list
    // cannot tell "none" from "not fetched".
    if (installed_.empty())
        installed_ = Drain(*inner_->GetInstalledProducts(nullptr));
    return OverVector(installed_, filter);
}

// --- EmptyMachine ---

std::unique_ptr<System::Product> System::EmptyMachine::GetProduct(const std::wstring&)
{
    // Unlike MachineImpl, which gives an object for any code, so callers that may meet this
    // machine have to expect null.
    return nullptr;
}

bool System::EmptyMachine::IsInstalled(const std::wstring&)
{
    return false;
}

System::ProductIteratorPtr System::EmptyMachine::GetRelatedProducts(const std::wstring&, const ProductFilterPtr&)
{
    return std::make_unique<InstSupp::NullIterator<ProductPtr>>();
}

System::ProductIteratorPtr System::EmptyMachine::GetInstalledProducts(const ProductFilterPtr&)
{
    return std::make_unique<InstSupp::NullIterator<ProductPtr>>();
}

// --- filters ---

System::FeatureProductFilter::FeatureProductFilter(std::wstring feature) : feature_(std::move(feature)) {}

bool System::FeatureProductFilter::Accept(const ProductPtr& product) const
{
    return product->HasFeature(feature_);
}

System::UpgradedProductFilter::UpgradedProductFilter(Msi::MajorUpgrade row) : row_(std::move(row)) {}

// Compares versions only. The upgrade code of the row is not looked at, so the products should
// already come from a list for that code.
bool System::UpgradedProductFilter::Accept(const ProductPtr& product) const
{
    return row_.MatchesVersion(product->GetVersion());
}

System::ProductVersionFilter::ProductVersionFilter(Common::Version min, Common::Version max)
    : min_(std::move(min)), max_(std::move(max))
{
}

// Both ends belong to the range: 1.0.0 to 2.0.0 accepts 1.0.0 and 2.0.0 but not 2.0.1. A minimum
// above the maximum accepts nothing.
bool System::ProductVersionFilter::Accept(const ProductPtr& product) const
{
    const Common::Version version = product->GetVersion();
    return min_.Compare(version) <= 0 && version.Compare(max_) <= 0;
}

System::MachinePtr System::CreateMachine()
{
    return std::make_shared<MachineImpl>(MsiApi::CreateWinApi());
}
