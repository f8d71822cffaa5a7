// Any call the relay might hand over goes through the gate without a crash, and nothing
// outside the temporary home folder changes. A control session with its files flag runs, so
// that file changes get past the gate; commands never run (no approval can be forged here),
// and opening only records what it would open.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config.h"
#include "policy/policy.h"
#include "session/manager.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

// Returns fixed one-word commands, and its Start does nothing, so opening a URL, file or app never
// launches anything.
class RecordingOpener : public platform::Opener {
 public:
  std::vector<std::string> OpenUrl(std::string_view url) const override { return {"url"}; }
  std::vector<std::string> OpenFile(std::string_view path) const override { return {"file"}; }
  std::vector<std::string> OpenApp(std::string_view name) const override { return {"app"}; }
  Status Start(const std::vector<std::string>&) const override { return {}; }
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Built once per process through a static pointer. Inside a fresh temporary root it lays out a
// home folder holding the allowed folder, Documents, and a sibling outside folder with a sentinel
// file. The link allowed/out points at outside, so a path through it would reach files the checks
// below watch. HOME is pointed at the temporary home before the config is saved and the policy
// built.
struct World {
  World() {
    std::string pattern = (fs::temp_directory_path() / "orvane-policy-fuzz-XXXXXX").string();
    root = fs::canonical(::mkdtemp(pattern.data())).string();
    home = root + "/home";
    allowed = home + "/Orvane";
    outside = root + "/outside";
    fs::create_directories(allowed + "/sub");
    fs::create_directories(home + "/Documents");
    fs::create_directories(outside);
    std::ofstream(outside + "/sentinel") << "untouched";
    std::ofstream(allowed + "/a.txt") << "a";
    fs::create_symlink(outside, allowed + "/out");
    ::setenv("HOME", home.c_str(), 1);
    config::Config cfg;
    cfg.device_id = "dev-1";
    cfg.approver.credential_id = "cred-1";
    cfg.approver.key = {.kty = "EC", .crv = "P-256", .x = "AAAA", .y = "AAAA"};
    cfg.level = 3;
    cfg.folders = std::vector<std::string>{allowed};
    if (!config::Save(cfg)) std::abort();
    sessions = std::make_shared<session::Manager>();
    policy = std::make_unique<policy::Policy>(policy::Options{
        .state_path = home + "/approvals.json",
        .session = sessions,
        .opener = std::make_shared<RecordingOpener>(),
    });
  }
  // A call or elapsed time may end the session, so each input starts a new planned one if none is
  // active. The plan lists allowed/sub for deletion.
  void KeepSession() {
    if (!sessions->Active()) {
      sessions->StartPlanned("fuzz", std::chrono::hours(2), true,
                             session::Plan{.deletes = {allowed + "/sub"}});
    }
  }
  std::string root, home, allowed, outside;
  std::shared_ptr<session::Manager> sessions;
  std::unique_ptr<policy::Policy> policy;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  world->KeepSession();
  FuzzedDataProvider in(data, size);
  relay::Call call;
  auto tools = policy::Catalogue();
  // Byte values below the catalogue size pick a real tool, 255 picks notify, and the rest take a
  // random name. For example, with 12 tools, 0 to 11 are real and 12 to 254 are random.
  uint8_t pick = in.ConsumeIntegral<uint8_t>();
  if (pick < tools.size()) {
    call.name = std::string(tools[pick].name);
  } else if (pick == 255) {
    call.name = "notify";
  } else {
    call.name = in.ConsumeRandomLengthString(32);
  }
  // The range reaches past the ends the gate is likely to accept, so negative and high levels are
  // exercised too.
  call.level = in.ConsumeIntegralInRange<int>(-2, 5);
  call.approval = in.ConsumeRandomLengthString(256);
  call.arguments = in.ConsumeRemainingBytesAsString();
  auto result = world->policy->Handle(Context::Background(), call);
  (void)result;
  // Every input must leave outside holding only the unchanged sentinel. Any write to it, deletion,
  // or new entry created through the link aborts.
  if (Slurp(world->outside + "/sentinel") != "untouched") std::abort();
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(world->outside)) ++entries;
  if (entries != 1) std::abort();
  return 0;
}
