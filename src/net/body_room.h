// Room for a reply body that is received into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Http::Curl::CurlDetails {

// Bodies whose room reaches this size get their pages brought in when the
// room is made.
constexpr size_t kBringInFrom = size_t{4} << 20;

// Makes room in `body` for at least `needed` bytes in all (needed <=
// ceiling), keeping its bytes: the room at least doubles, so a body that
// arrives in many slices is copied a bounded number of times, and never
// passes `ceiling`. The room follows the bytes that have arrived, never a
// length the server announces. A large new room has its pages brought in
// before the old bytes move there: filling fresh memory one 4 KiB fault at a
// time costs more than receiving the same bytes on a fast link. Throws
// std::bad_alloc when the room cannot be had.
void MakeBodyRoom(std::vector<uint8_t>& body, size_t needed, size_t ceiling);

}  // namespace Http::Curl::CurlDetails
