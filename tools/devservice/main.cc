// orvane-devservice: the local stand-in for the service's pairing side.
//
//   orvane-devservice [--port N] [--code 123456] [--auto-confirm] [--waiting-polls N]
//                     [--relay-url URL]
#include <charconv>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "devservice/devservice.h"

namespace {

int Usage() {
  std::cerr << "usage: orvane-devservice [--port N] [--code 123456] [--auto-confirm]\n"
               "                         [--waiting-polls N] [--relay-url URL]\n";
  return 2;
}

bool ParseInt(std::string_view text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  using orvane::devservice::Options;
  Options options;
  options.port = 8765;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--auto-confirm") {
      options.auto_confirm = true;
    } else if (a == "--port") {
      const char* v = value();
      if (v == nullptr || !ParseInt(v, options.port) || options.port > 65535) return Usage();
    } else if (a == "--waiting-polls") {
      const char* v = value();
      if (v == nullptr || !ParseInt(v, options.waiting_polls)) return Usage();
    } else if (a == "--code") {
      const char* v = value();
      if (v == nullptr || std::string_view(v).size() != 6 ||
          std::string_view(v).find_first_not_of("0123456789") != std::string_view::npos) {
        return Usage();
      }
      options.code = v;
    } else if (a == "--relay-url") {
      const char* v = value();
      if (v == nullptr) return Usage();
      options.relay_url = v;
    } else {
      return Usage();
    }
  }

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<std::string, std::string>> asks;  // device id, words
  options.print = [&](const std::string& line) {
    std::lock_guard lock(mu);
    std::cout << line << std::endl;
  };
  options.on_phrase = [&](const std::string& id, const std::string& words) {
    {
      std::lock_guard lock(mu);
      asks.emplace_back(id, words);
    }
    cv.notify_all();
  };

  auto server = orvane::devservice::Server::Start(options);
  if (!server) {
    std::cerr << "Error: " << server.error().text() << "\n";
    return 1;
  }
  std::string address = "http://127.0.0.1:" + std::to_string((*server)->port());
  std::cout << "Orvane development service on " << address << "\n"
            << "Pair with: orvane-link pair --server " << address << "\n"
            << "Code: " << (*server)->code() << std::endl;

  // The person answers on this terminal, as they would on the phone. Ctrl+C ends it.
  bool input = true;
  while (true) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !asks.empty(); });
    auto [id, words] = asks.front();
    asks.pop_front();
    if (!input) continue;
    std::cout << "Does the computer show \"" << words
              << "\"? Type y and Enter if it does: " << std::flush;
    lock.unlock();
    std::string line;
    if (!std::getline(std::cin, line)) {
      input = false;
      continue;
    }
    (*server)->Confirm(id, line == "y" || line == "Y" || line == "yes");
  }
}
