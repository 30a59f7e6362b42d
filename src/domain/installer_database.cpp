/*
 * Reads installer database XML into specification units and writes units back in the same shape.
 * Reading parses the whole file, finds installer/db under the root, and turns each child that
 * counts for the architecture into a unit, which is filled field by field and then added to the
 * specification. Writing builds the complete tree in memory, without arch attributes, and looks
 * for a file error once the document has gone out. Apart from hidden values blanked on request,
 * what was written reads back the same for any architecture.
 */
#include "domain/installer_database.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "domain/windows_facts.h"
#include "domain_error.h"
#include "foundation/strings.h"
#include "foundation/token_replace.h"
#include "xml/xml_document.h"
#include "xml/xml_path.h"

namespace {

// The path starts below the root element, whose own name is not looked at; the writer calls it
// "root", but another name reads just as well.
constexpr char kDbPath[] = "installer/db";
constexpr char kArch[] = "arch";
constexpr char kField[] = "field";
constexpr char kName[] = "name";
constexpr char kValue[] = "value";
constexpr char kAttributes[] = "attributes";

// Whether an element counts for the architecture read for.
bool CountsFor(const xml_tag& element, const std::string& architecture)
{
    return !InstSupp::HasAttribute(&element, kArch) ||
           InstSupp::GetAttributeNarrow(element.Attributes, kArch) == architecture;
}

// Joins the element's own pieces of text and leaves out the text inside child elements: "one
// <b>x</b>two" gives "one two".
std::wstring ConcatenatedText(const xml_tag& element)
{
    std::wstring text;
    for (const auto& fragment : element.Text)
        text += fragment;
    return text;
}

// Fields are taken in document order, so for a repeated name the last one that counts sets the
// value. Attribute words from an earlier field stay when the later one brings none.
void ReadUnit(const xml_tag& record, EnterpriseInstaller::SpecificationUnit& unit, const std::string& architecture)
{
    for (const auto& child : record.Children) {
        if (child->Name != kField || !CountsFor(*child, architecture))
            continue;
        const std::string name = InstSupp::GetAttributeNarrow(child->Attributes, kName);
        if (name.empty())
            throw EnterpriseInstaller::Detail::InternalError(COMMON_LOCATION);
        // A value attribute wins even when it is empty; the element's text is used only if the
        // attribute is absent.
        const auto value = child->Attributes.find(kValue);
        unit.SetProperty(name, value != child->Attributes.end() ? value->second : ConcatenatedText(*child));
        const auto attributes = child->Attributes.find(kAttributes);
        if (attributes != child->Attributes.end())
            unit.SetPropertyAttributes(name, Core::SplitEscapedList(attributes->second));
    }
}

}  // namespace

void EnterpriseInstaller::ReadUnitsFromFile(i_file* file, Specification& specification,
                                            const std::string& architecture)
{
    if (file == nullptr)
        throw Detail::InternalError(COMMON_LOCATION);
    // A truncated or damaged file fails here as a whole: using the part that
    // could be parsed would install from a shorter database than was written.
    const std::unique_ptr<xml_document> document = InstSupp::LoadXmlDocument(file);
    const xml_tag* db = InstSupp::GetXpath(document->Root.get(), kDbPath);
    if (db == nullptr)
        throw Detail::InternalError(COMMON_LOCATION);
    // Tag names are not checked at this level: a child of db that counts is read as a record
    // whatever it is called.
    for (const auto& record : db->Children) {
        if (!CountsFor(*record, architecture))
            continue;
        auto unit = std::make_shared<SpecificationUnitImpl>();
        ReadUnit(*record, *unit, architecture);
        // Each unit goes in as soon as it is read, so if a later record throws, the earlier ones
        // remain in the caller's specification.
        specification.Add(unit);
    }
}

EnterpriseInstaller::SpecificationPtr EnterpriseInstaller::CreateSpecification(i_file* file,
                                                                               const std::string& architecture)
{
    auto specification = std::make_shared<MemorySpecification>();
    // If reading throws, the local specification is dropped with the exception and the caller gets
    // no partly filled one.
    ReadUnitsFromFile(file, *specification, architecture.empty() ? GetSystemBitness() : architecture);
    return specification;
}

void EnterpriseInstaller::WriteUnit(const SpecificationUnit& unit, xml_tag& record, bool blankHiddenValues)
{
    for (const auto& name : unit.GetPropertyNames()) {
        auto field = std::make_unique<xml_tag>(kField);
        field->Attributes[kName] = Common::FromUtf8String(name);
        const auto words = unit.GetPropertyAttributes(name);
        if (!words.empty())
            field->Attributes[kAttributes] = Core::JoinEscapedList(words);
        // A blanked field is still written with its words, so that reading it back gives an empty
        // property that is still marked hidden.
        const bool hidden = std::find(words.begin(), words.end(), kHiddenAttribute) != words.end();
        field->Attributes[kValue] = blankHiddenValues && hidden ? std::wstring() : unit.GetProperty(name);
        record.InsertChild(record.Text.size(), std::move(field));
    }
}

void EnterpriseInstaller::WriteUnitsToFile(const Specification& specification, o_file* file, bool blankHiddenValues)
{
    if (file == nullptr)
        throw Detail::InternalError(COMMON_LOCATION);
    auto db = std::make_unique<xml_tag>("db");
    for (const auto& unit : specification.Filter(nullptr)) {
        auto record = std::make_unique<xml_tag>("record");
        WriteUnit(*unit, *record, blankHiddenValues);
        db->InsertChild(db->Text.size(), std::move(record));
    }
    auto installer = std::make_unique<xml_tag>("installer");
    installer->InsertChild(installer->Text.size(), std::move(db));
    xml_document document;
    document.Root = std::make_unique<xml_tag>("root");
    document.Root->InsertChild(document.Root->Text.size(), std::move(installer));
    document.Write(file, xml_document::kIndent | xml_document::kByteOrderMark);
    // The settings are what the installation continues with after the
    // restart: a file that could not be written must not count as saved.
    if (file->has_error())
        throw Common::Error(COMMON_LOCATION, ErrorCode::SettingsFileWriteFailed,
                            Common::GetMessageText(Msg::kSettingsFileWriteFailed))
            .SetCause(file->TakeError());
}
