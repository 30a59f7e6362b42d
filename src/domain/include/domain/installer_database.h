// The installer database: units stored as XML. The build's resource file
// ("resource.xml", root "resource") and the settings file written before a
// restart ("config.xml", root "root") both hold it:
//
//   <any root> <installer> <db>
//     <record [arch="x64"]>                  any element name
//       <field name="id" value="agent"/>
//       <field name="msi.package" arch="x86" value="a.msi"/>
//       <field name="settings.password" attributes="hidden" value=""/>
//       <field name="adjacencyList">text when there is no value</field>
//
// An element whose "arch" differs from the architecture read for is skipped
// with everything inside; repeated fields are applied in order, the last
// value winning. "attributes" is a ";"-separated list ("\" escapes).
#pragma once

#include <string>

#include "domain/specification.h"
#include "files/file_object.h"

class xml_tag;

namespace EnterpriseInstaller {

// A new specification with the records of the document in `file` (read from
// its current position) that count for `architecture` ("x86", "x64"; empty:
// the bitness of this Windows). Throws Common::Error and drops what it read
// when the document is not complete and well formed (the loader's error), has
// no "installer/db" (0x624E20), holds a field without a name (0x624E20), a
// record without "id" (0x624E81) or an id twice (0x624E20).
SpecificationPtr CreateSpecification(i_file* file, const std::string& architecture);

// The records of the document that count for `architecture`, added to the
// specification one by one; what was added before a failure stays.
void ReadUnitsFromFile(i_file* file, Specification& specification, const std::string& architecture);

// Writes every unit of the specification, in its order, as a settings file:
// byte-order mark, declaration, one tab per level, CR LF; each property as a
// field with "attributes" (when it has words), "name" and "value". With
// `blankHiddenValues` a property marked "hidden" is written with an empty
// value. Throws Common::Error 0x624EE0 "Failed to write the installation
// settings to the file." with the file's error as cause when writing fails
// (the error is taken from the file).
void WriteUnitsToFile(const Specification& specification, o_file* file, bool blankHiddenValues);

// Appends one "field" per property of the unit to `record`.
void WriteUnit(const SpecificationUnit& unit, xml_tag& record, bool blankHiddenValues);

}  // namespace EnterpriseInstaller
