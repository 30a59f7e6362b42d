// Access by path to the properties of one object that a RetrieveProperties
// reply carried (one ObjectContent's propSet).
#pragma once

#include <memory>
#include <string>

class ns1__ObjectContent;
class xsd__anyType;

namespace VirtualWareRaw {

class VixPropertyAccessor {
public:
    virtual ~VixPropertyAccessor() = default;
    // The value of the property named exactly `path`, or null when the
    // object came without it. The value lives in the reply's memory: valid
    // until the session that read it purges its memory.
    virtual xsd__anyType* Get(const std::string& path) const = 0;
};

// An accessor over the properties of `content`, read once: when a name
// occurs twice the first value counts. A property without a value is an
// assertion failure ("val") and is then left out. The content itself may be
// freed afterwards; its values may not.
std::unique_ptr<VixPropertyAccessor> CreateStaticVixAccessor(const ns1__ObjectContent& content);

}  // namespace VirtualWareRaw
