#include "platform/opener.h"

#include "base/process.h"

namespace orvane::platform {

namespace {

class CommandOpener : public Opener {
 public:
  CommandOpener(std::string search_path, std::string open, std::vector<std::string> app)
      : search_path_(std::move(search_path)), open_(std::move(open)), app_(std::move(app)) {}

  std::vector<std::string> OpenUrl(std::string_view url) const override {
    return {open_, std::string(url)};
  }
  std::vector<std::string> OpenFile(std::string_view path) const override {
    return {open_, std::string(path)};
  }
  std::vector<std::string> OpenApp(std::string_view name) const override {
    std::vector<std::string> command = app_;
    command.emplace_back(name);
    return command;
  }
  Status Start(const std::vector<std::string>& command) const override {
    return StartDetached({.args = command, .search_path = search_path_});
  }

 private:
  std::string search_path_;
  std::string open_;
  std::vector<std::string> app_;
};

}  // namespace

std::unique_ptr<Opener> MacOpener(std::string search_path) {
  return std::make_unique<CommandOpener>(std::move(search_path), "open",
                                         std::vector<std::string>{"open", "-a"});
}

std::unique_ptr<Opener> LinuxOpener(std::string search_path) {
  return std::make_unique<CommandOpener>(std::move(search_path), "xdg-open",
                                         std::vector<std::string>{"gtk-launch"});
}

std::unique_ptr<Opener> SystemOpener() {
#if defined(__APPLE__)
  return MacOpener();
#else
  return LinuxOpener();
#endif
}

}  // namespace orvane::platform
