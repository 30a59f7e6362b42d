// The element descriptor of an XML data packet.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Serialization {

// Identifies one element of a packet by name. A sequential tag names the next
// sibling and nothing else; a tag in any order may name any sibling (the
// first one of that name). Two tags are equal when their names are equal and
// each of the two optional lists is absent on both sides or present on both
// with the same entries in the same order; the flag takes no part.
class Tag {
public:
    // Values of `sequential`.
    static constexpr int kAnyOrder = 0;
    static constexpr int kSequential = 1;

    // The empty tag: it names no element.
    Tag() = default;
    // A tag without the optional lists.
    Tag(std::string name, int sequential) : name(std::move(name)), sequential(sequential) {}

    // Copies every field (the lists stay shared).
    void CopyTag(const Tag& other);
    bool Equals(const Tag& other) const;

    std::string name;
    // Optional extra entries; null when absent.
    std::shared_ptr<const std::vector<std::string>> firstList;
    std::shared_ptr<const std::vector<std::string>> secondList;
    int sequential = kAnyOrder;
};

}  // namespace Serialization
