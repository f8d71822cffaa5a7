// What the policy reaches outside itself through: the keep-awake keeper, the browser bridge
// and the file check. The service assembly hands in the real ones; tests hand in fakes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "index/index.h"
#include "tools/reach.h"

namespace orvane::policy {

// The keep-awake keeper: told of every call that gets past the pause.
class Awake {
 public:
  virtual ~Awake() = default;
  virtual void Touch() = 0;
};

// The browser bridge: carries one browser action to the companion extension.
class Browser {
 public:
  virtual ~Browser() = default;
  // The extension's raw JSON answer to `operation` with `arguments`.
  virtual Result<Json> Call(const Context& ctx, std::string_view operation,
                            const Json& arguments) = 0;
};

// The file check: suspicious files over the index, and the system's scan of one file.
class FileCheck {
 public:
  virtual ~FileCheck() = default;
  // The report over `entries`, limited to the resolved path `only` when it is not empty;
  // what `ctx` ending leaves unread is counted as not checked.
  virtual Json Files(const Context& ctx, const std::vector<index::Entry>& entries,
                     std::string_view only) = 0;
  // The scan of one resolved path. Fails with an error like ErrNoScanner when this computer
  // has no scanner.
  virtual Result<Json> Scan(const Context& ctx, std::string_view path,
                            const tools::Folders& folders) = 0;
};

// The file check's error for a computer without a scan command; its adapter answers with an
// error of this identity (Error::Like) so that "files.scan" can turn it into a note.
inline const Error ErrNoScanner{Error::kSentinel,
                                "no antivirus scanner is installed on this computer"};

}  // namespace orvane::policy
