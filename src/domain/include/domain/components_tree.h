// The tree of components that the wizard shows, given by the unit "guiTree"
// of the installer database: its "adjacencyList" lists, for each parent, its
// children ("root : a, b; a : c;", white space and line breaks anywhere
// around the names), its "groups" a comma-separated list of group names.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "domain/specification.h"
#include "foundation/error.h"
#include "foundation/inst_supp.h"
#include "foundation/installer_error_codes.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/non_copyable.h"
#include "foundation/strings.h"

namespace EnterpriseInstaller {

// Walks a tree given as parent -> ordered children, pre-order depth first,
// handing out {node, depth}. The map must outlive the iterator. A node met
// again below itself (a cycle) ends the walk with Common::Error 0x624EE1
// "The components tree returns to the node '{0}' below itself."; a node
// listed under two parents is no cycle and is visited under each.
template <class Node>
class DepthFirstIterator : public InstSupp::Iterator<std::pair<Node, uint32_t>>, public Common::NonCopyable {
public:
    using Adjacency = std::map<Node, std::vector<Node>>;

    // Starts on `start` (depth 0).
    DepthFirstIterator(const Adjacency* adjacency, const Node& start) : adjacency_(adjacency)
    {
        pending_.emplace_back(start, 0);
        Advance();
    }

    void Next() override
    {
        if (!ended_)
            Advance();
    }

    // Throws Common::Error 0x624E20 "An internal error." past the end.
    std::pair<Node, uint32_t> Value() const override
    {
        if (ended_)
            throw Common::Error(COMMON_LOCATION, ErrorCode::Internal, Common::GetMessageText(Msg::kInternalError));
        return {current_, currentDepth_};
    }

    bool IsValid() const override { return !ended_; }

private:
    void Advance()
    {
        if (pending_.empty()) {
            ended_ = true;
            return;
        }
        std::tie(current_, currentDepth_) = pending_.front();
        pending_.pop_front();
        // The walk keeps the path from the start to the current node: a node
        // that is its own ancestor would be expanded for ever.
        path_.resize(currentDepth_);
        if (std::find(path_.begin(), path_.end(), current_) != path_.end()) {
            ended_ = true;
            pending_.clear();
            throw Common::Error(COMMON_LOCATION, ErrorCode::ComponentsTreeCycle,
                                Common::Format(Common::GetMessageText(Msg::kComponentsTreeCycle), {current_}));
        }
        path_.push_back(current_);
        const auto children = adjacency_->find(current_);
        if (children == adjacency_->end())
            return;
        for (auto child = children->second.rbegin(); child != children->second.rend(); ++child)
            pending_.emplace_front(*child, currentDepth_ + 1);
    }

    const Adjacency* adjacency_;
    std::deque<std::pair<Node, uint32_t>> pending_;
    std::vector<Node> path_;
    Node current_{};
    uint32_t currentDepth_ = 0;
    bool ended_ = false;
};

class ComponentsTree : public Common::NonCopyable {
public:
    // Parses the unit's "adjacencyList" and "groups"; a missing one throws
    // 0x624E81, a null unit 0x624E20. For a parent listed twice the first
    // entry counts; an entry without exactly one ':' is ignored; names are
    // trimmed, nothing else.
    explicit ComponentsTree(const SpecificationUnitPtr& unit);
    virtual ~ComponentsTree() = default;

    // A walk below "root" (not returned itself), standing on its first child;
    // not valid when "root" has none. Owned by the caller; the tree must
    // outlive it.
    std::unique_ptr<DepthFirstIterator<std::wstring>> CreateIterator() const;

    const std::set<std::wstring>& Groups() const { return groups_; }
    const std::map<std::wstring, std::vector<std::wstring>>& Adjacency() const { return adjacency_; }

private:
    std::set<std::wstring> groups_;
    std::map<std::wstring, std::vector<std::wstring>> adjacency_;
};

}  // namespace EnterpriseInstaller
