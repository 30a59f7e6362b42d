#include "xml/packet_tag.h"

namespace {

// Absent on both sides, or present on both with the same entries.
bool SameList(const std::shared_ptr<const std::vector<std::string>>& a,
              const std::shared_ptr<const std::vector<std::string>>& b)
{
    if (a == nullptr || b == nullptr)
        return a == nullptr && b == nullptr;
    return *a == *b;
}

}  // namespace

void Serialization::Tag::CopyTag(const Tag& other)
{
    *this = other;
}

bool Serialization::Tag::Equals(const Tag& other) const
{
    return name == other.name && SameList(firstList, other.firstList) && SameList(secondList, other.secondList);
}
