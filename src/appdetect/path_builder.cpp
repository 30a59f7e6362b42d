/*
 * Grows paths one component at a time from a stored text and a set of tools that hold the
 * separator, the escaper and an optional root prefix. AddChild escapes the new name and returns a
 * new builder, leaving its own unchanged, so one parent can serve many children. The starting text
 * is taken raw, and the root prefix is joined on when GetPath is called, not stored in the path.
 */
#include "appdetect/path_builder.h"

#include "appdetect/core.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

namespace AppBackup {
namespace {

const PathBuilderTools* GenericTools()
{
    // Made on first use and never deleted, since builders and their children keep the bare
    // pointer.
    static const PathBuilderTools* tools = [] {
        auto* made = new PathBuilderTools;
        made->Separator = L'/';
        made->ComponentEscaper = std::make_shared<StandardEscaper>(L'/', L'\\');
        return made;
    }();
    return tools;
}

const PathBuilderTools* RegistryTools()
{
    static const PathBuilderTools* tools = [] {
        auto* made = new PathBuilderTools;
        made->Separator = L'\\';
        made->ComponentEscaper = std::make_shared<StandardEscaper>();
        return made;
    }();
    return tools;
}

}  // namespace

PathBuilder::PathBuilder(const PathBuilderTools* tools, const std::wstring& text, size_t start, size_t count)
    : Tools(tools)
{
    if (Tools == nullptr || !Tools->ComponentEscaper)
        RaiseExpressionTestError(COMMON_LOCATION, "Tools->ComponentEscaper");
    // substr throws for a start past the end, so such a start leaves the path empty instead.
    if (start < text.size())
        path_ = text.substr(start, count);
}

std::unique_ptr<PathBuilder> PathBuilder::AddChild(const std::wstring& name) const
{
    if (name.empty())
        throw Common::Error(COMMON_LOCATION, kPathBuilderEmptyChildName,
                            Common::GetMessageText(Msg::kPathBuilderEmptyChildName));
    const std::wstring escaped = Tools->ComponentEscaper->Escape(name);
    // No separator goes before the first component: an empty path plus ok gives ok, not /ok.
    std::wstring path = path_.empty() ? escaped : path_ + Tools->Separator + escaped;
    auto child = std::make_unique<PathBuilder>(Tools, path);
    child->rootPrefixAdded_ = rootPrefixAdded_;
    return child;
}

std::wstring PathBuilder::GetPath() const
{
    if (!Tools->RootPrefix.IsNull() && !rootPrefixAdded_)
        return Tools->RootPrefix.Get(COMMON_LOCATION) + Tools->Separator + path_;
    return path_;
}

std::unique_ptr<PathBuilder> CreatePathBuilder(const std::wstring& text)
{
    return std::make_unique<PathBuilder>(GenericTools(), text);
}

std::unique_ptr<PathBuilder> CreateRegistryPathBuilder(const std::wstring& text)
{
    return std::make_unique<PathBuilder>(RegistryTools(), text);
}

}  // namespace AppBackup
