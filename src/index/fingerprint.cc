/*
 * Computes the SHA-256 of a file in 256 KiB chunks, returning a digest only when the open
 * descriptor shows a regular file with the expected size and modification time both before and
 * after the read. Open, read, digest or cancellation failures give nothing, and the descriptor and
 * digest context are released on every return.
 */
#include "index/internal/fingerprint.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/file_info.h"

namespace orvane::index {

namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool Unchanged(int fd, int64_t size, Nanos modified) {
  platform::FileInfo info;
  return platform::StatFd(fd, info) && info.type == platform::FileType::kRegular &&
         info.size == size && info.modified == modified;
}

}  // namespace

std::optional<std::array<uint8_t, 32>> Fingerprint(const Context& ctx, const std::string& path,
                                                   int64_t size, Nanos modified) {
  // O_NONBLOCK keeps the open of a FIFO or device from waiting, and O_NOFOLLOW makes the open fail
  // when the last component is a symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The checks stat the descriptor itself, so they see the same file that is read.
  if (!Unchanged(fd, size, modified)) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> buf(256 * 1024);
  for (;;) {
    // Checked once per chunk, so cancellation takes effect within one read of at most 256 KiB.
    if (ctx.Done()) return std::nullopt;
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    EVP_DigestUpdate(md.get(), buf.data(), static_cast<size_t>(n));
  }
  std::array<uint8_t, 32> digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(md.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return std::nullopt;
  }
  // A file rewritten during the read with a new size or time is rejected here rather than given a
  // mixed digest.
  if (!Unchanged(fd, size, modified)) return std::nullopt;
  return digest;
}

}  // namespace orvane::index
