/*
 * Treats several lease holders as one: holders are added in turn, and release, status and
 * destruction each walk them in that same order. A status query ends at the first holder that
 * reports an error.
 */
#include "vsphere/lease_composite_holder.h"

#include <utility>

#include "foundation/safe_assert.h"

namespace {

void ExpectComposite(bool condition, const char* text)
{
    if (!condition)
        Common::AssertionFailed(text, __FILE__, __LINE__);
}

}  // namespace

VirtualWareRaw::VixLeaseCompositeHolder::~VixLeaseCompositeHolder()
{
    // A vector does not promise the order in which it destroys its elements, so the explicit
    // resets fix it as first added, first gone.
    for (std::unique_ptr<VixLeaseHolder>& item : holders_)
        item.reset();
}

void VirtualWareRaw::VixLeaseCompositeHolder::Add(std::unique_ptr<VixLeaseHolder> holder)
{
    ExpectComposite(holder != nullptr, "holder");
    // Checked again because the assertion may return; a null holder is then dropped.
    if (holder != nullptr)
        holders_.push_back(std::move(holder));
}

void VirtualWareRaw::VixLeaseCompositeHolder::Release()
{
    for (const std::unique_ptr<VixLeaseHolder>& item : holders_) {
        ExpectComposite(item != nullptr, "item");
        if (item != nullptr)
            item->Release();
    }
}

void VirtualWareRaw::VixLeaseCompositeHolder::GetStatus(Common::Error& status)
{
    status = Common::Error();
    for (const std::unique_ptr<VixLeaseHolder>& item : holders_) {
        ExpectComposite(item != nullptr, "item");
        if (item == nullptr)
            continue;
        Common::Error itemStatus;
        item->GetStatus(itemStatus);
        if (itemStatus) {
            status = itemStatus;
            return;
        }
    }
}
