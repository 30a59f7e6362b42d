// One lease holder over several: what a disk whose backing files each hold a
// lease hands to its caller, so that the leases of the whole chain live and
// go together.
#pragma once

#include <memory>
#include <vector>

#include "vsphere/lease_keeper.h"

namespace VirtualWareRaw {

class VixLeaseCompositeHolder final : public VixLeaseHolder {
public:
    // Destroys the holders in the order they were added, which releases
    // every lease still held.
    ~VixLeaseCompositeHolder() override;
    // Takes the holder over; an absent one is a broken invariant (reported)
    // and is not kept.
    void Add(std::unique_ptr<VixLeaseHolder> holder);
    // Releases every holder in the order they were added; the first thrown
    // failure ends the walk and leaves the later ones held (a later Release
    // or the destructor tries again).
    void Release() override;
    // The first status that is not the empty error, asking the holders in
    // order and no further; empty when there is none.
    void GetStatus(Common::Error& status) override;
    size_t Size() const { return holders_.size(); }

private:
    std::vector<std::unique_ptr<VixLeaseHolder>> holders_;
};

}  // namespace VirtualWareRaw
