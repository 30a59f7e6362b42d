#include "domain/components_tree.h"

#include "domain_error.h"
#include "foundation/trim.h"

namespace {

constexpr char kAdjacencyList[] = "adjacencyList";
constexpr char kGroups[] = "groups";
constexpr wchar_t kRoot[] = L"root";

// Every text between separators, empty ones included, and the rest after
// the last; an empty text gives nothing.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator)
{
    std::vector<std::wstring> items;
    if (text.empty())
        return items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = text.find(separator, start);
        if (found == std::wstring::npos) {
            items.push_back(text.substr(start));
            return items;
        }
        items.push_back(text.substr(start, found - start));
        start = found + 1;
    }
}

}  // namespace

EnterpriseInstaller::ComponentsTree::ComponentsTree(const SpecificationUnitPtr& unit)
{
    if (!unit)
        throw Detail::InternalError(COMMON_LOCATION);
    for (const auto& entry : Split(unit->GetProperty(kAdjacencyList), L';')) {
        const auto parts = Split(entry, L':');
        if (parts.size() != 2)
            continue;
        std::vector<std::wstring> children;
        for (const auto& child : Split(parts[1], L','))
            children.push_back(Common::TrimCopyWide(child));
        adjacency_.emplace(Common::TrimCopyWide(parts[0]), std::move(children));
    }
    for (const auto& group : Split(unit->GetProperty(kGroups), L','))
        groups_.insert(Common::TrimCopyWide(group));
}

std::unique_ptr<EnterpriseInstaller::DepthFirstIterator<std::wstring>>
EnterpriseInstaller::ComponentsTree::CreateIterator() const
{
    auto iterator = std::make_unique<DepthFirstIterator<std::wstring>>(&adjacency_, kRoot);
    iterator->Next();
    return iterator;
}
