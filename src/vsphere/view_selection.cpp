/*
 * Turns a table of traversals into linked TraversalSpec objects and appends their data objects to
 * a caller's list. The constructor first makes a traversal for every row and only then links them
 * by name, so a row may continue with a later one or with itself.
 */
#include "view_selection.h"

#include <cstring>
#include <string>

#include "foundation/safe_assert.h"

#include "soapH.h"

VirtualWareRaw::ViewSelectionBuilder::ViewSelectionBuilder(std::initializer_list<ViewTraversal> table)
{
    for (const ViewTraversal& row : table)
        traversals_.push_back(MakeTraversalSpec(row.name, row.type, row.path, false));
    auto find = [this](const char* name) -> TraversalSpec* {
        for (const auto& traversal : traversals_) {
            const std::string* own = traversal->GetTraversalSpec()->name;
            if (own != nullptr && *own == name)
                return traversal.get();
        }
        return nullptr;
    };
    // Counts rows in step with traversals_, which holds one entry per row in the same order.
    size_t index = 0;
    for (const ViewTraversal& row : table) {
        for (const char* next : row.selectSet) {
            TraversalSpec* target = find(next);
            if (target == nullptr) {
                Common::AssertionFailed("the continuation names a traversal of the view", __FILE__, __LINE__);
                continue;
            }
            traversals_[index]->AddSelectSpec(target->GetSelectionSpec());
        }
        ++index;
    }
}

VirtualWareRaw::ViewSelectionBuilder::~ViewSelectionBuilder()
{
    // Popping from the back fixes the reverse order, which the vector's own destructor does not
    // promise.
    while (!traversals_.empty())
        traversals_.pop_back();
}

void VirtualWareRaw::ViewSelectionBuilder::operator()(std::vector<ns1__SelectionSpec*>& specs) const
{
    for (const auto& traversal : traversals_)
        specs.push_back(traversal->GetTraversalSpec());
}
