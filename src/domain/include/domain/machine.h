// The installer's read-only view of the Windows Installer products on the
// computer: whether a product code is installed, the installed products of an
// upgrade code, all installed products, and per product its name, cached
// package, language, version and feature states. Nothing here changes the
// machine.
//
// Product and upgrade codes are passed as the caller holds them (a GUID in
// braces); nothing normalises case or braces.
//
// Failures: a failed enumeration (anything but the end of the list) throws
// the wrapper's Common::Error ("Failed to enumerate products on index '{0}'."
// and its relative) out of the call that enumerates, so that no caller takes
// a partial list for the whole. Property and feature reads throw the
// wrapper's errors too; a filter that reads them can make GetRelatedProducts
// or Next of a filtered iterator throw.
//
// Threads: nothing locks; one caller at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/inst_supp.h"
#include "foundation/non_copyable.h"
#include "foundation/version.h"
#include "packages/msi_api.h"
#include "packages/package.h"

namespace EnterpriseInstaller::System {

class Product {
public:
    virtual ~Product() = default;
    virtual std::wstring GetProductCode() const = 0;
    // "InstalledProductName".
    virtual std::wstring GetName() = 0;
    // "LocalPackage": the path of the cached installation package.
    virtual std::wstring GetLocalPackage() = 0;
    virtual uint32_t GetFlags() = 0;
    // "Language": the decimal language identifier as text.
    virtual std::wstring GetLanguage() = 0;
    // Parsed from "VersionString"; GetText() is the text it was parsed from.
    virtual Common::Version GetVersion() = 0;
    // A feature of that name (exact) in any state.
    virtual bool HasFeature(const std::wstring& feature) = 0;
    // Only a feature installed locally (state 3); from source, advertised or
    // absent answer false.
    virtual bool IsFeatureInstalled(const std::wstring& feature) = 0;
};

using ProductPtr = std::shared_ptr<Product>;
using ProductIterator = InstSupp::Iterator<ProductPtr>;
using ProductIteratorPtr = std::unique_ptr<ProductIterator>;
using ProductFilter = InstSupp::Filter<ProductPtr>;
using ProductFilterPtr = std::shared_ptr<ProductFilter>;

class Machine {
public:
    virtual ~Machine() = default;
    // A new product object for the code (null when the machine has none to
    // give); it does not check that the product is installed.
    virtual std::unique_ptr<Product> GetProduct(const std::wstring& productCode) = 0;
    // The product's state is "installed" (5); advertised, unknown or another
    // user's product answer false.
    virtual bool IsInstalled(const std::wstring& productCode) = 0;
    // The installed products of the upgrade code that the filter (null:
    // every one) accepts, positioned on the first.
    virtual ProductIteratorPtr GetRelatedProducts(const std::wstring& upgradeCode, const ProductFilterPtr& filter) = 0;
    virtual ProductIteratorPtr GetInstalledProducts(const ProductFilterPtr& filter) = 0;
};

using MachinePtr = std::shared_ptr<Machine>;

// Properties are read on first use and kept; an empty answer is asked again.
class ProductImpl : public Product, public Common::NonCopyable {
public:
    ProductImpl(std::wstring productCode, std::shared_ptr<MsiApi::WinApi> api);

    std::wstring GetProductCode() const override;
    std::wstring GetName() override;
    std::wstring GetLocalPackage() override;
    uint32_t GetFlags() override;
    std::wstring GetLanguage() override;
    Common::Version GetVersion() override;
    bool HasFeature(const std::wstring& feature) override;
    bool IsFeatureInstalled(const std::wstring& feature) override;

private:
    std::wstring ReadOnce(std::wstring& cache, const wchar_t* property);
    const MsiApi::FeatureStates& FeatureStates();

    std::shared_ptr<MsiApi::WinApi> api_;
    std::wstring productCode_;
    std::wstring name_;
    std::wstring localPackage_;
    Common::Version version_;
    std::wstring language_;
    std::unique_ptr<MsiApi::FeatureStates> featureStates_;
};

// Asks the Windows Installer on every call.
class MachineImpl : public Machine, public Common::NonCopyable {
public:
    explicit MachineImpl(std::shared_ptr<MsiApi::WinApi> api);

    std::unique_ptr<Product> GetProduct(const std::wstring& productCode) override;
    bool IsInstalled(const std::wstring& productCode) override;
    ProductIteratorPtr GetRelatedProducts(const std::wstring& upgradeCode, const ProductFilterPtr& filter) override;
    ProductIteratorPtr GetInstalledProducts(const ProductFilterPtr& filter) override;

private:
    std::shared_ptr<MsiApi::WinApi> api_;
};

// Keeps the product lists the inner machine gave, for its whole life (never
// invalidated): each upgrade code (exact, case-sensitive) and the installed
// products are enumerated once, and every caller shares the same product
// objects. A failed enumeration caches nothing and throws; the next call
// asks again. GetProduct and IsInstalled are not cached. Iterators it hands
// out refer to its lists and must not outlive it.
class CachedMachine : public Machine, public Common::NonCopyable {
public:
    // A null inner machine throws 0x624E20 "An internal error.".
    explicit CachedMachine(MachinePtr inner);

    std::unique_ptr<Product> GetProduct(const std::wstring& productCode) override;
    bool IsInstalled(const std::wstring& productCode) override;
    ProductIteratorPtr GetRelatedProducts(const std::wstring& upgradeCode, const ProductFilterPtr& filter) override;
    ProductIteratorPtr GetInstalledProducts(const ProductFilterPtr& filter) override;

private:
    const std::vector<ProductPtr>& CacheProduct(const std::wstring& upgradeCode);

    MachinePtr inner_;
    std::map<std::wstring, std::vector<ProductPtr>> relatedByUpgradeCode_;
    std::vector<ProductPtr> installed_;
};

// Knows no products: used where local products do not matter.
class EmptyMachine : public Machine, public Common::NonCopyable {
public:
    std::unique_ptr<Product> GetProduct(const std::wstring& productCode) override;
    bool IsInstalled(const std::wstring& productCode) override;
    ProductIteratorPtr GetRelatedProducts(const std::wstring& upgradeCode, const ProductFilterPtr& filter) override;
    ProductIteratorPtr GetInstalledProducts(const ProductFilterPtr& filter) override;
};

// Enumerates the Windows Installer's codes from index 0 and stands on the
// next product in the installed state; others are passed over. Positioned
// on the first product at construction. A failed enumeration step throws
// (and leaves the iterator invalid). After the end, Value still returns the
// last product found: only IsValid tells the end.
class BaseProductIterator : public ProductIterator, public Common::NonCopyable {
public:
    void Next() override;
    ProductPtr Value() const override;
    bool IsValid() const override;

protected:
    explicit BaseProductIterator(std::shared_ptr<MsiApi::WinApi> api);
    // The code at `index`; false at the end of the list.
    virtual bool Enumerate(uint32_t index, std::wstring& productCode) = 0;

    std::shared_ptr<MsiApi::WinApi> api_;

private:
    bool valid_ = true;
    ProductPtr current_;
    uint32_t index_ = 0;
};

class InstalledProductIterator : public BaseProductIterator {
public:
    explicit InstalledProductIterator(std::shared_ptr<MsiApi::WinApi> api);

protected:
    bool Enumerate(uint32_t index, std::wstring& productCode) override;
};

class RelatedProductIterator : public BaseProductIterator {
public:
    RelatedProductIterator(std::shared_ptr<MsiApi::WinApi> api, std::wstring upgradeCode);

protected:
    bool Enumerate(uint32_t index, std::wstring& productCode) override;

private:
    std::wstring upgradeCode_;
};

// Products that have a feature of that name, in any state.
class FeatureProductFilter : public ProductFilter, public Common::NonCopyable {
public:
    explicit FeatureProductFilter(std::wstring feature);
    bool Accept(const ProductPtr& product) const override;

private:
    std::wstring feature_;
};

// Products whose version the Upgrade-table row matches (its bounds and their
// inclusive bits).
class UpgradedProductFilter : public ProductFilter, public Common::NonCopyable {
public:
    explicit UpgradedProductFilter(Msi::MajorUpgrade row);
    bool Accept(const ProductPtr& product) const override;

private:
    Msi::MajorUpgrade row_;
};

// min <= version <= max, both ends included.
class ProductVersionFilter : public ProductFilter, public Common::NonCopyable {
public:
    ProductVersionFilter(Common::Version min, Common::Version max);
    bool Accept(const ProductPtr& product) const override;

private:
    Common::Version min_;
    Common::Version max_;
};

// A MachineImpl over a new Windows Installer wrapper.
MachinePtr CreateMachine();

}  // namespace EnterpriseInstaller::System
