// The worker-thread wrapper.
#include "core/base/thread.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "platform/base/threads.h"
#include "platform/base/win_error.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <thread>

namespace {

// Runs an IRunnable on its own thread and reports its end through m_Running. Start raises the flag
// and creates the thread on ThreadMain, which repeats the run after an SE_Exception, at most
// twice, and lowers the flag last. Errors thrown by Run end in the log and do not reach the owner.
constexpr int kRetriesAfterFault = 2;

}  // namespace

ThreadException::ThreadException(uint32_t systemErrorCode)
    : m_Message(plat::WinErrorText(systemErrorCode)) {}

CThread::~CThread() { ReleaseHandle(); }

void CThread::ReleaseHandle() {
  // The flag, not the handle, tells whether there is a thread to let go, so a second call does
  // nothing.
  if (!m_HasThread) return;
  plat::DetachThread(m_hThread);
  m_HasThread = false;
}

size_t CThread::EffectiveStackSize(size_t requested) {
  size_t size = std::max({requested, plat::SmallestThreadStack(), kStackFloor});
  if (const size_t pageSize = plat::PageSize(); pageSize > 0) {
    // With pages of 4096, 1048577 becomes 1052672. A size too near SIZE_MAX stays unrounded, since
    // adding to it would wrap.
    if (size % pageSize != 0 && size <= SIZE_MAX - pageSize) size += pageSize - size % pageSize;
  }
  return size;
}

void CThread::Start() {
  if (m_Running) throw ThreadException(L"Thread already started.");
  // The handle of a finished run must go before StartThread writes the new one over it.
  ReleaseHandle();
  if (!m_pRunnable) throw ThreadException(L"An object implementing the IRunnable interface required.");

  // Raised before the thread exists: a short run could otherwise lower the flag first and leave it
  // up for good.
  m_Running = true;
  const int rc = plat::StartThread(&CThread::ThreadMain, this, EffectiveStackSize(m_StackSize), m_hThread);
  if (rc != 0) {
    m_Running = false;
    Log(L"Cannot create a Thread" + std::to_wstring(rc), kLogInfo);
    throw ThreadException(plat::WinErrorFromErrno(rc));
  }
  m_HasThread = true;
  std::this_thread::yield();
}

void* CThread::ThreadMain(void* arg) {
  CThread* self = static_cast<CThread*>(arg);
  IRunnable* runnable = self->m_pRunnable;
  const bool catchErrors = self->m_CatchErrors;
  int runsLeft = kRetriesAfterFault;
  for (;;) {
    try {
      runnable->Run();
    } catch (const SE_Exception&) {
      Log(L"FATAL ERROR: THREAD Cannot start process - Check System resources. Will rety " +
              std::to_wstring(runsLeft) + L" more times",
          kLogAlways);
      // The count goes 2, 1, 0; the third fault logs 0 and leaves the loop.
      if (runsLeft > 0) {
        --runsLeft;
        continue;
      }
    } catch (CQelException* e) {
      DeleteQelException(e);
      Log(catchErrors ? L"Thread ERROR ignored" : L"Thread ERROR", kLogAlways);
    } catch (...) {
      // Without the catch flag an error would leave the thread and end the whole player; it is
      // logged instead.
      Log(catchErrors ? L"Thread ERROR ignored" : L"Thread ERROR", kLogAlways);
    }
    break;
  }
  // The last touch of the CThread: once the flag is down its owner may free it.
  self->m_Running = false;
  return nullptr;
}
