// The traversal graph of an inventory view, built from a table: each row is
// one traversal (name, object type, property path) and the names of the
// traversals it continues with. Traversals are made in table order, and the
// continuations of each are added in the order the row lists them; they are
// destroyed in reverse order.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "vsphere/property_collector.h"

namespace VirtualWareRaw {

struct ViewTraversal {
    const char* name;
    const char* type;
    const char* path;
    std::vector<const char*> selectSet;
};

class ViewSelectionBuilder {
public:
    // A continuation naming no traversal of the table is a programming
    // error: it is reported and left out.
    explicit ViewSelectionBuilder(std::initializer_list<ViewTraversal> table);
    ViewSelectionBuilder(const ViewSelectionBuilder&) = delete;
    ViewSelectionBuilder& operator=(const ViewSelectionBuilder&) = delete;
    virtual ~ViewSelectionBuilder();

    // Appends the traversals' data objects, in table order.
    void operator()(std::vector<ns1__SelectionSpec*>& specs) const;

private:
    std::vector<std::unique_ptr<TraversalSpec>> traversals_;
};

}  // namespace VirtualWareRaw
