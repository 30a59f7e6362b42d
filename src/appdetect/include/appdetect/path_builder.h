// Hierarchical paths built component by component: each added component is
// escaped with the tools' escaper and joined with their separator. A builder
// is immutable: adding a component makes a new builder.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "appdetect/escaper.h"
#include "foundation/optional.h"

namespace AppBackup {

// Shared by every builder made with them; they live to the end of the process.
struct PathBuilderTools {
    wchar_t Separator = L'/';
    std::shared_ptr<Escaper> ComponentEscaper;
    Core::Optional<std::wstring> RootPrefix;
};

class PathBuilder {
public:
    // The path is [start, start + count) of `text`, taken as it is. Throws the
    // expression-test error "Tools->ComponentEscaper" for tools without one.
    PathBuilder(const PathBuilderTools* tools, const std::wstring& text, size_t start = 0,
                size_t count = std::wstring::npos);

    // A builder for the child `name` (escaped). An empty name throws 0x15D0515.
    std::unique_ptr<PathBuilder> AddChild(const std::wstring& name) const;
    // The path; with the tools' root prefix in front (and the separator) when
    // the prefix is not part of it yet.
    std::wstring GetPath() const;

private:
    const PathBuilderTools* Tools;
    std::wstring path_;
    bool rootPrefixAdded_ = false;
};

// Separator "/", components escaped with "/" and "\".
std::unique_ptr<PathBuilder> CreatePathBuilder(const std::wstring& text);
// Separator "\", components not escaped (registry key paths).
std::unique_ptr<PathBuilder> CreateRegistryPathBuilder(const std::wstring& text);

}  // namespace AppBackup
