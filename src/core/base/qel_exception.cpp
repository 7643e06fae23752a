// The error type.
#include "core/base/qel_exception.h"

#include <algorithm>
#include <atomic>

#include "core/base/file_manager.h"
#include "core/base/log_manager.h"

// Keeps error objects from their raising to their release, with the place they happened and the
// variables that describe them. Setters record step, action, block, scenario and transaction; once
// FillErrorVariables has stored a variable manager, all of them but the transaction's also pass
// their value on through the installed hooks. Two lists stand beside the class: pending errors,
// whose newest entry g_pPendingFailure follows, and held errors, which DeleteQelException leaves
// alone. An error owns the errors nested in it and frees them through that same function.
CQelException* g_pPendingFailure = nullptr;

namespace {
// Used as a stack with the newest error last, though an error may leave from the middle.
std::vector<CQelException*> g_pendingFailures;
// One entry per running on-failure section that owns the error it handles.
std::vector<CQelException*> g_heldFailures;

bool IsHeld(const CQelException* error) {
  return std::find(g_heldFailures.begin(), g_heldFailures.end(), error) != g_heldFailures.end();
}
}  // namespace

void HoldHandledFailure(CQelException* error) { g_heldFailures.push_back(error); }

// Removes one entry, the newest, so an error held twice stays held until the second call. With {A,
// B, A}, unholding A leaves {A, B}. An error that is not listed changes nothing.
void UnholdHandledFailure(CQelException* error) {
  auto it = std::find(g_heldFailures.rbegin(), g_heldFailures.rend(), error);
  if (it != g_heldFailures.rend()) g_heldFailures.erase(std::next(it).base());
}

void PushPendingFailure(CQelException* error) {
  g_pendingFailures.push_back(error);
  g_pPendingFailure = error;
}

// With {A, B, C} pending, popping B leaves C current; popping C then makes A current.
void PopPendingFailure(CQelException* error) {
  auto it = std::find(g_pendingFailures.rbegin(), g_pendingFailures.rend(), error);
  const bool listed = it != g_pendingFailures.rend();
  if (listed) g_pendingFailures.erase(std::next(it).base());
  // The second test covers an error that was made current without being listed; any other unlisted
  // error leaves the current one as it is.
  if (listed || g_pPendingFailure == error) {
    g_pPendingFailure = g_pendingFailures.empty() ? nullptr : g_pendingFailures.back();
  }
}

// The message is copied before it is moved. Members are initialized in the order the class
// declares them, so m_ErrorText must stay declared ahead of m_ReportMessage.
CQelException::CQelException(int type, std::wstring message, int useMessageAsIs,
                             std::wstring failureCode)
    : m_ErrorText(message),
      m_ReportMessage(std::move(message)),
      m_Type(type),
      m_UseMessageAsIs(useMessageAsIs),
      m_FailureCode(std::move(failureCode)) {}

CQelException::CQelException() : m_Type(kResume) {}

CQelException::CQelException(int type, std::wstring message, std::wstring detail,
                             std::wstring failureCode)
    : m_ErrorText(message + L" " + detail), m_Type(type), m_FailureCode(std::move(failureCode)) {}

// Leaves the pending list first, so that g_pPendingFailure moves on before the memory goes. A
// nested error that a section still holds survives this.
CQelException::~CQelException() {
  PopPendingFailure(this);
  if (m_pFailureImage && m_imageDeleter) m_imageDeleter(m_pFailureImage);
  m_pFailureImage = nullptr;
  for (CQelException* nested : m_Nested) DeleteQelException(nested);
  m_Nested.clear();
}

void DeleteQelException(CQelException* error) {
  // An error raised again inside the section that handles it reaches other handlers as the
  // same object; only the section's owner frees it.
  if (IsHeld(error)) return;
  delete error;
}

std::wstring CQelException::GetTypeText() const {
  switch (m_Type) {
    case kResource:
      return L"resource type error: must be fixed by the user";
    case kExecution:
      return L"execution type error: the test did not succeed";
    case kSystem:
      return L"system type error: a problem in the system prevented execution";
    case kStopPlaying:
      return L"Stop Playing";
    case kExit:
      return L"Exit " + m_ExitName + L" command";
    case kParameterNotDefined:
      return L"parameter not defined error: must be fixed by the user";
    case kFatal:
      return L"fatal error: not enough resources to execute the command";
    default:
      return std::to_wstring(m_Type);
  }
}

std::wstring CQelException::ToString() const {
  std::wstring s = L"error = " + m_ErrorText + L" type = " + GetTypeText();
  if (!m_Warning.empty()) s += L" warning = " + m_Warning;
  if (!m_Scenario.empty()) s += L" scenario = " + m_Scenario;
  if (!m_Block.empty()) s += L" component = " + m_Block;
  if (!m_Transaction.empty()) s += L" transaction = " + m_Transaction;
  if (m_ErrorStep >= 0) s += L" step = " + std::to_wstring(m_ErrorStep);
  if (!m_Action.empty()) s += L" action=" + m_Action;
  return s;
}

// Takes over the other error and flattens its list, keeping each error once: {B} given C, which
// nests {D, B}, becomes {B, D, C}.
void CQelException::AddNested(CQelException* other) {
  if (!other) return;
  auto listed = [this](CQelException* e) {
    return std::find(m_Nested.begin(), m_Nested.end(), e) != m_Nested.end();
  };
  for (CQelException* e : other->m_Nested) {
    // An error listed in itself would be deleted again from its own destructor.
    if (e && e != this && !listed(e)) m_Nested.push_back(e);
  }
  // Emptied so that two errors never free the same nested one.
  other->m_Nested.clear();
  if (other != this && !listed(other)) m_Nested.push_back(other);
}

// A negative step means none was recorded and gives an empty text; step 0 gives "0".
std::wstring CQelException::StepText() const {
  return m_ErrorStep < 0 ? std::wstring() : std::to_wstring(m_ErrorStep);
}

namespace {

std::atomic<void (*)(CVariableManager*, const std::wstring&, const std::wstring&)> g_publishError{nullptr};
std::atomic<void (*)(CVariableManager*)> g_resetErrors{nullptr};

void PublishErrorVariable(CVariableManager* manager, const std::wstring& name,
                          const std::wstring& value) {
  // Loaded once, so the pointer tested is the pointer called even if the hooks change meanwhile.
  if (auto publish = g_publishError.load()) publish(manager, name, value);
}

void ResetErrorVariables(CVariableManager* manager) {
  if (auto reset = g_resetErrors.load()) reset(manager);
}

}  // namespace

void SetErrorVariableHooks(ErrorVariableHooks hooks) {
  g_publishError.store(hooks.publish);
  g_resetErrors.store(hooks.reset);
}

// Does nothing until FillErrorVariables has run; the setters then only record.
void CQelException::Publish(const wchar_t* name, const std::wstring& value) {
  if (m_pVariableManager) PublishErrorVariable(m_pVariableManager, name, value);
}

// The first step recorded wins: 4 followed by 9 stays 4 and publishes nothing more.
void CQelException::SetStep(int32_t step) {
  if (m_ErrorStep >= 0) return;
  m_ErrorStep = step;
  Publish(L"_step", StepText());
}

void CQelException::SetAction(const std::wstring& logDescription) {
  if (m_Action.empty()) m_Action = logDescription;
  if (!m_pVariableManager) return;
  if (m_Action == L"FindBitmap") {
    m_Warning += L" Make sure that the font smoothing option in your RDP connection parameters "
                 L"is set to false";
    // Only the published value differs; m_Action keeps its text, which ToString prints.
    Publish(L"_action", L"FindImage");
  } else {
    Publish(L"_action", m_Action);
  }
}

// Fills only blocks that are still empty, here and in the nested errors, but publishes this
// error's own alone.
void CQelException::SetBlock(const std::wstring& block) {
  if (m_Block.empty()) m_Block = block;
  for (CQelException* e : m_Nested) {
    if (e->m_Block.empty()) e->m_Block = block;
  }
  Publish(L"_block", m_Block);
}

void CQelException::SetScenario(const std::wstring& path) {
  const std::wstring name = GetFileNameFromPath(path);
  if (m_Scenario.empty()) m_Scenario = name;
  for (CQelException* e : m_Nested) {
    if (e->m_Scenario.empty()) e->m_Scenario = name;
  }
  Publish(L"_scenario", m_Scenario);
}

// Unlike the block and scenario, this replaces a value already present.
void CQelException::SetTransaction(const std::wstring& transaction) {
  m_Transaction = transaction;
  for (CQelException* e : m_Nested) e->m_Transaction = transaction;
}

void CQelException::FillErrorVariables(CVariableManager* variableManager) {
  // Runs before the values are set, since afterwards it could undo them. An empty warning or
  // failure code is not published, so those variables keep what this call leaves.
  ResetErrorVariables(variableManager);
  auto set = [variableManager](const wchar_t* name, const std::wstring& value) {
    PublishErrorVariable(variableManager, name, value);
  };
  set(L"_error", m_ErrorText);
  set(L"_type", GetTypeText());
  if (!m_Warning.empty()) set(L"_warning", m_Warning);
  set(L"_scenario", m_Scenario);
  set(L"_block", m_Block);
  set(L"_step", StepText());
  if (!m_FailureCode.empty()) set(L"_FailureCode", m_FailureCode);
  set(L"_action", m_Action);
  set(L"_time", CLogManager::GetTimestamp());
  // From here on the setters publish too, so the manager must outlive their use.
  m_pVariableManager = variableManager;
}

void CQelException::GetErrorVariables(std::map<std::wstring, std::wstring>& values) const {
  values[L"_error"] = m_ErrorText;
  values[L"_type"] = GetTypeText();
  if (!m_Warning.empty()) values[L"_warning"] = m_Warning;
  values[L"_scenario"] = m_Scenario;
  values[L"_block"] = m_Block;
  values[L"_step"] = StepText();
  values[L"_action"] = m_Action;
  // The time of this call, not of the failure.
  values[L"_time"] = CLogManager::GetTimestamp();
}

// Frees the earlier image with the deleter that came with it, before both are replaced. Without a
// deleter the image is never freed here.
void CQelException::AttachFailureImage(ImgLibImage* image, ImageDeleter deleter) {
  if (m_pFailureImage && m_imageDeleter) m_imageDeleter(m_pFailureImage);
  m_pFailureImage = image;
  m_imageDeleter = deleter;
  m_ImageAux[0] = -1;
  m_ImageAux[1] = -1;
}

// Searches one level down, which is where AddNested puts the errors it takes over.
bool CQelException::HasFailureImage() const {
  if (m_pFailureImage) return true;
  return std::any_of(m_Nested.begin(), m_Nested.end(),
                     [](const CQelException* e) { return e->m_pFailureImage != nullptr; });
}
