// The channel agent: serves the channel file in its work folder, one request at a time, and
// carries the requests out on this session's processes and desktop. Start-up (the program's
// entry) lives in agent_startup.cpp; this class is the loop and the handlers.
#pragma once

#include "core/remote/channel_protocol.h"
#include "platform/channel_file.h"
#include "platform/process.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

/// Where the agent lives.
struct AgentPlace {
  std::string workFolder;      ///< native path of the work folder (the channel folder)
  std::string exeFolder;       ///< native path of the program's folder
  std::wstring userName;       ///< the login name of the agent's user
};

class CChannelAgent {
 public:
  /// The first look comes this long after the ready message, the later ones this long after
  /// the previous look (and its answer).
  static constexpr int64_t kFirstLookMs = 1000;
  static constexpr int64_t kLookMs = 500;

  explicit CChannelAgent(AgentPlace place);
  virtual ~CChannelAgent();
  CChannelAgent(const CChannelAgent&) = delete;
  CChannelAgent& operator=(const CChannelAgent&) = delete;

  /// Writes the ready message (a request left in the file from before is overwritten and not
  /// carried out) and returns the wait before the first look.
  int64_t Start();
  /// One look at the channel file: a reset is answered with the ready message, a request is
  /// taken (PROCESSING), carried out and answered. Returns the wait before the next look.
  int64_t Look();
  /// Start, then looks on the clock service until a log-off ended the agent.
  void Run();
  /// True once LOGOFF_SESSION was served: the agent is to end.
  bool Ended() const { return m_ended; }

  /// The result text of the request held in the request fields; errors pass on.
  virtual std::wstring DispatchChannelCommand();

  std::string ChannelPath() const { return m_channelPath; }

  // The request fields of the last request read.
  std::wstring m_command;
  std::wstring m_param1;
  std::wstring m_param2;
  /// Folder part (with its separator) of the last program path that held one.
  std::wstring m_lastWorkingFolder;

 protected:
  // Process handlers.
  void StartProcess(bool onePerUser);
  void KillProcessByName(const std::wstring& imageName);
  void HandleMetrics();
  std::wstring HandleExecute(const std::wstring& kind, const std::wstring& keyList);
  std::wstring HandleOpenApp(const std::wstring& keyList);
  std::wstring HandleLogoff();
  // Keyboard and window handlers.
  void HandleTypeText(const std::wstring& text, const std::wstring& keyList);
  void HandleFunctionKeys(const std::wstring& text);
  std::wstring HandleWindowsActions(const std::wstring& action, const std::wstring& keyList);

 private:
  enum class WriteOutcome { kWritten, kStale, kFailed };
  /// Replaces the file with the message when it still holds `expected` (checked under the
  /// channel lock); null `expected` writes in any case.
  WriteOutcome WriteMessage(const std::string* expected, const std::vector<std::wstring>& lines,
                            int& error);
  bool PlaceIsSafe();
  void NoteModificationTime();
  std::wstring SafeDispatch();
  void SaveDesktopJournal();
  void ForgetEndedProcesses();

  AgentPlace m_place;
  std::string m_channelPath;
  std::string m_lockPath;
  bool m_ended = false;
  std::optional<plat::ContentMark> m_lastSeen;   // content at the previous look
  std::optional<plat::ContentMark> m_unwritable;  // a request whose taking could not be written
  bool m_unsafeReported = false;
  bool m_unreadableReported = false;
  std::optional<int64_t> m_lastModified;
  plat::ProcessHandle m_metrics;
  std::vector<plat::ProcessHandle> m_started;
};

/// Milliseconds on the steady clock since `start`, at least 1.
int64_t ElapsedSince(int64_t start);
/// The agent's log: the process-wide log manager.
void AgentLog(const std::wstring& text, int level);
