/*
 * Runs the updater end to end against a local HTTPS server that serves a signed manifest envelope
 * and the probe program as the new executable. The fixture creates a temporary directory holding
 * an old shell-script executable, builds a manifest that points at the server's file URL, and
 * supplies Options whose restart and log callbacks record into fixture fields. Serve answers every
 * request from fields guarded by mu_, so a test can swap the envelope, the status or the file
 * answer between checks. Failure tests end in ExpectUntouched, and the timed tests drive a
 * ManualClock and wait on its pending timers with Await.
 */
#include "update/updater.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "base/process.h"
#include "base/sha256.h"
#include "base/text.h"
#include "testing/files.h"
#include "testing/https_server.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"
#include "update/signer.h"

namespace orvane::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpAnswer;
using testing::HttpRequest;
using testing::ManualClock;
using testing::Reply;
using testing::Slurp;
using testing::Spit;

// The old executable is a shell script that prints the old version, so running exe_ after a swap
// shows which program is in place.
const char kOldProgram[] = "#!/bin/sh\necho orvane-link 0.4.8\n";

// Waits for something another task or process does; there is no clock to move for it.
template <typename Pred>
void Await(Pred pred) {
  // Uses the real steady clock with a 20 second cap; a failed ASSERT here returns only from Await,
  // but gtest still records the failure.
  auto until = std::chrono::steady_clock::now() + 20s;
  while (!pred()) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "waited too long";
    std::this_thread::sleep_for(2ms);
  }
}

// An update server with its own certificate authority, a running "executable" of the old
// version, and the probe program as the new release.
class UpdateTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, and server_ comes last, so its handler starts only
  // after mu_, envelope_ and the other fields Serve reads exist.
  UpdateTest() {
    // Writes the test authority's CA certificate to ca_; Options passes it as ca_file so the
    // client accepts server_'s certificate.
    authority_.WriteCa(ca_);
    fs::create_directory(dir_.path() / "bin");
    Spit(exe_, kOldProgram);
    fs::permissions(exe_, fs::perms::owner_all);
    // The release bytes are served as the new executable, and their size and SHA-256 go into the
    // manifest entry below.
    release_ = Slurp(UPDATE_PROBE);
    manifest_ = Json{{"version", "0.5.0"},
                     {"published", "2026-12-01T00:00:00Z"},
                     {"files",
                      {{kPlatformKey,
                        {{"url", server_.url() + "/files/orvane-link"},
                         {"size", release_.size()},
                         // Digests are accepted in either case.
                         {"sha256", ToUpperAscii(HexLower(Sha256(release_)))}}}}}};
    // Every test starts from this valid, signed envelope; tests that need something else replace
    // it afterwards.
    SetManifest(manifest_);
  }

  // Casts to unsigned char first, because std::toupper is undefined for negative char values.
  static std::string ToUpperAscii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  // The envelope carries the exact JSON text that was signed, so any change to the manifest has to
  // go through this to stay validly signed.
  void SetManifest(const Json& manifest) { SetEnvelope(signer_.Envelope(EncodeJson(manifest))); }
  void SetEnvelope(std::string envelope) {
    std::lock_guard lock(mu_);
    envelope_ = std::move(envelope);
  }
  void SetFileAnswer(std::function<HttpAnswer()> answer) {
    std::lock_guard lock(mu_);
    file_answer_ = std::move(answer);
  }
  void SetManifestStatus(int status) {
    std::lock_guard lock(mu_);
    manifest_status_ = status;
  }

  // Runs on the server's side while the test thread may change these fields, hence the lock; any
  // path other than the two routes gets 404.
  HttpAnswer Serve(const HttpRequest& r) {
    std::lock_guard lock(mu_);
    if (r.path == "/link/latest.json") return Reply(manifest_status_, envelope_);
    // With no file answer set, the unmodified release is served with status 200.
    if (r.path == "/files/orvane-link") return file_answer_ ? file_answer_() : Reply(200, release_);
    return Reply(404, "");
  }

  // Counts over the server's whole request log, so callers compare against a count taken earlier.
  int FileRequests() const {
    int n = 0;
    for (const auto& r : server_.requests()) n += r.path == "/files/orvane-link";
    return n;
  }

  // restart records the path instead of starting anything and reports success; log appends under
  // mu_ because the updater may call it from another thread.
  Updater::Options Options() {
    return {.url = server_.url() + "/link/latest.json",
            .key = signer_.PublicKey(),
            .version = "0.4.8",
            .exe = exe_,
            .restart = [this](const fs::path& exe) -> Status {
              restarted_ = exe;
              return {};
            },
            .log =
                [this](std::string_view line) {
                  std::lock_guard lock(mu_);
                  log_.emplace_back(line);
                },
            .client = Updater::Client{.ca_file = ca_.string()}};
  }

  std::vector<std::string> Log() {
    std::lock_guard lock(mu_);
    return log_;
  }

  // Nothing was swapped: the old program is in place, whole, and nothing is left beside it.
  void ExpectUntouched(const std::string& what) {
    EXPECT_EQ(Slurp(exe_), kOldProgram) << what;
    // Neither side file may remain: no partial download and no backup of the old program.
    EXPECT_FALSE(fs::exists(DownloadPath(exe_))) << what;
    EXPECT_FALSE(fs::exists(PreviousPath(exe_))) << what;
    EXPECT_TRUE(restarted_.empty()) << what;
  }

  testing::TempDir dir_;
  const fs::path ca_ = dir_.path() / "ca.pem";
  const fs::path exe_ = dir_.path() / "bin" / "orvane-link";
  testing::TestAuthority authority_;
  testing::Signer signer_;
  // Handed to contexts in the timed tests; Pending() reports how many timers wait on it, which
  // tells the test where the updater is blocked.
  std::shared_ptr<ManualClock> clock_ = ManualClock::Make();
  std::string release_;
  Json manifest_;
  fs::path restarted_;

  std::mutex mu_;
  std::string envelope_;
  int manifest_status_ = 200;
  std::function<HttpAnswer()> file_answer_;
  std::vector<std::string> log_;
  // Declared last, so it is destroyed first, before the fields its handler reads.
  testing::HttpsServer server_{authority_, [this](const HttpRequest& r) { return Serve(r); }};
};

// Now reports the installed version both as its result and through the callback; the old program
// must be kept at PreviousPath and the download file must be gone.
TEST_F(UpdateTest, InstallsAndStartsTheNewVersion) {
  Updater updater(Options());
  std::string found;
  auto installed = updater.Now(Context::Background(), nullptr,
                               [&](std::string_view version) { found = version; });
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(*installed, "0.5.0");
  EXPECT_EQ(found, "0.5.0");
  EXPECT_EQ(Log(), std::vector<std::string>{"Updated to 0.5.0."});
  EXPECT_EQ(restarted_, exe_);
  EXPECT_EQ(Slurp(PreviousPath(exe_)), kOldProgram);
  EXPECT_FALSE(fs::exists(DownloadPath(exe_)));
  // The installed file ends up with mode 0700, the same owner_all the old file was given in the
  // constructor.
  EXPECT_EQ(testing::Mode(exe_), 0700u);

  // The swapped-in file is the new program and runs.
  TailBuffer out(4096);
  // Running the swapped file shows it is executable and really is the probe, not the old script.
  auto ran = RunProcess(Context::Background(), {.args = {exe_.string()}, .out = out.Sink()});
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_EQ(out.Text(), "orvane-link 0.5.0\n");

  // Now running 0.5.0, the same manifest offers nothing.
  Updater current([&] {
    auto o = Options();
    o.version = "0.5.0";
    return o;
  }());
  auto again = current.Now(Context::Background(), nullptr, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "");
}

// Each case resets the envelope, manifest status and file answer, applies its setup, runs one
// check, and compares the error text, whether the executable was requested, and that nothing on
// disk changed.
TEST_F(UpdateTest, BadManifestsAndDownloadsChangeNothing) {
  const std::string kMismatch = "the downloaded update does not match the signed manifest";
  const std::string kSize = "the update has an unexpected size";
  // with() re-signs a changed copy of manifest_, so these cases get past the signature check and
  // fail, or yield nothing, for the change itself.
  auto with = [&](const std::function<void(Json&)>& change) {
    return [this, change] {
      Json m = manifest_;
      change(m);
      SetManifest(m);
    };
  };
  // A reference to this platform's file entry, so a case can edit its fields in place.
  auto entry = [](Json& m) -> Json& { return m["files"][kPlatformKey]; };
  testing::Signer stranger;
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::string error;  // empty: no update and no error
    bool downloads;     // whether the executable was asked for
  } cases[] = {
      {"unsigned",
       [&] {
         // The envelope has a manifest member but no signature member.
         SetEnvelope(EncodeJson(Json{{"manifest", EncodeBase64(EncodeJson(manifest_))}}));
       },
       "the update is not signed by TAVIK", false},
      {"signed by another key", [&] { SetEnvelope(stranger.Envelope(EncodeJson(manifest_))); },
       "the update is not signed by TAVIK", false},
      {"not a manifest", [&] { SetEnvelope("<html>maintenance</html>"); }, "not an update manifest",
       false},
      {"longer than 64 KiB",
       [&] {
         // Cut at 65,536 bytes, the envelope is no longer JSON.
         Json e = Json::parse(signer_.Envelope(EncodeJson(manifest_)));
         // The padding member leaves manifest and signature intact, so only the envelope's length
         // can cause the rejection.
         e["padding"] = std::string(70000, 'x');
         SetEnvelope(EncodeJson(e));
       },
       "not an update manifest", false},
      {"manifest server error", [&] { SetManifestStatus(503); }, "update server answered 503",
       false},
      {"another platform only", with([&](Json& m) {
         // The only entry now sits under another platform's key, so nothing is offered for this
         // one.
         m["files"] = Json{{"windows-amd64", entry(m)}};
       }),
       "", false},
      {"older version", with([](Json& m) { m["version"] = "0.4.7"; }), "", false},
      {"same version", with([](Json& m) { m["version"] = "0.4.8"; }), "", false},
      {"pre-release of the same version", with([](Json& m) { m["version"] = "0.4.8-rc1"; }), "",
       false},
      {"size 0", with([&](Json& m) { entry(m)["size"] = 0; }), kSize, false},
      {"size above 200 MiB", with([&](Json& m) { entry(m)["size"] = 209715201; }), kSize, false},
      {"size one short: a body one byte longer",
       with([&](Json& m) { entry(m)["size"] = release_.size() - 1; }), kMismatch, true},
      {"size one more", with([&](Json& m) { entry(m)["size"] = release_.size() + 1; }), kMismatch,
       true},
      {"wrong digest", with([&](Json& m) { entry(m)["sha256"] = HexLower(Sha256("other")); }),
       kMismatch, true},
      {"another file with the same size",
       [&] { SetFileAnswer([&] { return Reply(200, std::string(release_.size(), 'x')); }); },
       kMismatch, true},
      {"file missing on the server", [&] { SetFileAnswer([] { return Reply(404, "gone"); }); },
       "update server answered 404", true},
      {"body ends early without a length",
       [&] {
         SetFileAnswer([&] {
           // With no Content-Length and Connection: close, the early end looks like a complete
           // body to the client; only the size and digest comparison catches it.
           return HttpAnswer{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" +
                             release_.substr(0, release_.size() / 2)};
         });
       },
       kMismatch, true},
  };
  // Size 0 and 209,715,201 (one byte over 200 × 1,048,576) are refused before any download; a size
  // off by one, a wrong digest, or other bytes of the same length are refused only after the file
  // was fetched.
  for (const auto& c : cases) {
    SetManifest(manifest_);
    SetManifestStatus(200);
    SetFileAnswer(nullptr);
    // The request log grows across cases, so each case compares against its own starting count.
    int before = FileRequests();
    c.setup();
    Updater updater(Options());
    auto got = updater.Now(Context::Background(), nullptr, nullptr);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.what << ": " << got.error().text();
      EXPECT_EQ(*got, "") << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().text(), c.error) << c.what;
    }
    EXPECT_EQ(FileRequests() > before, c.downloads) << c.what;
    ExpectUntouched(c.what);
  }
}

// Here the body falls short of the declared Content-Length, which is a transport error rather than
// a mismatch, and the error text names the file's URL path.
TEST_F(UpdateTest, ACutConnectionChangesNothing) {
  // The answer promises the whole file and the connection closes half way.
  SetFileAnswer([&] {
    return HttpAnswer{
        fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", release_.size()) +
        release_.substr(0, release_.size() / 2)};
  });
  Updater updater(Options());
  auto got = updater.Now(Context::Background(), nullptr, nullptr);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find("/files/orvane-link"), std::string::npos) << got.error().text();
  ExpectUntouched("cut");
}

// hold_open keeps the connection open after the first 1,000 bytes, so the download stalls rather
// than ending.
TEST_F(UpdateTest, AServerThatNeverEndsTheBody) {
  SetFileAnswer([&] {
    return HttpAnswer{
        fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", release_.size()) +
            release_.substr(0, 1000),
        /*hold_open=*/true};
  });
  // Cancelled by the owner while the download hangs.
  {
    Context ctx = Context::Background().WithCancel();
    Updater updater(Options());
    std::optional<Result<std::string>> got;
    std::jthread task([&] { got = updater.Now(ctx, nullptr, nullptr); });
    // Cancels only once the download file exists, so the check covers removal of a partial
    // download.
    Await([&] { return FileRequests() == 1 && fs::exists(DownloadPath(exe_)); });
    ctx.Cancel();
    task.join();
    // got must be set and must hold an error.
    ASSERT_TRUE(got && !*got);
    EXPECT_TRUE(got->error().Is(ErrCanceled)) << got->error().text();
    ExpectUntouched("cancelled");
  }
  // Ended by the client's own time limit.
  auto options = Options();
  // The 500 ms total limit runs on real time, so the stalled download ends without any clock being
  // advanced.
  options.client->limits.total = 500ms;
  Updater updater(options);
  auto got = updater.Now(Context::Background(), nullptr, nullptr);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find("timed out"), std::string::npos) << got.error().text();
  ExpectUntouched("timed out");
}

TEST_F(UpdateTest, AFullDiskChangesNothing) {
  // Files of this process may not grow past 1 KiB, as if the disk were full there.
  ASSERT_GT(release_.size(), 1024u);
  // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG ("file too large") instead of
  // killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  Updater updater(Options());
  auto got = updater.Now(Context::Background(), nullptr, nullptr);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "write " + DownloadPath(exe_).string() + ": file too large");
  ExpectUntouched("full");
}

TEST_F(UpdateTest, TheServerMustProveItself) {
  // Without the test's authority the server's certificate is not trusted.
  auto options = Options();
  // With ca_file cleared, the client falls back to its default trust, which lacks the test
  // authority.
  options.client->ca_file.clear();
  Updater updater(options);
  auto got = updater.Now(Context::Background(), nullptr, nullptr);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find("certificate"), std::string::npos) << got.error().text();
  ExpectUntouched("untrusted");
}

TEST_F(UpdateTest, WaitsForIdleAndAManualCheckMeanwhileIsBusy) {
  std::atomic<bool> idle = false;
  auto options = Options();
  options.idle = [&] { return idle.load(); };
  Updater updater(options);
  Status periodic;
  std::jthread task([&] { periodic = updater.Once(Context::Background(clock_)); });
  // The check is done and the updater polls for idleness.
  Await([&] { return clock_->Pending() == 1; });
  EXPECT_EQ(FileRequests(), 0);

  // A manual check while the periodic one is under way fails with ErrBusy, and a second Once
  // counts that as success.
  auto manual = updater.Now(Context::Background(), nullptr, nullptr);
  ASSERT_FALSE(manual);
  EXPECT_TRUE(manual.error().Is(ErrBusy));
  EXPECT_EQ(manual.error().text(), "an update check is already under way");
  EXPECT_TRUE(updater.Once(Context::Background()));  // the periodic one takes busy as success

  // No download happens while idle is false; after idle turns true, the next tick at 60 s on the
  // manual clock lets the install proceed.
  clock_->Advance(59s);
  EXPECT_EQ(FileRequests(), 0);
  idle = true;
  clock_->Advance(1s);
  task.join();
  ASSERT_TRUE(periodic) << periodic.error().text();
  EXPECT_EQ(FileRequests(), 1);
  EXPECT_EQ(restarted_, exe_);
}

// Cancelling while the updater waits for idleness ends Once with ErrCanceled and leaves nothing
// downloaded.
TEST_F(UpdateTest, WaitingForIdleEndsWithTheContext) {
  auto options = Options();
  options.idle = [] { return false; };
  Updater updater(options);
  Context ctx = Context::Background(clock_).WithCancel();
  Status got;
  std::jthread task([&] { got = updater.Once(ctx); });
  Await([&] { return clock_->Pending() == 1; });
  ctx.Cancel();
  task.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrCanceled));
  ExpectUntouched("never idle");
}

TEST_F(UpdateTest, ChecksTwoMinutesAfterTheStartThenEverySixHours) {
  // Status 503 makes each check log a failure line, so every check is visible in Log().
  SetManifestStatus(503);
  Updater updater(Options());
  Context ctx = Context::Background(clock_).WithCancel();
  std::jthread task([&] { updater.Run(ctx); });
  auto checks = [&] { return static_cast<int>(server_.requests().size()); };

  Await([&] { return clock_->Pending() == 1; });
  // One second before the two-minute mark there is still no request; the next second triggers the
  // first check.
  clock_->Advance(2min - 1s);
  EXPECT_EQ(checks(), 0);
  clock_->Advance(1s);
  // Waits for both the log line and the re-armed timer before checking counts.
  Await([&] { return Log().size() == 1 && clock_->Pending() == 1; });
  EXPECT_EQ(checks(), 1);
  EXPECT_EQ(Log()[0], "Update check failed: update server answered 503");

  clock_->Advance(6h - 1s);
  EXPECT_EQ(checks(), 1);
  // The manifest now offers the running version, so the second check succeeds with nothing to do
  // and logs nothing.
  SetManifestStatus(200);
  SetManifest([&] {
    Json m = manifest_;
    m["version"] = "0.4.8";
    return m;
  }());
  clock_->Advance(1s);
  Await([&] { return checks() == 2 && clock_->Pending() == 1; });
  EXPECT_EQ(Log().size(), 1u);  // no update is no failure

  ctx.Cancel();
  task.join();
  // After cancellation Run returns and leaves no timer on the clock.
  EXPECT_EQ(clock_->Pending(), 0u);
}

// Each options set lacks a usable key, URL or executable; Run returns at once and arms no timer on
// clock_.
TEST_F(UpdateTest, WithoutAKeyAddressOrExecutableThereIsNoLoop) {
  auto no_key = Options();
  no_key.key = DecodeReleaseKey("AAAA");
  auto no_url = Options();
  no_url.url.clear();
  auto no_exe = Options();
  no_exe.exe.clear();
  for (auto& options : {no_key, no_url, no_exe}) {
    Updater updater(options);
    updater.Run(Context::Background(clock_));  // returns at once
  }
  EXPECT_EQ(clock_->Pending(), 0u);
  EXPECT_EQ(DecodeReleaseKey("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="),
            std::string(32, '\0'));
  EXPECT_EQ(DecodeReleaseKey(""), "");
}

}  // namespace
}  // namespace orvane::update
