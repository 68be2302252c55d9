/*
 * Repeats the failed open with POSIX calls and turns errno into text, or gives a fixed phrase when
 * the repeat succeeds.
 */
#include "tools/picinspect/HostReason.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace HostReason {

namespace {

std::string Host(const std::string& name) {
  std::string host = name;
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  return host;
}

std::string Text(int error) { return std::strerror(error); }

}  // namespace

std::string ForReading(const std::string& name) {
  const std::string host = Host(name);
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Text(errno);
  struct stat st {};
  // A read-only open succeeds on a directory, so the type must be checked separately.
  const bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  close(fd);
  return folder ? Text(EISDIR) : "cannot be read";
}

std::string ForCreating(const std::string& name) {
  const std::string host = Host(name);
  // With O_EXCL, success means this call made the file, so the unlink spares existing ones.
  const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    close(fd);
    unlink(host.c_str());
    return "cannot be written";
  }
  if (errno != EEXIST) return Text(errno);
  // No O_TRUNC, so an existing file keeps its contents; a directory fails with EISDIR.
  const int again = open(host.c_str(), O_WRONLY | O_CLOEXEC);
  if (again < 0) return Text(errno);
  close(again);
  return "cannot be written";
}

std::string Shown(const std::string& name) { return Host(name); }

}  // namespace HostReason
