// The worker-thread wrapper shared by the actions that run a command line, a PowerShell command
// or an external program while the playing thread polls them against a time-out: IRunnable is
// the work, CThread runs it once on a thread of its own and says whether it still runs.
#pragma once

#include "platform/base/threads.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

/// The work a CThread runs.
class IRunnable {
 public:
  virtual ~IRunnable() = default;
  virtual void Run() = 0;
};

/// The wrapper's own error: one message; thrown and caught by value.
class ThreadException {
 public:
  explicit ThreadException(std::wstring message) : m_Message(std::move(message)) {}
  /// The system's text for a Windows error number (empty when it has none).
  explicit ThreadException(uint32_t systemErrorCode);
  const std::wstring& GetMessage() const { return m_Message; }

  std::wstring m_Message;
};

/// The error a run throws when it met a fault of the system it could not work around (no
/// process could be started, resources ran out). A run that ends with it is tried again, at
/// most three runs in all. Faults of the process itself (a crash) are not turned into it: they
/// end the process as they would anywhere else.
class SE_Exception {
 public:
  SE_Exception() = default;
  explicit SE_Exception(uint32_t code) : m_Code(code) {}
  uint32_t GetCode() const { return m_Code; }

 private:
  uint32_t m_Code = 0;
};

class CThread {
 public:
  /// The stack size the users ask for.
  static constexpr size_t kRequestedStackSize = 4096;
  /// The smallest stack a worker gets, whatever was asked: room for the runnable's own calls.
  static constexpr size_t kStackFloor = 1024 * 1024;

  CThread() = default;
  explicit CThread(IRunnable* runnable) : m_pRunnable(runnable) {}
  /// Lets go of the thread without waiting for it: the CThread and its runnable must outlive
  /// the run.
  ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  /// Starts the run on a new thread. Throws ThreadException "Thread already started." while a
  /// run goes on, "An object implementing the IRunnable interface required." without a
  /// runnable, and the system's text when no thread can be created (logged as "Cannot create a
  /// Thread" and the error number).
  void Start();

  /// The stack size a thread is created with: the request raised to the platform's minimum and
  /// to kStackFloor, in whole pages.
  static size_t EffectiveStackSize(size_t requested);

  /// True from Start until the run has ended; users poll it.
  std::atomic<bool> m_Running{false};
  plat::ThreadHandle m_hThread{};
  bool m_HasThread = false;
  IRunnable* m_pRunnable = nullptr;
  /// Errors that leave Run are logged as "Thread ERROR ignored"; every user sets it.
  bool m_CatchErrors = false;
  /// The stack size asked for.
  size_t m_StackSize = kRequestedStackSize;

 private:
  static void* ThreadMain(void* self);
  void ReleaseHandle();
};
