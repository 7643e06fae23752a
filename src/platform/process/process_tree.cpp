// Started trees through the child subreaper, /proc and pidfds: one thread watches the members
// of every tracked tree and, when one ends, takes the orphans that came to us for that tree's;
// while the members run it notes their descendants, so that one whose parent ends later is
// still known by its id and start time.
#include "platform/process/process_tree.h"

#include "platform/process/process_children.h"
#include "platform/process/process_snapshot.h"
#include "platform/base/text_codec.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <csignal>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plat {

namespace {

int PidfdOpen(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSignal(int fd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0));
}

// A process as /proc tells it.
struct Stat {
  int pid = 0;
  int ppid = 0;
  int pgid = 0;
  char state = 0;
  unsigned long long start = 0;  // clock ticks after boot: with the pid, one process for ever
};

bool ReadStat(int pid, Stat& stat) {
  ProcessStat read;
  if (!ReadProcessStat(static_cast<uint32_t>(pid), read)) return false;
  stat = {pid, read.parent, read.group, read.state, read.startTime};
  return true;
}

// Every process of the machine.
std::vector<Stat> AllProcesses() {
  std::vector<Stat> all;
  for (const uint32_t pid : ListProcessIds()) {
    Stat stat;
    if (ReadStat(static_cast<int>(pid), stat)) all.push_back(stat);
  }
  return all;
}

// Our children, from the children lists of our threads.
std::vector<int> OurChildren() {
  std::vector<int> children;
  std::error_code failed;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", failed)) {
    std::ifstream in(task.path() / "children");
    for (int pid = 0; in >> pid;) children.push_back(pid);
  }
  return children;
}

using Identity = std::pair<int, unsigned long long>;  // pid, start time

struct Tree {
  int rootPid = 0;
  int rootGroup = 0;                // the root's own process group
  std::map<int, int> members;       // pid -> pidfd: the root and the orphans taken for the tree
  std::set<Identity> descendants;   // noted while their parents ran
  bool memberEnded = false;         // since the last sorting
  bool rootEnded = false;           // its end seen: no longer watched
};

class TreeKeeper {
 public:
  static TreeKeeper& Instance() {
    static TreeKeeper* keeper = new TreeKeeper();  // lives as long as the process
    return *keeper;
  }

  // As the subreaper: starts the thread, which also reaps the orphans no tree takes.
  void StartAsSubreaper() {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Subreaper = true;
    StartLocked();
  }

  void Track(const ProcessHandle& root) {
    const int pid = static_cast<int>(root->Id());
    const int fd = PidfdOpen(pid);
    if (fd < 0) return;
    std::lock_guard<std::mutex> guard(m_Lock);
    Tree& tree = m_Trees[pid];
    tree.rootPid = pid;
    tree.rootGroup = pid;
    tree.members[pid] = fd;
    StartLocked();
    Wake();
  }

  std::vector<EndedProcess> End(const ProcessHandle& root) {
    const int rootPid = static_cast<int>(root->Id());
    std::vector<EndedProcess> ended;
    std::lock_guard<std::mutex> guard(m_Lock);
    auto found = m_Trees.find(rootPid);
    Tree fallback;
    fallback.rootPid = rootPid;
    fallback.rootGroup = rootPid;
    Tree& tree = found != m_Trees.end() ? found->second : fallback;
    // The orphans of members that ended since the last sorting are the tree's.
    Sort();
    // A few rounds: a process may start another while the tree is being ended.
    std::set<Identity> signalled;
    for (int round = 0; round < 5; ++round) {
      const std::vector<Stat> all = AllProcesses();
      std::set<int> inTree;
      for (const auto& [pid, fd] : tree.members) inTree.insert(pid);
      inTree.insert(rootPid);
      for (const Stat& stat : all) {
        if (stat.pgid == tree.rootGroup || tree.descendants.count({stat.pid, stat.start}) != 0)
          inTree.insert(stat.pid);
      }
      for (bool grown = true; grown;) {
        grown = false;
        for (const Stat& stat : all) {
          if (inTree.count(stat.ppid) != 0 && inTree.insert(stat.pid).second) grown = true;
        }
      }
      bool any = false;
      for (const Stat& stat : all) {
        if (inTree.count(stat.pid) == 0 || stat.state == 'Z' || stat.state == 'X') continue;
        if (!signalled.insert({stat.pid, stat.start}).second) continue;
        if (!SignalIfSame(stat)) continue;
        any = true;
        EndedProcess entry;
        entry.pid = static_cast<uint32_t>(stat.pid);
        bool truncated = false;
        ReadProcessImage(entry.pid, entry.name, truncated);
        ended.push_back(std::move(entry));
      }
      if (!any) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::stable_partition(ended.begin(), ended.end(),
                          [rootPid](const EndedProcess& e) { return static_cast<int>(e.pid) == rootPid; });
    if (found != m_Trees.end()) {
      // The root is reaped by its handle; the orphans taken for the tree by the keeper.
      for (auto& [pid, fd] : found->second.members) {
        if (pid != rootPid) m_Ending.emplace(pid, fd);
        else ::close(fd);
      }
      m_Trees.erase(found);
    }
    return ended;
  }

 private:
  TreeKeeper() = default;

  void StartLocked() {
    if (m_Started) return;
    m_Started = true;
    m_Wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread([this] { Loop(); }).detach();
  }

  // Makes the loop watch the members anew.
  void Wake() {
    const uint64_t one = 1;
    if (m_Wake >= 0) [[maybe_unused]] const ssize_t n = ::write(m_Wake, &one, sizeof one);
  }

  // Signals the process by a pidfd when it is still the one seen (its start time).
  static bool SignalIfSame(const Stat& seen) {
    const int fd = PidfdOpen(seen.pid);
    if (fd < 0) return false;
    Stat now;
    const bool same = ReadStat(seen.pid, now) && now.start == seen.start;
    const bool sent = same && PidfdSignal(fd, SIGKILL) == 0;
    ::close(fd);
    return sent;
  }

  void Loop() {
    for (;;) {
      std::vector<pollfd> watched;
      if (m_Wake >= 0) watched.push_back({m_Wake, POLLIN, 0});
      {
        std::lock_guard<std::mutex> guard(m_Lock);
        for (auto& [pid, tree] : m_Trees) {
          for (auto& [member, fd] : tree.members) {
            if (member != tree.rootPid || !tree.rootEnded) watched.push_back({fd, POLLIN, 0});
          }
        }
        for (auto& [pid, fd] : m_Ending) watched.push_back({fd, POLLIN, 0});
      }
      // A member's end is seen at once; the notes of descendants are made once a second.
      ::poll(watched.data(), watched.size(), 1000);
      if (m_Wake >= 0) {
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_Wake, &value, sizeof value);
      }
      std::lock_guard<std::mutex> guard(m_Lock);
      Sort();
      Note();
    }
  }

  // Takes the orphans that came to us: each for the tree that noted it, else for a tree one of
  // whose members ended since the last sorting; reaps those no tree takes once they end, and
  // the members that ended (the root is its handle's to reap).
  void Sort() {
    SeeEnds();
    // Only a subreaper's orphans are ours: without it, a child of ours that no start made is
    // some other part's of this program, to wait for and to keep.
    if (!m_Subreaper) {
      for (auto& [root, tree] : m_Trees) tree.memberEnded = false;
      return;
    }
    std::lock_guard<std::mutex> children(detail::ChildrenLock());
    for (const int pid : OurChildren()) {
      if (detail::IsHandledChild(pid) || Taken(pid)) continue;
      Stat stat;
      if (!ReadStat(pid, stat)) continue;
      Tree* owner = nullptr;
      for (auto& [root, tree] : m_Trees) {
        if (tree.descendants.count({pid, stat.start}) != 0) owner = &tree;
      }
      for (auto& [root, tree] : m_Trees) {
        if (owner == nullptr && tree.memberEnded) owner = &tree;
      }
      if (owner == nullptr) {
        if (stat.state == 'Z') ::waitpid(pid, nullptr, WNOHANG);
        continue;
      }
      const int fd = PidfdOpen(pid);
      if (fd >= 0) owner->members[pid] = fd;
    }
    for (auto tree = m_Trees.begin(); tree != m_Trees.end();) {
      tree->second.memberEnded = false;
      for (auto it = tree->second.members.begin(); it != tree->second.members.end();) {
        if (it->first != tree->second.rootPid && Reap(it->second)) {
          ::close(it->second);
          it = tree->second.members.erase(it);
        } else {
          ++it;
        }
      }
      // A tree whose root and orphans all ended has nothing left: what was still running of it
      // came to us, and was taken, when its parent ended.
      if (tree->second.rootEnded && tree->second.members.size() == 1) {
        ::close(tree->second.members.begin()->second);
        tree = m_Trees.erase(tree);
      } else {
        ++tree;
      }
    }
    for (auto it = m_Ending.begin(); it != m_Ending.end();) {
      if (Reap(it->second)) {
        ::close(it->second);
        it = m_Ending.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Marks the trees whose members ended since they were last looked at.
  void SeeEnds() {
    for (auto& [root, tree] : m_Trees) {
      for (auto& [member, fd] : tree.members) {
        if (member == tree.rootPid && tree.rootEnded) continue;
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 0) != 1) continue;
        tree.memberEnded = true;
        if (member == tree.rootPid) tree.rootEnded = true;
      }
    }
  }

  // Notes the descendants of every tree's members that run.
  void Note() {
    if (m_Trees.empty()) return;
    const std::vector<Stat> all = AllProcesses();
    for (auto& [root, tree] : m_Trees) {
      std::set<int> inTree;
      for (const auto& [pid, fd] : tree.members) inTree.insert(pid);
      for (bool grown = true; grown;) {
        grown = false;
        for (const Stat& stat : all) {
          if ((inTree.count(stat.ppid) != 0 || stat.pgid == tree.rootGroup) &&
              inTree.insert(stat.pid).second) {
            grown = true;
            tree.descendants.insert({stat.pid, stat.start});
          }
        }
      }
    }
  }

  bool Taken(int pid) const {
    for (const auto& [root, tree] : m_Trees) {
      if (tree.members.count(pid) != 0) return true;
    }
    return m_Ending.count(pid) != 0;
  }

  static bool Reap(int fd) {
    siginfo_t info{};
    return ::waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0;
  }

  std::mutex m_Lock;
  bool m_Started = false;
  bool m_Subreaper = false;
  int m_Wake = -1;  // an eventfd
  std::map<int, Tree> m_Trees;  // by root pid
  std::map<int, int> m_Ending;  // orphans of ended trees, until they are reaped: pid -> pidfd
};

}  // namespace

bool BecomeChildSubreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return false;
  TreeKeeper::Instance().StartAsSubreaper();
  return true;
}

void TrackProcessTree(const ProcessHandle& root) {
  if (!root || root->Id() == 0) return;
  TreeKeeper::Instance().Track(root);
}

std::vector<EndedProcess> EndProcessTree(const ProcessHandle& root) {
  if (!root || root->Id() == 0) return {};
  return TreeKeeper::Instance().End(root);
}

}  // namespace plat
