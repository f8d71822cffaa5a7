// The stand-in's pairing interface: "/api/link/pair" and its signed polling and unpairing
// addresses, and the phone's side of the check phrase.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devservice/answer.h"
#include "devservice/devservice.h"
#include "devservice/passkey.h"

namespace orvane::devservice {

class Pairing {
 public:
  // `options` and `passkey` must outlive the pairing.
  Pairing(const Options& options, VirtualPasskey& passkey);

  void SetPort(int port);
  std::string code() const;

  // Whether `path` belongs to the pairing interface.
  static bool Handles(std::string_view path);
  Answer Handle(std::string_view method, std::string_view target, const std::string& body,
                std::string_view content_type);

  void Confirm(const std::string& id, bool match);
  // Marks a device revoked; false when there is no such device.
  bool Revoke(const std::string& id);

  std::optional<Device> Find(const std::string& id) const;
  std::vector<Record> Requests() const;
  std::vector<Device> Devices() const;

 private:
  struct DeviceState {
    Device device;
    int polls = 0;
    int64_t last_ts = 0;
  };
  using Phrase = std::optional<std::pair<std::string, std::string>>;  // device id, words

  void Print(const std::string& line) const;
  Answer Register(const std::string& body, std::vector<std::string>& lines);
  Answer Signed(std::string_view method, const std::string& id,
                const std::map<std::string, std::string>& query, Record& record,
                std::vector<std::string>& lines, Phrase& phrase);
  SystemTime Now() const;

  const Options& options_;
  VirtualPasskey& passkey_;
  mutable std::mutex mu_;
  int port_ = 0;
  std::string code_;
  std::map<std::string, DeviceState> devices_;
  std::vector<Record> requests_;
};

}  // namespace orvane::devservice
