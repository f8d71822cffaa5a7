// How far a call may reach: the allowed folders, and at full control with a passkey or a
// running session also the person's user folder, never its protected places.
#pragma once

#include <string_view>

#include "base/error.h"

namespace orvane::policy {

inline const Error ErrBeyondHome{
    Error::kSentinel,
    "outside the allowed folders and the person's user folder: Orvane works only there, never "
    "in system or program folders or on other drives"};

inline const Error ErrProtected{
    Error::kSentinel,
    "that place is protected: hidden files and folders, where programs keep settings, keys and "
    "sign-ins (AppData, Library, names starting with a dot), are never used. Only the person can "
    "allow such a folder, in Orvane Link's menu on the computer"};

inline const Error ErrNeedsSession{
    Error::kSentinel,
    "this needs a control session: at Full control a session reaches the files in the rest of "
    "the person's user folder, outside the allowed folders. Start one (the person approves it "
    "with their passkey), then do this again"};

// "Documents is one of the user folder's own folders: ..." for the folder at `path`.
Error OwnFolderError(std::string_view path);

// Whether `path` lies strictly inside `folder` (not the folder itself), judged on the text of
// the two absolute paths.
bool StrictlyInside(std::string_view path, std::string_view folder);

}  // namespace orvane::policy
