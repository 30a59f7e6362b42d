// Making sure a directory path exists, and deleting a directory tree.
#pragma once

#include "files/dir.h"
#include "foundation/error.h"

// Makes sure that the directory `dir` stands for exists, creating missing
// parents first (with `security`, which may be null). "Already exists", also
// from a race with another process, counts as success. Returns the failure
// taken out of the directory object that failed. Does not delete `dir`.
Common::Error create_dir_path(rio_dir* dir, security_provider* security);

// Deletes everything below `dir` and, unless `contents_only` is set, `dir`
// itself, depth first. Junctions, mount points and directory links are
// removed as links, never entered. Goes on after a failure and returns the
// first one (taken out of the object where it happened; later failures stay
// in their objects, `dir` included). Does not delete `dir`.
Common::Error remove_dir_tree(rio_dir* dir, bool contents_only);
