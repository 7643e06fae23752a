// Running one command as one player step: the skip of commented-out steps, the step variable,
// the re-reading of the action's attributes, the step log line and the balloon, the action
// itself and its duration; a failing step gets a desktop screenshot, and a missing parameter
// turns into a skipped step.
#include "core/script/qel_command.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <new>
#include <string_view>

#include "core/script/boolean_expression.h"
#include "core/desk/img_lib.h"
#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/script/rich_balloon.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/base/ascii.h"
#include "platform/base/clock.h"
#include "platform/base/scope_exit.h"
#include "platform/desktop/desktop.h"
#include "platform/base/text_codec.h"

std::wstring g_currentScenarioFileName;

namespace {

constexpr std::wstring_view kPlainContainer = L"CommandContainer";

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

void ReleaseImage(ImgLibImage* image) {
  ImgLib::freebitmap(image);
  delete image;
}

}  // namespace

bool IQelCommand::EvaluateExpression(CPlayerContext* player, const std::wstring& condition) {
  return EvaluateBooleanExpression(player, condition,
                                   [this](std::wstring& text, std::wstring& shown) {
                                     if (!m_pParser) return;
                                     m_pParser->ExpandVariables(text, true, &shown);
                                   });
}

bool IQelCommand::ReadOnFailElement() {
  // The element's name compared without ASCII case, as the parser's lower-cased name would be.
  m_OnFailName = plat::EqualsNoCase(m_pNode.NameView(), L"onfail") ? 1 : 0;
  return m_OnFailName == 1;
}

void IQelCommand::ExecuteStep(CPlayerContext* player) {
  if (m_CommentedOut != 0) [[unlikely]] {
    CLogManager::GetInstance()->Write(L"Command is commented out and so it is not executed", kLogAlways);
    return;
  }
  m_JumpRequested = false;
  m_pPlayer = player;
  // A plain container that marks the run as conditional puts the mark back when it ends, on
  // every way out, so the step variable updates again after it.
  const bool wasConditional = player->m_InConditional;
  // Asked once, of numbered steps only: the answer goes on to the rest of the step.
  const bool conditional = m_Step != 0 && SetsConditional(player);
  const plat::ScopeExit restore([player, mark = !wasConditional && conditional] {
    if (mark) player->m_InConditional = false;
  });
  // What the scenario holds on purpose before the step (a button "down" for a drag, a Shift
  // "down" for the next keys) stays held when the step fails.
  const uint64_t heldMark = plat::Desktop::HeldInputMark();
  try {
    RunStep(player, conditional);
    ForgetReading();
  } catch (CQelException* error) {
    FailStep(player, error, heldMark);
  } catch (const std::bad_alloc&) {
    throw;  // the step loop fails the step once what it held is freed
  } catch (const std::exception& error) {
    FailStepOnError(player, error, heldMark);
  }
}

void IQelCommand::FailStep(CPlayerContext* player, CQelException* error, uint64_t heldMark) {
  // A step that fails lets go of the keys and buttons it pressed itself.
  if (plat::Desktop::HeldInputMark() != heldMark) plat::GetDesktop().ReleaseHeldInputSince(heldMark);
  HandleStepFailure(player, error);
}

void IQelCommand::FailStepOnError(CPlayerContext* player, const std::exception& error,
                                  uint64_t heldMark) {
  // A system service failed the action (an operation the desktop's backend does not have, no
  // display, a library that cannot be opened), the document service refused a query, or any
  // other error left the action: the step did not achieve its effect, which on-failure
  // sections and continue-on-fail handle like any other execution error, and the run's
  // closing line names the step and its action.
  if (plat::Desktop::HeldInputMark() != heldMark) plat::GetDesktop().ReleaseHeldInputSince(heldMark);
  HandleStepFailure(player, new CQelException(CQelException::kExecution,
                                              plat::FromUtf8(error.what()), 0, L""));
}

bool IQelCommand::SetsConditional(CPlayerContext* player) {
  // Only a step with children asks for its description here (a new text each time); every
  // other step asks once, after its parameters are read.
  return GetChildCount() > 0 && GetLogDescription() == kPlainContainer &&
         !StartsWith(player->m_CurrentActionText, L"If") &&
         !StartsWith(player->m_CurrentActionText, L"Switch");
}

// Part of ExecuteStep, which alone calls it: one call a step instead of two. What only some
// steps do (numbered steps' texts, the step line, the balloon, the interactive run's image
// names) is in calls of its own, so that the common step runs through a short frame.
[[gnu::always_inline]] inline void IQelCommand::RunStep(CPlayerContext* player, bool conditional) {
  if (conditional) player->m_InConditional = true;
  if (m_Step > 0 && !player->m_InConditional && player->m_pVariableManager) {
    player->m_pVariableManager->SetStepNumber(m_Step);
  }
  if (m_pParser) m_pParser->ForgetStepSecrets();
  ReadStepAlias();
  LoadParameters(m_pParser, m_pNode);
  WriteLogDescription(player->m_CurrentActionText);
  const bool plainContainer = player->m_CurrentActionText == kPlainContainer;
  // Descriptions are built from expanded attributes: what came from a secret is masked before
  // it reaches the step line, the balloon and the error variables.
  if (m_pParser) m_pParser->MaskStepSecrets(player->m_CurrentActionText);

  bool showBalloon = m_Step > 0 && TakeNumberedStepTexts(player, plainContainer);
  player->m_HostStepFlag = false;

  const bool onFail = IsOnFailElement();
  if (CLogManager::WillWrite(kLogInfo) &&
      (onFail || (!plainContainer && !m_TypeWord.empty() && m_TypeWord != L"scenario"))) {
    WriteStepLine(player, onFail);
  }
  if (onFail && m_Step >= 1) showBalloon = true;
  // The balloon's text is built only for a balloon that shows it to someone.
  if (showBalloon && player->m_BalloonMode != 2 && player->m_pBalloon &&
      player->m_pBalloon->ShowsTexts())
    ShowStepBalloon(player, onFail);

  // The step's span in whole milliseconds, on the clock's tick reading: a step is timed at
  // the resolution of the clock's tick, as a span between two system times is.
  const int64_t started = plat::SteadyTickMillis();
  if (player->m_InteractiveRun != 0) {
    NameStepImages(player);
  } else {
    player->m_StepImageBase.clear();
  }
  Execute(player);
  const int64_t spent = plat::SteadyTickMillis() - started;
  player->m_LastStepMs = static_cast<uint32_t>(spent < 1 ? 1 : spent);
}

bool IQelCommand::TakeNumberedStepTexts(CPlayerContext* player, bool plainContainer) {
  using namespace std::string_view_literals;
  const std::wstring& action = player->m_CurrentActionText;
  // The three image texts below all hold "image": most descriptions are passed over by the
  // one search for both words.
  const PartsFound words = ContainsParts(action, L"transaction"sv, L"image"sv);
  if (words.first) ResolveTransactionName(player->m_pVariableManager);
  if (!plainContainer &&
      (!words.second ||
       (!ContainsText(action, L"Find linked images:"sv) && !ContainsText(action, L"Find image:"sv) &&
        !ContainsText(action, L"Click on image:"sv)))) {
    return true;
  }
  // The image actions show these texts themselves when they start searching.
  player->m_StepBalloonText = StepAlias().empty() ? GetBalloonText() : StepAlias();
  if (m_pParser) m_pParser->MaskStepSecrets(player->m_StepBalloonText);
  player->m_StepTitle = StepTitle();
  return false;
}

std::wstring IQelCommand::StepTitle() const {
  // "Step " and the number, written without a formatter: the balloon takes one at every step.
  wchar_t digits[12];
  const std::wstring_view number = WriteDecimal(m_Step, digits);
  std::wstring title;
  title.reserve(5 + number.size());
  return title.append(L"Step ").append(number);
}

void IQelCommand::WriteStepLine(CPlayerContext* player, bool onFail) {
  using namespace std::string_view_literals;
  CLogManager* log = CLogManager::GetInstance();
  if (m_Step < 1) {
    log->WriteParts({L"             "sv, player->m_CurrentActionText}, kLogInfo);
    return;
  }
  // The number right-aligned in four characters, the line written from its parts: every step
  // writes one.
  wchar_t digits[12];
  const std::wstring_view number = WriteDecimal(m_Step, digits);
  const std::wstring_view padding = L"   "sv.substr(0, number.size() < 4 ? 4 - number.size() : 0);
  log->WriteParts({L"-> Step"sv, padding, number, L": "sv,
                   onFail ? L"ON-FAIL Section"sv : std::wstring_view(player->m_CurrentActionText)},
                  kLogInfo);
}

void IQelCommand::ShowStepBalloon(CPlayerContext* player, bool onFail) {
  std::wstring text = onFail ? L"On Failure" : !StepAlias().empty() ? StepAlias() : GetBalloonText();
  if (m_pParser) m_pParser->MaskStepSecrets(text);
  player->m_pBalloon->SetText(text, m_Step > 0 ? StepTitle() : std::wstring(), false);
}

void IQelCommand::NameStepImages(CPlayerContext* player) {
  const std::wstring& file = g_currentScenarioFileName;
  player->m_StepImageBase = (file.size() < 4 ? file : file.substr(0, file.size() - 4)) +
                            L"\\Step-" + std::to_wstring(m_Step) + L"_";
}

void IQelCommand::ReadStepAliasAgain() {
  using namespace std::string_view_literals;
  if (m_StepAliasFixed < 0) {
    // Text without a %name% reference expands to the same alias at every step (and an absent
    // attribute leaves the alias as it is): only a value that refers to variables is read
    // again.
    std::wstring written;
    const bool present = m_pParser->GetAttribute(m_pNode, L"stepalias"sv, written, false, false);
    m_StepAliasFixed = !present || written.find(L'%') == std::wstring::npos ? 1 : 0;
    // Without the attribute the alias stays as it is: there is nothing to read again.
    if (!present) return;
  }
  ReadText(m_pParser, m_pNode, L"stepalias"sv, Text::kStepAlias, false, true);
}

void IQelCommand::HandleStepFailure(CPlayerContext* player, CQelException* error) {
  CLogManager* log = CLogManager::GetInstance();
  // An error text built from an expanded attribute goes on to the log, the error variables and
  // the console: what came from a secret is masked in it first.
  if (m_pParser) {
    m_pParser->MaskStepSecrets(error->m_ErrorText);
    m_pParser->MaskStepSecrets(error->m_ReportMessage);
    for (CQelException* nested : error->GetNested()) {
      m_pParser->MaskStepSecrets(nested->m_ErrorText);
      m_pParser->MaskStepSecrets(nested->m_ReportMessage);
    }
  }
  const int type = error->GetType();
  const bool signal = type == CQelException::kStopPlaying || type == CQelException::kExit ||
                      type == CQelException::kResume;
  const bool handledHere = m_ContinueOnFail == 1 || (IsOnFailElement() && m_Step > 0);
  if (!handledHere && !signal) {
    if (player->m_pBalloon) player->m_pBalloon->Close();
    auto* capture = new ImgLibImage();
    int captured = 0;
    try {
      plat::Desktop& desktop = plat::GetDesktop();
      captured = ImgLib::capturedesktop(capture, 0, 0, desktop.ScreenWidth(),
                                        desktop.ScreenHeight(), 0, player, false);
    } catch (CQelException* captureError) {
      log->WriteString(L"[WARNING]: " + captureError->GetErrorText(), kLogAlways);
      DeleteQelException(captureError);
    } catch (const std::exception& captureError) {
      // A desktop that cannot capture must not replace the step's own error.
      log->WriteNarrow(std::string("[WARNING]: ") + captureError.what(), kLogAlways);
    }
    if (!captured) {
      // The step's own error is what the user must see; a missing screenshot is only noted.
      log->WriteString(L"[WARNING]: Cannot capture screenshot after text was not found", kLogAlways);
      ReleaseImage(capture);
    } else if (!error->HasFailureImage()) {
      error->AttachFailureImage(capture, ReleaseImage);
    } else {
      ReleaseImage(capture);
    }
  }

  if (type == CQelException::kParameterNotDefined) {
    // Which step, of which action, so that the user finds the attribute to fill in.
    std::wstring where = L"Command";
    if (m_Step > 0) where += fmt::format(L" at step {}", m_Step);
    if (!m_TypeWord.empty()) where += L" (" + std::wstring(m_TypeWord.view()) + L")";
    log->WriteString(where + L" is skipped because a parameter is not defined", kLogAlways);
    std::wstring skipped = m_Step > 0 ? fmt::format(L"step {}", m_Step) : std::wstring();
    if (!m_TypeWord.empty())
      skipped += (skipped.empty() ? L"" : L" ") + std::wstring(m_TypeWord.view());
    if (std::find(player->m_SkippedSteps.begin(), player->m_SkippedSteps.end(), skipped) ==
        player->m_SkippedSteps.end())
      player->m_SkippedSteps.push_back(std::move(skipped));
    std::wstring balloon = GetBalloonText() + L"\nParameter Error";
    if (m_pParser) m_pParser->MaskStepSecrets(balloon);
    player->ShowBalloon(fmt::format(L"Step {}", m_Step), balloon, false);
    log->WriteString(L"The error message: " + error->GetErrorText(), kLogAlways);
    DeleteQelException(error);
    return;
  }
  throw error;
}
