// Where the file tools may reach: the only way a path the assistant wrote becomes a path on
// this computer. Nothing here keeps state; the allowed folders come with every call.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/file_flags.h"

namespace orvane::tools {

// The allowed folders: absolute paths as the configuration stores them (not resolved). The
// first is the base for relative paths.
using Folders = std::vector<std::string>;

inline const Error ErrOutside{Error::kSentinel, "outside the allowed folders"};

// A path with a NUL character, which no file system name can hold.
inline const Error ErrNulInPath{Error::kSentinel, "the path contains a null character"};

// A rename or link failed because source and destination lie on different file systems.
inline const Error ErrCrossDevice{Error::kSentinel, "invalid cross-device link"};

// A standard user folder.
struct Place {
  std::string name;
  std::string path;
  bool operator==(const Place&) const = default;
};
OrderedJson ToJson(const Place& place);

// The home folder, resolved.
Result<std::string> Home();

// The path as the assistant wrote it, made absolute: "~" and the spellings of the home
// folder expanded, relative paths taken against the first allowed folder, then cleaned.
// Touches no file.
Result<std::string> Expand(std::string_view path, const Folders& folders);

// The resolved path when it exists and lies inside an allowed folder; else ErrOutside, or
// the file system's error when it cannot be resolved.
Result<std::string> Within(std::string_view path, const Folders& folders);

// Like Within for a path that may not exist yet: the resolved nearest existing ancestor
// joined with the missing names.
Result<std::string> WithinNew(std::string_view path, const Folders& folders);

// Whether `real` is exactly one of the allowed folders (each resolved).
bool IsRoot(std::string_view real, const Folders& folders);

// What the reach rules consult about the running system; each is the running system's own
// when not set.
struct ReachSystem {
  const platform::FileFlags* flags = nullptr;
  std::function<Result<std::string>()> executable;
};

// Whether `real` stays out of reach even when the whole home folder is reachable: anything
// outside `home`, hidden names and hidden items, the system's own folders in the home
// folder, and the program's own folder.
bool Protected(std::string_view real, std::string_view home, const ReachSystem& system = {});

// The folder the program itself lives in: its application bundle, or the folder of its
// executable; empty when the executable's path is unknown.
std::string ProgramFolder(const ReachSystem& system = {});

// Whether `real` is one of the person's own top-level folders (directly in the home folder,
// or a standard place), which must not be moved or renamed.
bool OwnFolder(std::string_view real, std::string_view home);

// The standard places that exist.
std::vector<Place> Places();

// Whether a rename or link failed for lying on different file systems.
bool CrossDevice(const Error& error);

// Whether `path` lies inside `folder`; both absolute and clean.
bool Inside(std::string_view path, std::string_view folder);

// Resolves every symbolic link of an existing path.
Result<std::string> Resolve(std::string_view path);

}  // namespace orvane::tools
