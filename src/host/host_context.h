// HostContext: the player context of kestrix-play. It owns the run's variable manager and
// answers the player's host operations the way an unattended command-line run needs: never
// paused (unless a test asks through the playpauses setting), rendezvous and funnels pass at
// once, every step whose action takes the command wait waits the block's command wait time,
// a retake request is answered with the picture file the "retakepicture" setting names (or
// only logged when it names none), a scenario file played through the host is loaded and
// played in this same process, data-set positions are always saved, and every reported
// transaction becomes one line on standard output. The lines are not flushed one by one: a
// flusher thread writes them out at most a fifth of a second after the first unwritten one,
// and the host's end writes the rest, so that they still reach a terminal or a pipe promptly.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/script/player_context.h"

namespace plat {
class Desktop;
}

class HostContext : public CPlayerContext {
 public:
  /// out receives the transaction lines (standard output in the program). A terminal gets
  /// full buffering, so that its lines too are written in batches.
  explicit HostContext(std::FILE* out);
  /// Writes out the transaction lines still buffered.
  ~HostContext() override;

  /// True when the "retakepicture" setting names a picture file.
  bool CanRetakeImage() override;
  bool IsPaused() override;
  /// A step whose image search failed and that the run went on after (continueonfail, an
  /// on-failure section) leaves its picture (SaveFailedSearch), named in a line of the log.
  void OnCommandExecuted(IQelCommand* command) override;
  /// The picture of the last failed image search written into the failed-images folder (see
  /// failed_search_picture.h); its native path, or empty when there is none.
  std::string SaveFailedSearch();
  /// Where the pictures of failed image searches go (the run folder); empty: nowhere.
  std::wstring m_FailedImagesFolder;
  /// When the run has been stopped (a stop signal), or the run's desktop (SetRunDesktop) has
  /// lost its display server, the step does not start: it fails with a system error (type 2),
  /// which no continueonfail or on-failure section takes, so that the scenarios save their
  /// positions and the run ends as failed.
  void OnCommandStarting(IQelCommand* command) override;
  /// The desktop the run plays on (none: no step waits on it).
  void SetRunDesktop(const plat::Desktop* desktop) { m_RunDesktop = desktop; }
  bool ShouldSaveDataSets() override { return true; }
  void MeetRendezvous(std::wstring name, std::wstring scenarioPath) override;
  void PassFunnel(std::wstring name, int32_t usersLimit, int32_t timeLimit) override;
  void ReportTransaction(CTransactionCommand* transaction) override;
  void WaitWhilePaused() override {}
  /// Copies the retake picture to the file named after "filename=" in the request; logs the
  /// request either way.
  void RequestImageRetake(const std::wstring& request, const std::wstring& caption,
                          const std::wstring& imageEntry) override;
  /// Loads the file with a parser of its own and plays it as a step; errors pass to the caller.
  void PlayScenarioFile(std::wstring& path) override;

  /// Number of transaction lines written so far.
  int32_t TransactionCount() const { return m_TransactionCount; }

  /// How late a transaction line may reach the output at most.
  static constexpr int kFlushDelayMs = 200;

 private:
  /// Wakes the flusher (started at the first line) when no flush is due yet.
  void ScheduleFlush();
  void RunFlusher();

  std::unique_ptr<CVariableManager> m_Variables;
  const plat::Desktop* m_RunDesktop = nullptr;
  std::FILE* m_Out;
  int32_t m_PauseAnswers = 0;  //!< IsPaused answers true this many times (tests)
  int32_t m_TransactionCount = 0;
  int m_FailedPictures = 0;  //!< pictures of failed image searches written so far
  std::wstring m_RetakePicture;  //!< native path of the picture every retake answers with
  // The flusher: it waits for a line, lets kFlushDelayMs pass and flushes the stream (stdio's
  // own lock keeps the stream whole between it and the player's thread).
  std::atomic<bool> m_FlushDue{false};
  std::mutex m_FlushLock;
  std::condition_variable m_FlushWake;
  bool m_Stopping = false;  //!< under m_FlushLock
  std::thread m_Flusher;
};

/// Raises the error of a run stopped by a signal: a system error (type 2), which no
/// continueonfail or on-failure section takes, so that the scenarios save their positions and
/// the run ends as failed.
[[noreturn]] void ThrowStopped();

/// Loads a scenario file (Windows-style path) through the parser and returns its container,
/// owned by the caller; the parser must outlive it. Load errors are thrown as CQelException.
CScenarioCommandContainer* LoadScenarioFile(class CXmlParser& parser, const std::wstring& path,
                                            CPlayerContext* player);
/// Plays a loaded scenario as one step of the context (IQelCommand::ExecuteStep).
void PlayScenario(CScenarioCommandContainer* scenario, CPlayerContext* player);
