// A run of the built binary in which reads of one file fail at the system call, for a user who
// cannot mount a damaged file system: the child runs under a seccomp filter that hands each of
// its read(2) calls to this process, which lets it go on to the kernel or answers it with an
// error (pread64 as read). The program sees a real failing system call; nothing is loaded into
// it. The same for a function run in a forked child of the test itself.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace dialsift::support {

/// What a run with failing reads gave.
struct FaultedRun {
  std::string refused;                     // kSkip and why, when the fault cannot be set up
  RunResult run;                           // the run, when it could
  std::optional<std::uint64_t> failed_at;  // the file's offset at its first read that failed
};

namespace read_fault_detail {

#if defined(__x86_64__)
inline constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
inline constexpr std::uint32_t kArch = 0;
#endif

// In the child: every read(2) from here on waits for this process's answer. The filter's
// listening descriptor, or -1 with errno set.
inline int InstallReadFilter() {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pread64, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  // Without privilege a filter may be set only on a process that can gain none.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// Sends `fd` (or, when it is -1, only `err`) over the socket `sock`.
inline void SendDescriptor(int sock, int fd, int err) {
  char control[CMSG_SPACE(sizeof(int))] = {};
  iovec iov{&err, sizeof err};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  ::sendmsg(sock, &msg, 0);
}

// The descriptor sent over `sock`, or -1 with `*err` saying why the child has none.
inline int ReceiveDescriptor(int sock, int* err) {
  char control[CMSG_SPACE(sizeof(int))] = {};
  *err = EPROTO;
  iovec iov{err, sizeof *err};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  if (::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC) <= 0) return -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
      return fd;
    }
  }
  return -1;
}

// The file offset of descriptor `fd` of thread `tid`, when that descriptor is the file `file`.
inline std::optional<std::uint64_t> OffsetIfFile(pid_t tid, std::uint64_t fd,
                                                 const struct stat& file) {
  const std::string proc = "/proc/" + std::to_string(tid);
  struct stat st {};
  if (::stat((proc + "/fd/" + std::to_string(fd)).c_str(), &st) != 0 || st.st_dev != file.st_dev ||
      st.st_ino != file.st_ino) {
    return std::nullopt;
  }
  std::ifstream info(proc + "/fdinfo/" + std::to_string(fd));
  std::string key;
  std::uint64_t pos;
  if (info >> key >> pos && key == "pos:") return pos;
  return std::nullopt;
}

// Answers one read of the child: an error when it is a read of `file` that would take a byte
// at `limit` or beyond, else the call goes on to the kernel.
inline void Answer(int listener, const struct stat& file, std::uint64_t limit, int error,
                   std::optional<std::uint64_t>& failed_at) {
  seccomp_notif request{};
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) return;  // the caller died
  seccomp_notif_resp response{};
  response.id = request.id;
  response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  if (request.data.nr == __NR_read || request.data.nr == __NR_pread64) {
    auto pos = OffsetIfFile(static_cast<pid_t>(request.pid), request.data.args[0], file);
    // pread64 reads at the offset it is given, not at the descriptor's.
    if (pos && request.data.nr == __NR_pread64) pos = request.data.args[3];
    if (pos && *pos + request.data.args[2] > limit) {
      response.flags = 0;
      response.error = -error;
      if (!failed_at) failed_at = *pos;
    }
  }
  ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

}  // namespace read_fault_detail

/// Runs the binary as RunDialsift does, but each read(2) of the file at `path` that would take
/// a byte at offset `limit` or beyond fails with `error`, as on a disk bad from there on.
inline FaultedRun RunDialsiftWithReadError(const std::vector<std::string>& args,
                                           const std::string& cwd, const std::string& path,
                                           std::uint64_t limit, int error) {
  namespace detail = read_fault_detail;
  FaultedRun result;
  const auto refused = [&result](const std::string& why) {
    result.refused = std::string(kSkip) + why;
    return result;
  };
  struct stat file {};
  if (detail::kArch == 0) return refused("no seccomp filter for this machine");
  if (::stat(path.c_str(), &file) != 0) return refused("cannot stat " + path);
  int fds[2];
  int sock[2];
  if (::pipe(fds) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const std::string binary = BinaryPath();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(sock[0]);
    const int listener = detail::InstallReadFilter();
    detail::SendDescriptor(sock[1], listener, errno);
    if (listener < 0) ::_exit(127);
    ::close(listener);
    ::close(sock[1]);
    ExecDialsift(args, cwd, binary, fds);
  }
  ::close(fds[1]);
  ::close(sock[1]);
  int err = 0;
  const int listener = detail::ReceiveDescriptor(sock[0], &err);
  ::close(sock[0]);
  if (listener < 0) {
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return refused(std::string("no seccomp read filter here: ") + std::strerror(err));
  }
  // Until the child is gone: its output taken as it comes, its reads answered.
  bool output_open = true;
  bool listening = true;
  bool reaped = false;
  while (!reaped) {
    pollfd watch[2] = {{listening ? listener : -1, POLLIN, 0},
                       {output_open ? fds[0] : -1, POLLIN, 0}};
    if (::poll(watch, 2, output_open ? -1 : 10) < 0 && errno != EINTR) {
      throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
    }
    if (watch[0].revents & POLLIN) {
      detail::Answer(listener, file, limit, error, result.failed_at);
    } else if (watch[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      listening = false;
    }
    if (watch[1].revents != 0) {
      char buf[65536];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) result.run.out.append(buf, static_cast<std::size_t>(n));
      if (n == 0 || (n < 0 && errno != EINTR)) output_open = false;
    }
    int status = 0;
    if (!output_open && ::waitpid(pid, &status, WNOHANG) == pid) {
      NoteStatus(status, result.run);
      reaped = true;
    }
  }
  ::close(fds[0]);
  ::close(listener);
  return result;
}

/// What a forked child with failing reads reported.
struct FaultedChild {
  std::string refused;                     // kSkip and why, when the fault cannot be set up
  std::string report;                      // what `body` returned
  std::optional<std::uint64_t> failed_at;  // the file's offset at its first read that failed
};

/// Runs `body` in a forked child, as InChild does, in which each read(2) or pread64 of the
/// file at `path` that would take a byte at offset `limit` or beyond fails with `error`.
inline FaultedChild InChildWithReadError(const std::function<std::string()>& body,
                                         const std::string& path, std::uint64_t limit, int error) {
  namespace detail = read_fault_detail;
  FaultedChild result;
  struct stat file {};
  if (detail::kArch == 0) {
    result.refused = std::string(kSkip) + "no seccomp filter for this machine";
    return result;
  }
  if (::stat(path.c_str(), &file) != 0) throw std::runtime_error("cannot stat " + path);
  int fds[2];
  int sock[2];
  if (::pipe(fds) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::close(sock[0]);
    const int listener = detail::InstallReadFilter();
    detail::SendDescriptor(sock[1], listener, errno);
    if (listener < 0) ::_exit(127);
    ::close(listener);
    ::close(sock[1]);
    std::string out;
    try {
      out = body();
    } catch (const std::exception& e) {
      out = std::string("child threw: ") + e.what();
    } catch (...) {
      out = "child threw";
    }
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  ::close(sock[1]);
  int err = 0;
  const int listener = detail::ReceiveDescriptor(sock[0], &err);
  ::close(sock[0]);
  if (listener < 0) {
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    result.refused = std::string(kSkip) + "no seccomp read filter here: " + std::strerror(err);
    return result;
  }
  // Until the child's report is in: its reads answered as they come.
  bool report_open = true;
  bool listening = true;
  while (report_open) {
    pollfd watch[2] = {{listening ? listener : -1, POLLIN, 0}, {fds[0], POLLIN, 0}};
    if (::poll(watch, 2, -1) < 0 && errno != EINTR) {
      throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
    }
    if (watch[0].revents & POLLIN) {
      detail::Answer(listener, file, limit, error, result.failed_at);
    } else if (watch[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      listening = false;
    }
    if (watch[1].revents != 0) {
      char buf[65536];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) result.report.append(buf, static_cast<std::size_t>(n));
      if (n == 0 || (n < 0 && errno != EINTR)) report_open = false;
    }
  }
  ::close(fds[0]);
  ::close(listener);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) result.report += " (child ended by signal)";
  return result;
}

}  // namespace dialsift::support
