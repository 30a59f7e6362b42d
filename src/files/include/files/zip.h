// Reading a ZIP archive as a read-only directory.
//
// The archive may sit at the end of another file (a program with its
// resources appended): the central directory is found from the end of the
// file and every offset the archive states is corrected by the distance
// between where the archive says its central directory is and where it is.
// Stored and deflated members, no ZIP64, no encryption, one volume.
//
// Entries are walked with the directory's iterators (names widened byte by
// byte, GetSize the uncompressed size, GetAllocatedSize the compressed size,
// GetType 0 for every entry). Members are read once, forward only, as
// sequential input files; their CRC-32 is checked when the last byte is
// delivered, and a mismatch stores 0x4000d "The file is corrupted." in the
// member during that same read. Rewind of a member stores 0x4000e.
//
// Lifetime: members and directories opened from the archive share it and may
// outlive the directory that opened them; iterators and identifiers must not
// outlive the last directory or member over the archive. Members of one
// archive may be read from several threads at once; each directory, iterator
// and member is used by one thread at a time.
#pragma once

#include "files/dir.h"
#include "files/file_object.h"

// The archive in `archive` as a directory, or null when it is not a readable
// archive (the reason is not passed on; the caller reports its own error).
// Always takes ownership of the file, which is deleted with the last object
// over the archive, or at once on failure.
si_dir* open_zip_dir(file_ptr<ri_file> archive);
