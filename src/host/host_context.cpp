#include "host/host_context.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <fmt/format.h>

#include "core/base/log_manager.h"
#include "host/failed_search_picture.h"
#include "core/base/qel_exception.h"
#include "core/script/scenario_command_container.h"
#include "core/script/transaction_command.h"
#include "core/vars/variable_manager.h"
#include "player/command_factory.h"
#include "core/script/xml_parser.h"
#include "platform/desktop/desktop.h"
#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"
#include "platform/system/stop_signals.h"

HostContext::HostContext(std::FILE* out)
    : m_Variables(std::make_unique<CVariableManager>()), m_Out(out) {
  CCommandFactory::GetInstance();  // the scenarios of this host load through the factory
  m_pVariableManager = m_Variables.get();
  m_Variables->SetLogManager(CLogManager::GetInstance());
  m_ReportBlockTransactions = true;
  m_ReportScriptTransactions = true;
  // The command wait of a block ("commandwaittime", "usescenariothinktime",
  // "excludecommandwaittime") applies to a step whose description contains one of these
  // texts. The empty text is in every description: every step whose action takes the command
  // wait (the factory leaves it off for waits, switches and the data-set actions) waits.
  m_CommandWaitActions = {std::wstring()};
  // Only a test asks for pauses; a run from the command line never stops by itself.
  m_PauseAnswers = static_cast<int32_t>(
      std::min<int64_t>(plat::Settings::Instance().GetPositive(plat::setting::kPlayPauses, 0), INT32_MAX));
  // A terminal's stream is line-buffered: one write a transaction line. The host is made before
  // the run writes anything to it.
  if (m_Out != nullptr && plat::IsTerminal(fileno(m_Out))) std::setvbuf(m_Out, nullptr, _IOFBF, BUFSIZ);
}

HostContext::~HostContext() {
  if (m_Flusher.joinable()) {
    {
      std::lock_guard<std::mutex> lock(m_FlushLock);
      m_Stopping = true;
    }
    m_FlushWake.notify_one();
    m_Flusher.join();
  }
  if (m_Out != nullptr) std::fflush(m_Out);
  m_pVariableManager = nullptr;
}

void HostContext::ScheduleFlush() {
  if (m_FlushDue.exchange(true)) return;  // a flush is already on its way
  if (!m_Flusher.joinable()) {
    m_Flusher = std::thread([this] { RunFlusher(); });
    return;
  }
  std::lock_guard<std::mutex> lock(m_FlushLock);
  m_FlushWake.notify_one();
}

void HostContext::RunFlusher() {
  std::unique_lock<std::mutex> lock(m_FlushLock);
  while (!m_Stopping) {
    m_FlushWake.wait(lock, [this] { return m_Stopping || m_FlushDue.load(); });
    if (m_Stopping) break;
    // The lines of the next kFlushDelayMs go out with this one; the end wakes the wait early.
    m_FlushWake.wait_for(lock, std::chrono::milliseconds(kFlushDelayMs), [this] { return m_Stopping; });
    // Cleared before the flush: a line written after it schedules the next one.
    m_FlushDue.store(false);
    lock.unlock();
    std::fflush(m_Out);
    lock.lock();
  }
}

void ThrowStopped() {
  qel::Throw(CQelException::kSystem,
             L"the run was stopped by " + plat::FromUtf8(plat::StopSignalName(plat::StopSignal())));
}

void HostContext::OnCommandStarting(IQelCommand* command) {
  if (plat::StopSignal() != 0) ThrowStopped();
  if (!m_RunDesktop) return;
  const std::string lost = m_RunDesktop->LostReason();
  if (!lost.empty()) qel::Throw(CQelException::kSystem, plat::FromUtf8(lost));
}

bool HostContext::IsPaused() {
  if (m_PauseAnswers <= 0) return false;
  --m_PauseAnswers;
  return true;
}

void HostContext::MeetRendezvous(std::wstring name, std::wstring scenarioPath) {
  if (CLogManager::WillWrite(kLogUltra))
    CLogManager::GetInstance()->WriteString(L"Rendezvous " + name + L" passed at once", kLogUltra);
}

void HostContext::PassFunnel(std::wstring name, int32_t usersLimit, int32_t timeLimit) {
  if (CLogManager::WillWrite(kLogUltra))
    CLogManager::GetInstance()->WriteString(L"Funnel " + name + L" passed at once", kLogUltra);
}

void HostContext::ReportTransaction(CTransactionCommand* transaction) {
  // One line per measured transaction: its end carries the duration.
  if (transaction == nullptr || transaction->m_End == 0) return;
  ++m_TransactionCount;
  std::fprintf(m_Out, "transaction %s: %d ms\n", plat::ToUtf8(transaction->m_Name.view()).c_str(),
               transaction->m_DurationMs < 0 ? 0 : transaction->m_DurationMs);
  ScheduleFlush();
}

bool HostContext::CanRetakeImage() {
  m_RetakePicture = plat::Settings::Instance().Get(plat::setting::kRetakePicture);
  return !m_RetakePicture.empty();
}

void HostContext::RequestImageRetake(const std::wstring& request, const std::wstring& caption,
                                     const std::wstring& imageEntry) {
  CLogManager* log = CLogManager::GetInstance();
  if (m_RetakePicture.empty()) {
    log->WriteString(L"Image retake requested (" + caption + L", " + imageEntry + L"): " +
                         request + L"; no picture is taken in an unattended run",
                     kLogInfo);
    return;
  }
  // The target is the value of "filename=", up to the next parameter.
  const std::wstring key = L"filename=";
  const size_t from = request.find(key);
  if (from == std::wstring::npos) return;
  const size_t end = request.find(L"&found=", from);
  const std::wstring target = request.substr(
      from + key.size(), end == std::wstring::npos ? std::wstring::npos : end - from - key.size());
  std::error_code failed;
  std::filesystem::copy_file(plat::ToUtf8(m_RetakePicture), plat::ToNativePath(target),
                             std::filesystem::copy_options::overwrite_existing, failed);
  log->WriteString(L"Image retake requested (" + caption + L", " + imageEntry + L"): " +
                       (failed ? L"the picture could not be written to " : L"answered with ") +
                       (failed ? target : m_RetakePicture),
                   kLogInfo);
}

void HostContext::PlayScenarioFile(std::wstring& path) {
  CXmlParser parser;
  std::unique_ptr<CScenarioCommandContainer> scenario(LoadScenarioFile(parser, path, this));
  PlayScenario(scenario.get(), this);
}

CScenarioCommandContainer* LoadScenarioFile(CXmlParser& parser, const std::wstring& path,
                                            CPlayerContext* player) {
  parser.SetVariableManager(player->GetVariableManager());
  return parser.LoadScenario(path);
}

void PlayScenario(CScenarioCommandContainer* scenario, CPlayerContext* player) {
  scenario->ExecuteStep(player);
}

std::string HostContext::SaveFailedSearch() {
  return SaveFailedSearchPicture(*this, m_FailedImagesFolder, m_FailedPictures);
}

void HostContext::OnCommandExecuted(IQelCommand*) {
  // The step that failed is not always the one just executed: an on-failure section's first
  // step ends before the failed step's container goes on.
  int step = -1;
  const std::string picture =
      SaveFailedSearchPicture(*this, m_FailedImagesFolder, m_FailedPictures, &step);
  if (picture.empty()) return;
  CLogManager::GetInstance()->WriteString(
      L"The failed image search of step " + std::to_wstring(step) +
          L" left its last capture in " + plat::FromUtf8(picture),
      kLogAlways);
}
