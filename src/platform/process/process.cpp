// Processes through /proc, signals, posix_spawn (fork for a guarded start) and pidfds.
#include "platform/process/process.h"

#include "platform/process/command_line.h"
#include "platform/process/process_children.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plat {

namespace {

bool IsSingleProcessId(uint32_t pid) { return pid != 0 && pid <= static_cast<uint32_t>(INT_MAX); }

// The comparable form of an image name: its file name without folders and without a final
// ".exe", in lower case.
std::wstring ImageKey(const std::wstring& name) { return ProgramKey(name); }

}  // namespace

namespace detail {

namespace {
// The children of ours that a handle (or the reaper) answers for: every child a start made.
std::set<int>& HandledChildren() {
  static std::set<int>* children = new std::set<int>();
  return *children;
}
}  // namespace

std::mutex& ChildrenLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

bool IsHandledChild(int pid) { return HandledChildren().count(pid) != 0; }

void ForgetHandledChild(int pid) { HandledChildren().erase(pid); }

void AddHandledChild(int pid) { HandledChildren().insert(pid); }

}  // namespace detail

bool CanOpenProcess(uint32_t pid) {
  if (!IsSingleProcessId(pid)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

bool ReadProcessImage(uint32_t pid, std::wstring& name, bool& truncated) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink(base + "/exe", ec);
  if (!ec && !exe.filename().empty()) {
    name = FromUtf8(exe.filename().string());
    truncated = false;
    return true;
  }
  std::ifstream comm(base + "/comm");
  std::string line;
  if (!std::getline(comm, line) || line.empty()) return false;
  name = FromUtf8(line);
  truncated = line.size() >= 15;
  return true;
}

bool ProcessRunsImage(uint32_t pid, const std::wstring& imageName, std::wstring& running) {
  running.clear();
  bool truncated = false;
  if (!ReadProcessImage(pid, running, truncated)) return false;
  const std::wstring want = ImageKey(imageName);
  const std::wstring have = ImageKey(running);
  if (want == have) return true;
  return truncated && want.size() > have.size() && want.compare(0, have.size(), have) == 0;
}

bool TerminateProcess(uint32_t pid) {
  if (!IsSingleProcessId(pid)) {
    errno = EINVAL;
    return false;
  }
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

std::wstring StartErrorText(uint32_t code) {
  if (code == kDirectoryInvalid) return L"The directory name is invalid.";
  return WinErrorText(code);
}

namespace {

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSignal(int fd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0));
}

// The process id a pidfd stands for (from its fdinfo), or -1.
int PidOfPidfd(int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("Pid:", 0) == 0) return std::atoi(line.c_str() + 4);
  }
  return -1;
}

// Reaps the process of the pidfd when it has ended (blocking only when asked).
bool ReapPidfd(int fd, bool block) {
  siginfo_t info{};
  const int flags = WEXITED | (block ? 0 : WNOHANG);
  if (::waitid(P_PIDFD, static_cast<id_t>(fd), &info, flags) != 0) return errno == ECHILD;
  return info.si_pid != 0;
}

}  // namespace

// One thread for the whole process: it reaps the children whose handles were let go while they
// still ran, and sends the late SIGKILL of the groups being ended.
class Reaper {
 public:
  static Reaper& Instance() {
    static Reaper* reaper = new Reaper();  // lives as long as the process; never joined
    return *reaper;
  }

  void Adopt(int pidfd) {
    {
      std::lock_guard<std::mutex> guard(m_Lock);
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = pidfd;
      if (::epoll_ctl(m_Epoll, EPOLL_CTL_ADD, pidfd, &event) == 0) {
        m_Orphans.insert(pidfd);
        Wake();
        return;
      }
    }
    // Cannot watch it: wait here rather than leave a zombie.
    const int pid = PidOfPidfd(pidfd);
    ReapPidfd(pidfd, true);
    {
      std::lock_guard<std::mutex> children(detail::ChildrenLock());
      detail::ForgetHandledChild(pid);
    }
    ::close(pidfd);
  }

  void KillLater(std::shared_ptr<Process> process, int64_t graceMs) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Pending.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs),
                      std::move(process));
    Wake();
  }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  Reaper() {
    m_Epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_Wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_Wake;
    ::epoll_ctl(m_Epoll, EPOLL_CTL_ADD, m_Wake, &event);
    std::thread([this] { Loop(); }).detach();
  }

  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_Wake, &one, sizeof one);
  }

  void Loop() {
    for (;;) {
      int timeoutMs = -1;
      {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (!m_Pending.empty()) {
          const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
              m_Pending.begin()->first - std::chrono::steady_clock::now());
          timeoutMs = static_cast<int>(std::max<int64_t>(0, wait.count()) + 1);
        }
      }
      epoll_event events[16];
      const int count = ::epoll_wait(m_Epoll, events, 16, timeoutMs);
      for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if (fd == m_Wake) {
          uint64_t value = 0;
          [[maybe_unused]] const ssize_t n = ::read(m_Wake, &value, sizeof value);
          continue;
        }
        {
          // Reaped and forgotten at once: a new child that takes the id is handled again.
          const int pid = PidOfPidfd(fd);
          std::lock_guard<std::mutex> children(detail::ChildrenLock());
          if (!ReapPidfd(fd, false)) continue;
          detail::ForgetHandledChild(pid);
        }
        std::lock_guard<std::mutex> guard(m_Lock);
        ::epoll_ctl(m_Epoll, EPOLL_CTL_DEL, fd, nullptr);
        m_Orphans.erase(fd);
        ::close(fd);
      }
      // Due kills are sent and their handles dropped outside the lock: dropping the last
      // handle may adopt the process, which takes the lock.
      std::vector<std::shared_ptr<Process>> due;
      {
        std::lock_guard<std::mutex> guard(m_Lock);
        const TimePoint now = std::chrono::steady_clock::now();
        while (!m_Pending.empty() && m_Pending.begin()->first <= now) {
          due.push_back(std::move(m_Pending.begin()->second));
          m_Pending.erase(m_Pending.begin());
        }
      }
      for (auto& process : due) process->SignalGroup(SIGKILL);
    }
  }

  std::mutex m_Lock;
  int m_Epoll = -1;
  int m_Wake = -1;
  std::set<int> m_Orphans;
  std::multimap<TimePoint, std::shared_ptr<Process>> m_Pending;
};

Process::~Process() {
  if (m_GuardFd >= 0) ::close(m_GuardFd);  // the guard ends the group (endsWithUs)
  if (m_PidFd < 0) return;
  {
    std::lock_guard<std::mutex> children(detail::ChildrenLock());
    if (ReapPidfd(m_PidFd, false)) {
      detail::ForgetHandledChild(static_cast<int>(m_Pid));
      ::close(m_PidFd);
      return;
    }
  }
  Reaper::Instance().Adopt(m_PidFd);
}

std::shared_ptr<Process> Process::Finished(int exitCode) {
  std::shared_ptr<Process> process(new Process());
  process->m_Exited = true;
  process->m_ExitCode = exitCode;
  return process;
}

bool Process::CheckExited(int timeoutMs) {
  if (m_Exited || m_PidFd < 0) return true;
  pollfd entry{m_PidFd, POLLIN, 0};
  if (::poll(&entry, 1, timeoutMs) <= 0) return false;
  // Read the status but leave the process unreaped: its id stays ours while the handle lives.
  siginfo_t info{};
  if (::waitid(P_PIDFD, static_cast<id_t>(m_PidFd), &info, WEXITED | WNOWAIT | WNOHANG) != 0 ||
      info.si_pid == 0)
    return false;
  m_Exited = true;
  m_ExitCode = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return true;
}

bool Process::Running() {
  std::lock_guard<std::mutex> guard(m_Lock);
  return !CheckExited(0);
}

bool Process::Wait(int64_t timeoutMs, int* exitCode) {
  int fd = -1;
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!CheckExited(0)) fd = m_PidFd;
  }
  if (fd >= 0) {
    pollfd entry{fd, POLLIN, 0};
    const int wait = timeoutMs < 0 ? -1 : static_cast<int>(std::min<int64_t>(timeoutMs, INT_MAX));
    while (::poll(&entry, 1, wait) < 0 && errno == EINTR) {
    }
  }
  std::lock_guard<std::mutex> guard(m_Lock);
  if (!CheckExited(0)) return false;
  if (exitCode) *exitCode = m_ExitCode;
  return true;
}

bool Process::Terminate() {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (CheckExited(0)) return false;
  // The guard of an endsWithUs start leads a group that is ended whole.
  if (m_GuardFd >= 0) return ::killpg(static_cast<pid_t>(m_Pid), SIGKILL) == 0;
  return PidfdSignal(m_PidFd, SIGKILL) == 0;
}

void Process::SignalGroup(int signal) {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (m_PidFd < 0) return;
  // The leader is not reaped while this handle lives, so its id still names our group.
  if (m_OwnGroup)
    ::killpg(static_cast<pid_t>(m_Pid), signal);
  else if (!CheckExited(0))
    PidfdSignal(m_PidFd, signal);
}

void Process::EndGroup(int64_t graceMs) {
  if (m_PidFd < 0) return;
  SignalGroup(SIGTERM);
  // Handles are shared by construction (Spawn): this one stays alive until the late kill.
  if (std::shared_ptr<Process> self = m_Self.lock()) Reaper::Instance().KillLater(std::move(self), graceMs);
}

namespace {

// ---- the guard of an endsWithUs start -------------------------------------------------------
// The guard is a fork of this process, which has other threads: from the fork to its end (or
// the program's exec) it calls only what is safe in a child of such a process, and allocates
// nothing. Everything it needs is made before the fork.

struct GuardPlan {
  const char* program;
  char* const* argv;
  const char* workingFolder;  // null: ours
  int stdoutFd, stderrFd;     // -1: /dev/null
  int guardFd;                // the read end of the pipe whose other end stays with us
  int errorFd;                // where the program's side writes errno when it cannot start
};

[[noreturn]] void FailStart(int errorFd, int number) {
  [[maybe_unused]] const ssize_t n = ::write(errorFd, &number, sizeof number);
  _exit(127);
}

// The program's side, in the guard's group: standard handles, folder, signals, exec.
[[noreturn]] void StartProgram(const GuardPlan& plan) {
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) FailStart(plan.errorFd, errno);
  if (::dup2(devNull, 0) < 0) FailStart(plan.errorFd, errno);
  const int targets[2] = {1, 2};
  const int sources[2] = {plan.stdoutFd, plan.stderrFd};
  for (int i = 0; i < 2; ++i) {
    if (::dup2(sources[i] >= 0 ? sources[i] : devNull, targets[i]) < 0) FailStart(plan.errorFd, errno);
  }
  if (plan.workingFolder && ::chdir(plan.workingFolder) != 0) FailStart(plan.errorFd, errno);
  // Only the standard handles reach the program (the error pipe closes at the exec).
  ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
  ::execve(plan.program, plan.argv, environ);
  FailStart(plan.errorFd, errno);
}

// The guard: leads the group, starts the program and waits for whichever comes first, the
// program's end (whose exit code becomes its own) or ours (the pipe's other end closes), on
// which the whole group, the guard included, is killed.
[[noreturn]] void RunGuard(const GuardPlan& plan) {
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) ::sigaction(number, &standard, nullptr);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const pid_t program = ::fork();
  if (program < 0) FailStart(plan.errorFd, errno);
  if (program == 0) StartProgram(plan);
  // Nothing of ours stays open in the guard but the pipe: a lock that one of our descriptors
  // holds must end with us, not with the group.
  if (::dup2(plan.guardFd, 3) < 0) ::kill(0, SIGKILL);
  ::syscall(SYS_close_range, 4u, ~0u, 0u);
  const int programFd = PidfdOpen(program);
  pollfd watched[2] = {{3, POLLIN, 0}, {programFd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(watched, programFd >= 0 ? 2 : 1, programFd >= 0 ? -1 : 100);
    if (ready < 0 && errno != EINTR) ::kill(0, SIGKILL);
    if (ready > 0 && watched[0].revents != 0) ::kill(0, SIGKILL);  // we have ended
    int status = 0;
    if (::waitpid(program, &status, WNOHANG) == program) {
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
  }
}

// Starts the guard, which starts the program; its pid, with the write end of the guard's pipe
// in `guardFd`, or -1 with the errno.
pid_t SpawnGuarded(const SpawnRequest& request, char* const* argv, int& guardFd, int& number) {
  int guardPipe[2] = {-1, -1};
  int errorPipe[2] = {-1, -1};
  if (::pipe2(guardPipe, O_CLOEXEC) != 0 || ::pipe2(errorPipe, O_CLOEXEC) != 0) {
    number = errno;
    for (const int fd : {guardPipe[0], guardPipe[1], errorPipe[0], errorPipe[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return -1;
  }
  const GuardPlan plan{request.program.c_str(), argv,
                       request.workingFolder.empty() ? nullptr : request.workingFolder.c_str(),
                       request.stdoutFd, request.stderrFd, guardPipe[0], errorPipe[1]};
  const pid_t guard = ::fork();
  if (guard == 0) RunGuard(plan);
  number = errno;
  ::close(guardPipe[0]);
  ::close(errorPipe[1]);
  if (guard < 0) {
    ::close(guardPipe[1]);
    ::close(errorPipe[0]);
    return -1;
  }
  ::setpgid(guard, guard);  // as the guard does itself: whichever runs first
  // The program's side closes its end at the exec, the guard right after starting it: the
  // end of the pipe without a word means the program runs.
  int failed = 0;
  ssize_t n = 0;
  while ((n = ::read(errorPipe[0], &failed, sizeof failed)) < 0 && errno == EINTR) {
  }
  ::close(errorPipe[0]);
  if (n == static_cast<ssize_t>(sizeof failed)) {
    ::close(guardPipe[1]);
    ::waitpid(guard, nullptr, 0);
    number = failed;
    return -1;
  }
  guardFd = guardPipe[1];
  return guard;
}

}  // namespace

ProcessHandle Spawn(const SpawnRequest& request, uint32_t& error) {
  // From the start until the child is handled: the keeper of the trees must not take a child
  // just made for an orphan.
  std::lock_guard<std::mutex> children(detail::ChildrenLock());
  error = 0;
  if (!request.workingFolder.empty()) {
    struct stat info {};
    if (::stat(request.workingFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      error = kDirectoryInvalid;
      return nullptr;
    }
  }
  if (request.endsWithUs) {
    std::vector<char*> argv;
    for (const std::string& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int guardFd = -1;
    int number = 0;
    const pid_t guard = SpawnGuarded(request, argv.data(), guardFd, number);
    if (guard < 0) {
      error = WinErrorFromErrno(number);
      return nullptr;
    }
    return Process::Adopt(guard, true, guardFd, error);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.detached)
    flags |= POSIX_SPAWN_SETSID;
  else if (request.ownGroup)
    flags |= POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attributes, flags);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int targets[2] = {1, 2};
  const int sources[2] = {request.stdoutFd, request.stderrFd};
  for (int i = 0; i < 2; ++i) {
    if (sources[i] >= 0)
      posix_spawn_file_actions_adddup2(&actions, sources[i], targets[i]);
    else
      posix_spawn_file_actions_addopen(&actions, targets[i], "/dev/null", O_WRONLY, 0);
  }
  if (!request.workingFolder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, request.workingFolder.c_str());
  // Only the standard handles reach the child, whatever another part of us left inheritable.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::vector<char*> argv;
  for (const std::string& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(),
                               environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    error = WinErrorFromErrno(rc);
    return nullptr;
  }
  return Process::Adopt(pid, request.ownGroup || request.detached, -1, error);
}

ProcessHandle Process::Adopt(int pid, bool ownGroup, int guardFd, uint32_t& error) {
  const int pidfd = PidfdOpen(pid);
  if (pidfd < 0) {
    // Without a handle the child cannot be kept safely: end it now.
    error = LastWinError();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (guardFd >= 0) ::close(guardFd);
    return nullptr;
  }
  detail::AddHandledChild(pid);
  std::shared_ptr<Process> process(new Process());
  process->m_Pid = static_cast<uint32_t>(pid);
  process->m_PidFd = pidfd;
  process->m_OwnGroup = ownGroup;
  process->m_GuardFd = guardFd;
  process->m_Self = process;
  return process;
}

}  // namespace plat
