// The worker-thread wrapper.
#include "core/base/thread.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "platform/base/win_error.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <thread>

namespace {

constexpr int kRetriesAfterFault = 2;

}  // namespace

ThreadException::ThreadException(uint32_t systemErrorCode)
    : m_Message(plat::WinErrorText(systemErrorCode)) {}

CThread::~CThread() { ReleaseHandle(); }

void CThread::ReleaseHandle() {
  if (!m_HasThread) return;
  pthread_detach(m_hThread);
  m_HasThread = false;
}

size_t CThread::EffectiveStackSize(size_t requested) {
  size_t minimum = PTHREAD_STACK_MIN;
#ifdef _SC_THREAD_STACK_MIN
  if (const long fromSystem = sysconf(_SC_THREAD_STACK_MIN); fromSystem > 0) {
    minimum = std::max(minimum, static_cast<size_t>(fromSystem));
  }
#endif
  size_t size = std::max({requested, minimum, kStackFloor});
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0) {
    const size_t pageSize = static_cast<size_t>(page);
    if (size % pageSize != 0 && size <= SIZE_MAX - pageSize) size += pageSize - size % pageSize;
  }
  return size;
}

void CThread::Start() {
  if (m_Running) throw ThreadException(L"Thread already started.");
  ReleaseHandle();
  if (!m_pRunnable) throw ThreadException(L"An object implementing the IRunnable interface required.");

  m_Running = true;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, EffectiveStackSize(m_StackSize));
  if (rc == 0) rc = pthread_create(&m_hThread, &attributes, &CThread::ThreadMain, this);
  pthread_attr_destroy(&attributes);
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
