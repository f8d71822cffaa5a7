/*
 * Walks one root depth first, listing each folder and sorting its entries by name bytes before
 * visiting them. Entries reported as links, pipes, sockets or devices are dropped from the
 * listing, and hidden and tool folders are passed over. Regular files go to the visit callback,
 * and a false return from it stops the whole walk. path_ holds the current folder's path and is
 * extended and cut back in place for each entry. Folders up to kOpenDepth are opened relative to
 * their parent; deeper ones by their whole path.
 */
#include "index/internal/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "index/internal/fold.h"

namespace orvane::index {

namespace {

// Folders deeper than this are opened by their whole path, so that a deep tree cannot use
// up the process's file descriptors.
constexpr size_t kOpenDepth = 48;

struct Item {
  std::string name;
  unsigned char type;  // DT_* from the folder listing
  platform::FileInfo info;
  // Whether StatAt filled info; folders reported as such are not stated.
  bool stated = false;
};

class Walker {
 public:
  explicit Walker(
      const std::function<bool(const std::string&, const platform::FileInfo&)>& visit)
      : visit_(visit) {}

  bool Root(const std::string& root) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A root that cannot be opened as a folder is visited only if it is a regular file; otherwise
    // it is passed over.
    if (fd < 0) {
      platform::FileInfo info;
      if (platform::StatAt(AT_FDCWD, root.c_str(), info) &&
          info.type == platform::FileType::kRegular) {
        return visit_(root, info);
      }
      return true;
    }
    // The root "/" becomes empty, so child paths begin with a single slash.
    path_ = root == "/" ? "" : root;
    return Folder(fd, 0);
  }

 private:
  // Lists the open folder `fd` (whose path is path_), then visits its items in order.
  // Takes ownership of `fd`.
  bool Folder(int fd, size_t depth) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return true;
    }
    std::vector<Item> items;
    while (dirent* d = ::readdir(dir)) {
      std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      if (d->d_type == DT_LNK || d->d_type == DT_FIFO || d->d_type == DT_SOCK ||
          d->d_type == DT_CHR || d->d_type == DT_BLK) {
        continue;
      }
      items.push_back({std::string(name), d->d_type, {}, false});
    }
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.name < b.name; });
    // Every entry except a listed folder is stated, so entries of unknown type are sorted out by
    // their stat result.
    int dir_fd = ::dirfd(dir);
    for (Item& item : items) {
      if (item.type == DT_DIR) continue;
      item.stated = platform::StatAt(dir_fd, item.name.c_str(), item.info);
    }
    // Beyond kOpenDepth the folder is closed before descending, so the number of open folders
    // stays limited.
    bool keep_open = depth < kOpenDepth;
    if (!keep_open) {
      ::closedir(dir);
      dir = nullptr;
    }
    bool go_on = true;
    size_t base = path_.size();
    for (const Item& item : items) {
      path_.resize(base);
      path_.push_back('/');
      path_.append(item.name);
      bool folder = item.type == DT_DIR ||
                    (item.stated && item.info.type == platform::FileType::kDirectory);
      if (folder) {
        if (SkippedFolder(item.name)) continue;
        // O_NOFOLLOW keeps a link that took a folder's place after the listing from being
        // followed.
        int child = keep_open ? ::openat(dir_fd, item.name.c_str(), kFolderFlags)
                              : ::open(path_.c_str(), kFolderFlags);
        if (child >= 0 && !Folder(child, depth + 1)) {
          go_on = false;
          break;
        }
      } else if (item.stated && item.info.type == platform::FileType::kRegular) {
        if (!visit_(path_, item.info)) {
          go_on = false;
          break;
        }
      }
    }
    // Restores path_ to this folder's path, also after an early stop.
    path_.resize(base);
    if (dir != nullptr) ::closedir(dir);
    return go_on;
  }

  static constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

  const std::function<bool(const std::string&, const platform::FileInfo&)>& visit_;
  std::string path_;
};

}  // namespace

bool SkippedFolder(std::string_view name) {
  if (name.starts_with('.')) return true;
  std::string lower = Lower(name);
  return lower == "node_modules" || lower == "$recycle.bin" ||
         lower == "system volume information" || lower == "__pycache__";
}

bool Walk(const std::string& root,
          const std::function<bool(const std::string&, const platform::FileInfo&)>& visit) {
  return Walker(visit).Root(root);
}

}  // namespace orvane::index
