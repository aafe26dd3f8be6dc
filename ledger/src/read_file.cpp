#include "read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "text.hpp"

namespace platform {

std::string os_error_text(int errnum) {
  return fmt::format("{} (os error {})", std::strerror(errnum), errnum);
}

util::Expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return util::unexpected(os_error_text(errno));
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      return util::unexpected(os_error_text(err));
    }
  }
  ::close(fd);
  if (!text::is_valid_utf8(data)) {
    return util::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return data;
}

}  // namespace platform
