// Typed setters over vSphere property values, shared by the inventory
// mapping and the machine record reader. Each returns a ValueSetter that
// writes one field when the value is of its type and leaves it otherwise
// (a null value included). Private to the library.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vsphere/property_collector.h"
#include "vsphere/records.h"

namespace VirtualWareRaw::Setters {

// A value of class T, or null.
template <class T>
const T* As(const xsd__anyType* value)
{
    return dynamic_cast<const T*>(value);
}

ValueSetter Text(std::string& field);
// Strict UTF-8; a text that is not UTF-8 is widened byte by byte and traced.
ValueSetter WideText(std::wstring& field);
// NarrowToWideString: lenient by nature.
ValueSetter LenientWideText(std::wstring& field);
// An entity name: its %XX escapes decoded; one that does not decode is kept
// widened as it came, and traced.
ValueSetter EntityName(std::wstring& field);
ValueSetter Reference(std::string& field);
ValueSetter Boolean(bool& field);
ValueSetter Int(int& field);
// An xsd:int widened, or an xsd:long.
ValueSetter Int64(int64_t& field);
ValueSetter IntList(std::list<int>& field);
ValueSetter IntVector(std::vector<int>& field);
ValueSetter StringList(std::list<std::string>& field);
ValueSetter ReferenceList(std::list<std::string>& field);
// "guest.toolsStatus": toolsOk sets the first flag, toolsOld the second.
ValueSetter ToolsStatus(GuestInfo& guest);
// "guest.net": every address of every NIC, in order.
ValueSetter GuestAddresses(std::list<std::string>& field);
// "config.guestId": ToNativeGuestOs of the text (unknown ones count as
// otherGuest).
ValueSetter GuestOs(int& field);
// "config.extraConfig": the map anew; a key already present keeps its first
// value, a value that is not a text is empty.
ValueSetter ExtraConfig(std::map<std::wstring, std::wstring>& field);

// The lenient wide form of a server text (NarrowToWideString) when strict
// UTF-8 fails, with a trace naming the property.
std::wstring WideOrTraced(const std::string& text, const char* what);

}  // namespace VirtualWareRaw::Setters
