// Runs in which chosen system calls fail, for a user who cannot mount a damaged file system:
// the child runs under a seccomp filter that hands each of its reads (read, pread64, preadv)
// and mode changes (fchmod, fchmodat) to this process, which lets the call go on to the
// kernel or answers it with an error; it also counts the syncs (fsync, fdatasync), and can
// send a signal at the first close or exit after a rename. The
// program sees a real failing system call; nothing is loaded into it. The same for a function
// run in a forked child of the test itself.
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
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace dialsift::support {

/// The system calls a supervised run gets wrong on purpose.
struct SyscallFaults {
  /// Reads of this file (read, pread64, preadv) that would take a byte at `read_from` or
  /// beyond fail with `read_error`; none when empty.
  std::string read_path;
  std::uint64_t read_from = 0;
  int read_error = EIO;
  /// When not 0, every fchmod and fchmodat fails with this error.
  int chmod_error = 0;
  /// When not 0, this signal is sent to the run at its first close or exit after a rename
  /// has put a file in place, before that call goes on.
  int signal_after_rename = 0;
  /// When not empty, the threads that read files below this folder are noted: those whose
  /// reads take a byte at `watched_from` or beyond.
  std::string watched_folder{};
  std::uint64_t watched_from = 0;
};

/// What a supervised run gave.
struct FaultedRun {
  std::string refused;                     // kSkip and why, when the fault cannot be set up
  RunResult run;                           // the run, when it could
  std::optional<std::uint64_t> failed_at;  // the file's offset at its first read that failed
  int chmods_failed = 0;                   // the mode changes answered with chmod_error
  int syncs = 0;                           // the fsync and fdatasync calls made
  std::set<pid_t> reading_threads;         // those that read below the watched folder
  pid_t pid = 0;                           // the child's, which is its first thread's id
  bool signalled_after_rename = false;     // signal_after_rename was sent
};

namespace read_fault_detail {

#if defined(__x86_64__)
inline constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
inline constexpr std::uint32_t kArch = 0;
#endif

// The calls that put a file in place by its new name.
inline bool IsRename(long nr) {
#if defined(__NR_rename)
  if (nr == __NR_rename) return true;
#endif
  return nr == __NR_renameat || nr == __NR_renameat2;
}

// The calls handed to the supervisor.
inline std::vector<long> WatchedCalls(const SyscallFaults& faults) {
  std::vector<long> calls = {__NR_read,     __NR_pread64, __NR_preadv,   __NR_fchmod,
                             __NR_fchmodat, __NR_fsync,   __NR_fdatasync};
#if defined(__NR_fchmodat2)
  calls.push_back(__NR_fchmodat2);
#endif
  if (faults.signal_after_rename != 0) {
#if defined(__NR_rename)
    calls.push_back(__NR_rename);
#endif
    calls.insert(calls.end(), {__NR_renameat, __NR_renameat2, __NR_close, __NR_exit_group});
  }
  return calls;
}

// In the child: every watched call from here on waits for this process's answer. The
// filter's listening descriptor, or -1 with errno set.
inline int InstallFilter(const SyscallFaults& faults) {
  const std::vector<long> calls = WatchedCalls(faults);
  const auto n = static_cast<unsigned char>(calls.size());
  std::vector<sock_filter> code = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, static_cast<unsigned char>(n + 1)),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (unsigned char i = 0; i < n; ++i) {
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(calls[i]),
                            static_cast<unsigned char>(n - i), 0));
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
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

// The path of descriptor `fd` of thread `tid`, as the system names it.
inline std::string FileOf(pid_t tid, std::uint64_t fd) {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink(
      "/proc/" + std::to_string(tid) + "/fd/" + std::to_string(fd), ec);
  return ec ? std::string() : path.string();
}

// The file offset of descriptor `fd` of thread `tid`.
inline std::optional<std::uint64_t> OffsetOf(pid_t tid, std::uint64_t fd) {
  std::ifstream info("/proc/" + std::to_string(tid) + "/fdinfo/" + std::to_string(fd));
  std::string key;
  std::uint64_t pos;
  if (info >> key >> pos && key == "pos:") return pos;
  return std::nullopt;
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
  return OffsetOf(tid, fd);
}

// The bytes a preadv of thread `tid` asks for: the sum of its `count` buffers at `iov`.
inline std::uint64_t VectorLength(pid_t tid, std::uint64_t iov, std::uint64_t count) {
  std::vector<iovec> vectors(static_cast<std::size_t>(std::min<std::uint64_t>(count, 1024)));
  const iovec local{vectors.data(), vectors.size() * sizeof(iovec)};
  const iovec remote{reinterpret_cast<void*>(iov), local.iov_len};
  if (::process_vm_readv(tid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(local.iov_len)) {
    return 0;
  }
  std::uint64_t total = 0;
  for (const iovec& v : vectors) total += v.iov_len;
  return total;
}

// Answers one watched call of the child: a read of the faulty file that would take a byte at
// the limit or beyond, or any mode change, fails as `faults` says; else the call goes on to
// the kernel. After a rename, the next close or exit first gets the signal `faults` names.
inline void Answer(int listener, const SyscallFaults& faults, const struct stat* file,
                   bool& renamed, FaultedRun& result) {
  seccomp_notif request{};
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) return;  // the caller died
  seccomp_notif_resp response{};
  response.id = request.id;
  response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  const auto fail = [&response](int error) {
    response.flags = 0;
    response.error = -error;
  };
  const auto nr = static_cast<long>(request.data.nr);
  const auto tid = static_cast<pid_t>(request.pid);
  const auto* const args = request.data.args;
  if (nr == __NR_read || nr == __NR_pread64 || nr == __NR_preadv) {
    const auto asked = [&] {
      return nr == __NR_preadv ? VectorLength(tid, args[1], args[2]) : args[2];
    };
    if (!faults.watched_folder.empty() &&
        FileOf(tid, args[0]).starts_with(faults.watched_folder + "/")) {
      // read goes from the descriptor's offset; the others say where they read.
      const std::uint64_t at = nr == __NR_read ? OffsetOf(tid, args[0]).value_or(0) : args[3];
      if (at + asked() > faults.watched_from) result.reading_threads.insert(tid);
    }
    const auto pos = file != nullptr ? OffsetIfFile(tid, args[0], *file) : std::nullopt;
    if (pos) {
      const std::uint64_t at = nr == __NR_read ? *pos : args[3];
      if (at + asked() > faults.read_from) {
        fail(faults.read_error);
        if (!result.failed_at) result.failed_at = at;
      }
    }
  } else if (nr == __NR_fsync || nr == __NR_fdatasync) {
    ++result.syncs;
  } else if (IsRename(nr)) {
    renamed = true;
  } else if (nr == __NR_close || nr == __NR_exit_group) {
    // Sent while the call waits for this answer: the signal is there before the call goes on.
    if (renamed && !result.signalled_after_rename) {
      result.signalled_after_rename = ::kill(tid, faults.signal_after_rename) == 0;
    }
  } else if (faults.chmod_error != 0) {
    fail(faults.chmod_error);
    ++result.chmods_failed;
  }
  ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

}  // namespace read_fault_detail

/// Runs `become` in a child under the supervisor, which makes the calls `faults` names fail:
/// `become` must end the child, by exec or _exit, with its output to the write end `fds[1]`.
inline FaultedRun RunSupervised(const SyscallFaults& faults,
                                const std::function<void(const int fds[2])>& become) {
  namespace detail = read_fault_detail;
  FaultedRun result;
  const auto refused = [&result](const std::string& why) {
    result.refused = std::string(kSkip) + why;
    return result;
  };
  struct stat file {};
  if (detail::kArch == 0) return refused("no seccomp filter for this machine");
  if (!faults.read_path.empty() && ::stat(faults.read_path.c_str(), &file) != 0) {
    return refused("cannot stat " + faults.read_path);
  }
  int fds[2];
  int sock[2];
  if (::pipe(fds) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = ::fork();
  result.pid = pid;
  if (pid == 0) {
    ::close(sock[0]);
    const int listener = detail::InstallFilter(faults);
    detail::SendDescriptor(sock[1], listener, errno);
    if (listener < 0) ::_exit(127);
    ::close(listener);
    ::close(sock[1]);
    become(fds);
    ::_exit(127);
  }
  ::close(fds[1]);
  ::close(sock[1]);
  int err = 0;
  const int listener = detail::ReceiveDescriptor(sock[0], &err);
  ::close(sock[0]);
  if (listener < 0) {
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return refused(std::string("no seccomp filter here: ") + std::strerror(err));
  }
  const struct stat* const faulty = faults.read_path.empty() ? nullptr : &file;
  // Until the child is gone: its output taken as it comes, its calls answered.
  bool output_open = true;
  bool listening = true;
  bool reaped = false;
  bool renamed = false;
  while (!reaped) {
    pollfd watch[2] = {{listening ? listener : -1, POLLIN, 0},
                       {output_open ? fds[0] : -1, POLLIN, 0}};
    if (::poll(watch, 2, output_open ? -1 : 10) < 0 && errno != EINTR) {
      throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
    }
    if (watch[0].revents & POLLIN) {
      detail::Answer(listener, faults, faulty, renamed, result);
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

/// Runs the binary as RunDialsift does, under the supervisor with `faults`.
inline FaultedRun RunDialsiftWithFaults(const std::vector<std::string>& args,
                                        const std::string& cwd, const SyscallFaults& faults) {
  const std::string binary = BinaryPath();
  return RunSupervised(faults, [&](const int fds[2]) { ExecDialsift(args, cwd, binary, fds); });
}

/// Runs the binary as RunDialsift does, but each read of the file at `path` that would take
/// a byte at offset `limit` or beyond fails with `error`, as on a disk bad from there on.
inline FaultedRun RunDialsiftWithReadError(const std::vector<std::string>& args,
                                           const std::string& cwd, const std::string& path,
                                           std::uint64_t limit, int error) {
  return RunDialsiftWithFaults(args, cwd, SyscallFaults{path, limit, error, 0});
}

/// What a forked child with failing reads reported.
struct FaultedChild {
  std::string refused;                     // kSkip and why, when the fault cannot be set up
  std::string report;                      // what `body` returned
  std::optional<std::uint64_t> failed_at;  // the file's offset at its first read that failed
};

/// Runs `body` in a forked child, as InChild does, in which each read of the file at `path`
/// that would take a byte at offset `limit` or beyond fails with `error`.
inline FaultedChild InChildWithReadError(const std::function<std::string()>& body,
                                         const std::string& path, std::uint64_t limit, int error) {
  const FaultedRun run = RunSupervised(SyscallFaults{path, limit, error, 0}, [&](const int fds[2]) {
    ::close(fds[0]);
    ReportAndExit(body, fds[1]);
  });
  FaultedChild child{run.refused, run.run.out, run.failed_at};
  if (run.run.signal != 0) child.report += " (child ended by signal)";
  return child;
}

}  // namespace dialsift::support
