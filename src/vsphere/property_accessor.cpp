/*
 * Indexes the properties of one ObjectContent by name in a single pass, so later lookups need
 * neither the content nor its list. The map holds bare pointers to the values, which must outlive
 * the accessor.
 */
#include "vsphere/property_accessor.h"

#include "foundation/safe_assert.h"

#include "soapStub.h"

#include <map>

namespace {

class StaticVixAccessor final : public VirtualWareRaw::VixPropertyAccessor {
public:
    explicit StaticVixAccessor(const ns1__ObjectContent& content)
    {
        for (const ns1__DynamicProperty* property : content.propSet) {
            if (property == nullptr)
                continue;
            // Skipped before the emplace, so an entry without a value does not take the name from
            // a later one.
            if (property->val == nullptr) {
                Common::AssertionFailed("val", __FILE__, __LINE__);
                continue;
            }
            values_.emplace(property->name, property->val);  // keeps the first of a repeated name
        }
    }

    xsd__anyType* Get(const std::string& path) const override
    {
        const auto found = values_.find(path);
        return found == values_.end() ? nullptr : found->second;
    }

private:
    std::map<std::string, xsd__anyType*> values_;
};

}  // namespace

std::unique_ptr<VirtualWareRaw::VixPropertyAccessor> VirtualWareRaw::CreateStaticVixAccessor(
    const ns1__ObjectContent& content)
{
    return std::make_unique<StaticVixAccessor>(content);
}
