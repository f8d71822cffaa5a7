// Folder descriptors that need only search permission, so that a walk by descriptor passes
// a folder it may enter but not list (mode 0711), as path lookup does.
#pragma once

namespace orvane::platform {

// Opens the folder `name` of the open folder `dir` (or "/" with AT_FDCWD) without following
// a final link, for use only as the starting point of *at calls: such a descriptor cannot
// list the folder. Returns the descriptor, or -1 with errno set. A link may still be opened
// as itself: callers check that they got a folder.
int OpenSearchOnly(int dir, const char* name);

}  // namespace orvane::platform
