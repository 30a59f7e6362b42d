// Copying the whole of one file into another.
#pragma once

#include <cstdint>

#include "files/file_object.h"
#include "foundation/error.h"

// Copies everything the source delivers, from its current position to its
// end, into the target at the target's position, through a buffer of
// `buffer_size` bytes (0 means a default size). The copy ends only when the
// source delivers 0 bytes, so a source that hands out fewer bytes than asked
// before its end is still copied whole. Returns the empty error for an exact
// copy; otherwise the failure: the source's or the target's error taken out
// of that object, 0x40001 for a null source, 0x40003 for a null target,
// 0x40006 when the buffer cannot be had. *copied (when not null) counts the
// bytes written to the target, also on failure. Neither object is deleted.
Common::Error SimpleCopyFile(i_file* source, o_file* target, uint64_t* copied, uint32_t buffer_size);
Common::Error SimpleCopyFile(i_file* source, o_file* target, uint32_t buffer_size);
