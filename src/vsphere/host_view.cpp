// The host view's traversals.
#include "vsphere/host_view.h"

#include "view_selection.h"

namespace {

// Built on first use and kept for the program's life: every filter made from
// the view points at its traversals.
class HostViewSelectionBuilder : public VirtualWareRaw::ViewSelectionBuilder {
public:
    // Rules refer to each other by name, so renaming one means changing each list that names it.
    // FolderRule and PoolsOfPoolRule name themselves to follow nesting of any depth. A virtual
    // machine is reached through childEntity, hostFolder, childEntity, host and vm, where
    // VMsOfHostRule ends the traversal.
    HostViewSelectionBuilder()
        : ViewSelectionBuilder({
              {"FolderRule", "Folder", "childEntity",
               {"FolderRule", "ResourcesOfDCRule", "HostsOfResourceRule", "PoolsOfResourceRule"}},
              {"ResourcesOfDCRule", "Datacenter", "hostFolder", {"FolderRule"}},
              {"PoolsOfResourceRule", "ComputeResource", "resourcePool", {"PoolsOfPoolRule"}},
              {"PoolsOfPoolRule", "ResourcePool", "resourcePool", {"PoolsOfPoolRule"}},
              {"HostsOfResourceRule", "ComputeResource", "host", {"VMsOfHostRule"}},
              {"VMsOfHostRule", "HostSystem", "vm", {}},
          })
    {
    }

    static const HostViewSelectionBuilder& Instance()
    {
        static const HostViewSelectionBuilder builder;
        return builder;
    }
};

}  // namespace

VirtualWareRaw::ObjectSpecsProvider VirtualWareRaw::MakeHostViewObjectSpec(const ns1__ManagedObjectReference& rootFolder)
{
    // The root folder is the starting object. The callback lets the shared builder fill in the
    // spec's selections, which must outlive this call.
    return CombinedPropertySpec<ns1__ObjectSpec>{MakeObjectSpecProvider(
        rootFolder, false,
        [](std::vector<ns1__SelectionSpec*>& specs) { HostViewSelectionBuilder::Instance()(specs); })};
}
