// Process snapshots from /proc and the in-process task killer.
#include "platform/process/process_snapshot.h"

#include "platform/base/ascii.h"
#include "platform/process/command_line.h"
#include "platform/base/paths.h"
#include "platform/process/process.h"
#include "platform/base/text_codec.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

namespace {

// Reads the text files under /proc into process entries, and matches and signals processes by
// them. TakeProcessSnapshot fills an entry from several separate reads, so a process that ends in
// between is left out. RunTaskKill parses all its arguments before it takes a snapshot, then hands
// the matching entries to SignalEntry. An id can pass to a new process after the snapshot, so pid
// and start time together name a process, and SignalEntry compares the start time again before it
// sends. No state is kept between calls.
bool ReadStat(uint32_t pid, char& state, uint64_t& startTime) {
  ProcessStat stat;
  if (!ReadProcessStat(pid, stat)) return false;
  state = stat.state;
  startTime = stat.startTime;
  return true;
}

// The Uid line lists the real, effective, saved and file system ids in that order, so the first
// number is the real one.
bool ReadRealUid(uint32_t pid, uint32_t& uid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 4, "Uid:") == 0) {
      std::istringstream fields(line.substr(4));
      return static_cast<bool>(fields >> uid);
    }
  }
  return false;
}

std::wstring TrimBlanks(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return L"";
  return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

// "USERNAME eq x" -> key "username", value "x"; false for any other form.
bool ParseFilter(const std::wstring& filter, std::wstring& key, std::wstring& value) {
  // The position found in the lowered copy also cuts the original, so the value keeps its case:
  // "USERNAME eq Bob" matches at 8, and the value starts at 12, past the four characters of the
  // separator.
  const size_t at = ToLowerAscii(filter).find(L" eq ");
  if (at == std::wstring::npos) return false;
  key = ToLowerAscii(TrimBlanks(filter.substr(0, at)));
  value = TrimBlanks(filter.substr(at + 4));
  return !key.empty();
}

}  // namespace

bool ReadProcessStat(uint32_t pid, ProcessStat& stat) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // Fields 3 on, after the parenthesised name, which may hold blanks and parentheses.
  const size_t close = line.rfind(')');
  // When close + 2 equals the size, substr gives an empty string and the read of the state fails;
  // beyond the size it would throw.
  if (close == std::string::npos || close + 2 > line.size()) return false;
  std::istringstream fields(line.substr(close + 2));
  if (!(fields >> stat.state >> stat.parent >> stat.group)) return false;
  std::string field;
  // State, parent and group were fields 3 to 5, so counting goes on at 6. Fields 6 to 21 are read
  // as plain strings and dropped, as some may be negative; only field 22, the start time, is
  // converted.
  for (int index = 6; index <= 22 && fields >> field; ++index) {
    if (index == 22) {
      stat.startTime = std::stoull(field);
      return true;
    }
  }
  return false;
}

std::vector<uint32_t> ListProcessIds() {
  std::vector<uint32_t> ids;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = item.path().filename().string();
    // /proc also holds names such as "self" and "meminfo", on which stoul would throw; only names
    // made of digits are process ids.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    ids.push_back(static_cast<uint32_t>(std::stoul(name)));
  }
  return ids;
}

std::vector<ProcessEntry> TakeProcessSnapshot() {
  std::vector<ProcessEntry> entries;
  for (const uint32_t pid : ListProcessIds()) {
    ProcessEntry entry;
    entry.pid = pid;
    char state = 0;
    // A process that has ended (a zombie not yet reaped) is no longer running anything.
    if (!ReadStat(entry.pid, state, entry.startTime) || state == 'Z') continue;
    if (!ReadRealUid(entry.pid, entry.realUid)) continue;
    if (!ReadProcessImage(entry.pid, entry.imageName, entry.truncated)) continue;
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return entries;
}

std::wstring UserNameOfUid(uint32_t uid) {
  passwd record{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // An unknown id also returns 0 but leaves found null, so both are tested. The name points into
  // buffer and must be converted before that goes.
  if (::getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found) == 0 && found)
    return FromUtf8(found->pw_name);
  return std::to_wstring(uid);
}

bool EntryRunsImage(const ProcessEntry& entry, const std::wstring& imageName) {
  const std::wstring want = ProgramKey(imageName);
  const std::wstring have = ProgramKey(entry.imageName);
  if (want == have) return true;
  // Only a cut name may match as a beginning: the 15 characters "averylongprogra" match a wanted
  // "averylongprogram". An uncut name has to be equal, or "note" would match "notepad".
  return entry.truncated && want.size() > have.size() && want.compare(0, have.size(), have) == 0;
}

bool SignalEntry(const ProcessEntry& entry, int signal) {
  // The pidfd has to be opened before the start time is read. In the other order the id could
  // change hands between the check and the signal.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, entry.pid, 0));
  if (fd < 0) return false;
  // The handle pins the process now; the start time tells whether it is the one we saw.
  uint64_t startTime = 0;
  char state = 0;
  bool sent = false;
  if (ReadStat(entry.pid, state, startTime) && startTime == entry.startTime)
    sent = ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0;
  ::close(fd);
  return sent;
}

int RunTaskKill(const std::vector<std::wstring>& args) {
  std::wstring image;
  std::wstring user;
  bool force = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring option = ToLowerAscii(args[i]);
    if (option == L"/f") {
      force = true;
    } else if (option == L"/t") {
      // Child processes of the ended ones are not followed.
    } else if ((option == L"/im" || option == L"/fi") && i + 1 < args.size()) {
      // Steps over the value, so the loop does not read it as an option. An /IM or /FI that comes
      // last has no value and ends in the final else with 1.
      const std::wstring& value = args[++i];
      if (option == L"/im") {
        image = value;
        continue;
      }
      std::wstring key, wanted;
      if (!ParseFilter(value, key, wanted)) return 1;
      if (key == L"imagename")
        image = wanted;
      else if (key == L"username")
        user = wanted;
      else
        return 1;
    } else {
      return 1;
    }
  }
  if (image.empty()) return 1;
  // A "DOMAIN\user" filter names the user after its domain.
  user = AfterLastBackslash(user);
  const uint32_t ours = ::getuid();
  bool ended = false;
  for (const ProcessEntry& entry : TakeProcessSnapshot()) {
    if (entry.realUid != ours || !EntryRunsImage(entry, image)) continue;
    // Only our own processes get this far, so a filter naming another user matches nothing and the
    // result is 128.
    if (!user.empty() && ToLowerAscii(UserNameOfUid(entry.realUid)) != ToLowerAscii(user)) continue;
    // One delivered signal is enough for exit code 0, even when others fail. Nothing waits for the
    // processes to end.
    if (SignalEntry(entry, force ? SIGKILL : SIGTERM)) ended = true;
  }
  return ended ? 0 : 128;
}

}  // namespace plat
