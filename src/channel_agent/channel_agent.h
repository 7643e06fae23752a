// The channel agent: serves the channel file in its work folder, one request at a time, and
// carries the requests out on this session's processes and desktop. Start-up (the program's
// entry) lives in agent_startup.cpp; this class is the loop and the handlers.
//
// A request may carry secrets the agent cannot tell from other values: its log shows the
// command word, parameter names and the lengths of values, never the values themselves. Only
// a folder and files of the agent's own user that nobody else can write are served, opened
// without following links.
#pragma once

#include "core/remote/channel_protocol.h"
#include "platform/files/channel_file.h"
#include "platform/process/process.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Where the agent lives.
struct AgentPlace {
  std::string workFolder;      ///< native path of the work folder (the channel folder)
  std::string exeFolder;       ///< native path of the program's folder
  std::wstring userName;       ///< the login name of the agent's user
};

class ChannelAgent {
 public:
  /// The first look comes this long after the ready message, the later ones this long after
  /// the previous look (and its answer).
  static constexpr int64_t kFirstLookMs = 1000;
  static constexpr int64_t kLookMs = 500;

  explicit ChannelAgent(AgentPlace place);
  virtual ~ChannelAgent();
  ChannelAgent(const ChannelAgent&) = delete;
  ChannelAgent& operator=(const ChannelAgent&) = delete;

  /// Writes the ready message (a request left in the file from before is overwritten and not
  /// carried out) and returns the wait before the first look.
  int64_t Start();
  /// One look at the channel file: a reset is answered with the ready message, a request is
  /// taken (PROCESSING), carried out and answered. Returns the wait before the next look.
  int64_t Look();
  /// Start, then looks on the clock service until a log-off ended the agent or its desktop
  /// went away (its X server ended: the line that says so is in the log).
  void Run();
  /// True once LOGOFF_SESSION was served: the agent is to end.
  bool Ended() const { return m_ended; }
  /// True when Run ended because the desktop went away.
  bool DesktopLost() const { return m_desktopLost; }
  /// Where the agent writes the one line that says why its channel is not served (besides its
  /// log); null: the log only. Standard error for the program.
  void SetNoticeStream(std::FILE* stream) { m_notices = stream; }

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
  /// Runs an EXECUTE request; the answer, whose captured output (when there is one) is left
  /// in m_answerOutput to end it.
  std::wstring HandleExecute(const std::wstring& kind, const std::wstring& keyList);
  std::wstring HandleOpenApp(const std::wstring& keyList);
  std::wstring HandleLogoff();
  // Keyboard and window handlers.
  void HandleTypeText(const std::wstring& text, const std::wstring& keyList);
  void HandleFunctionKeys(const std::wstring& text);
  std::wstring HandleWindowsActions(const std::wstring& action, const std::wstring& keyList);

 private:
  enum class WriteOutcome { kWritten, kStale, kFailed };
  /// What the file must still hold for a message to replace it.
  struct Expected {
    std::string bytes;            ///< the whole file, unless `oversized`
    plat::FileIdentity identity;  ///< compared instead of the bytes of an oversized file
    bool oversized = false;
  };
  /// Replaces the file with the message when it still holds `expected` (checked under the
  /// channel lock); null `expected` writes in any case. `tail` ends the last line: a command's
  /// output, written from where it is, without a copy.
  WriteOutcome WriteMessage(const plat::ChannelFolder& folder, const Expected* expected,
                            const std::vector<std::wstring>& lines, int& error,
                            std::wstring_view tail = {});
  /// Opens the work folder when it is fit to serve; otherwise says why, once.
  bool OpenFolder(plat::ChannelFolder& folder);
  /// Logs the refusal and writes it to the notice stream, once until the place changes.
  void Refuse(const std::string& what, const std::string& reason);
  int64_t RefuseOversized(const plat::ChannelFolder& folder, const plat::ChannelFolder::FileRead& file);
  void NoteModificationTime(const plat::ChannelFolder& folder);
  std::wstring SafeDispatch();
  /// The text with every value of the current request of three characters or more as "*****".
  std::wstring MaskRequestValues(std::wstring text) const;
  void ForgetEndedProcesses();

  AgentPlace m_place;
  std::string m_channelPath;
  bool m_ended = false;
  bool m_desktopLost = false;
  std::optional<plat::ContentMark> m_lastSeen;   // content at the previous look
  std::optional<plat::ContentMark> m_unwritable;  // a request whose taking could not be written
  std::optional<plat::FileIdentity> m_ownMessage;  // a long message as the agent wrote it
  // The captured output that ends the answer being made (see HandleExecute): it goes into the
  // channel file from here, so that the agent holds it once.
  std::wstring m_answerOutput;
  std::string m_refusal;                           // the refusal last reported; empty: none
  bool m_unreadableReported = false;
  std::optional<int64_t> m_lastModified;
  std::FILE* m_notices = nullptr;
  plat::ProcessHandle m_metrics;
  std::vector<plat::ProcessHandle> m_started;
};

/// How the agent's log shows a value of a request: "(N characters)", or "(empty)".
std::wstring ShownLength(const std::wstring& value);
/// How the agent's log shows a key list: each key with the length of its value, in the
/// request's order ("commandline (31 characters), expression (8 characters)").
std::wstring ShownKeyList(const std::wstring& keyList);
/// Parameter 1 as the agent's log shows it: a word of the channel's own vocabulary (an
/// execute kind, a window action word, "NO_PARAMS") as it stands, any other text by its
/// length, and "*****" for the text to type.
std::wstring ShownParameter1(const std::wstring& command, const std::wstring& param1);

/// The agent's log: the process-wide log manager.
void AgentLog(const std::wstring& text, int level);
