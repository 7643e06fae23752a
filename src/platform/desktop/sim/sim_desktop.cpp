// The simulated desktop's creation, journal, injected failures, system state (input lock,
// workstation lock) and message boxes.
#include "platform/desktop/sim/sim_desktop.h"

#include "platform/base/clock.h"
#include "platform/base/settings.h"
#include "platform/desktop/sim/sim_keyboard.h"
#include "platform/desktop/sim/sim_scene.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace plat::sim {

// An entry made 1500 ms after the start by closing the clipboard reads "1500 clipboard close".
std::wstring JournalEntry::Line() const { return fmt::format(L"{} {} {}", ms, kind, text); }

// Taking m_start here puts the zero of all journal times at construction. The desktop window is
// entered in m_windows like any other window, covering the whole screen, and its handle lies below
// m_nextHandle.
SimDesktop::SimDesktop(int screenWidth, int screenHeight) {
  m_screen.width = screenWidth;
  m_screen.height = screenHeight;
  m_start = GetClock().SteadyMillis();
  m_layout = FindLayout(L"00000409");
  m_toggled[vk::kNumLock] = true;
  m_desktop = 0x10010;
  m_nextHandle = 0x10020;
  SimWindow desk;
  desk.handle = m_desktop;
  desk.className = L"#32769";
  desk.rect = Rect{0, 0, m_screen.width, m_screen.height};
  m_windows.emplace(m_desktop, std::move(desk));
}

// Destruction writes the journal as well, so a program that never calls Finish still gets its
// file; without a journal file nothing is written.
SimDesktop::~SimDesktop() { Finish(); }

void SimDesktop::Finish() {
  if (!m_journalFile.empty()) WriteJournal(m_journalFile);
}

int64_t SimDesktop::Now() const { return GetClock().SteadyMillis() - m_start; }

// Takes no lock itself: callers hold m_lock, which keeps entries whole and in order.
void SimDesktop::Record(const wchar_t* kind, std::wstring text) {
  m_journal.push_back(JournalEntry{Now(), kind, std::move(text)});
}

// Operations ask this before they change state, and the call that finds its failure due also uses
// it up. Like Record, it relies on the caller holding m_lock.
bool SimDesktop::Injected(DesktopOp op) {
  PendingFailure& f = m_failures[static_cast<int>(op)];
  if (f.countdown <= 0) return false;
  // With FailNth(op, 3, error) the first two calls lower the countdown to 2 and 1 and go on
  // normally, the third reaches 0 and fails, and later calls stop at the test above.
  if (--f.countdown > 0) return false;
  Record(L"fail", fmt::format(L"{} error={}", DesktopOpName(op), f.error));
  Fail(f.error);
  return true;
}

void SimDesktop::FailNth(DesktopOp op, int n, uint32_t error) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (op == DesktopOp::kCount) return;
  // A new request replaces the pending one for the same operation; zero or a negative n cancels
  // it.
  m_failures[static_cast<int>(op)] = PendingFailure{n > 0 ? n : 0, error};
}

std::vector<JournalEntry> SimDesktop::Journal() const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // The copy is made under the lock, so the caller can walk it while further entries are recorded.
  return m_journal;
}

// Matches the kind exactly and gives the texts alone, oldest first, without time or kind.
std::vector<std::wstring> SimDesktop::JournalOf(const std::wstring& kind) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  std::vector<std::wstring> lines;
  for (const JournalEntry& e : m_journal) {
    if (e.kind == kind) lines.push_back(e.text);
  }
  return lines;
}

void SimDesktop::ClearJournal() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_journal.clear();
}

// ---- input lock and workstation lock ------------------------------------------------------

bool SimDesktop::DoBlockInput(bool block) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // An injected failure leaves m_inputBlocked as it was, so the same request can be repeated.
  if (Injected(DesktopOp::kSystem)) return false;
  // As on Windows, blocking twice fails: a success while the player believes input is
  // blocked tells it that the user broke the lock.
  if (block == m_inputBlocked) return Fail(winerr::kAccessDenied);
  m_inputBlocked = block;
  Record(L"system", block ? L"block on" : L"block off");
  return true;
}

bool SimDesktop::DoLockWorkStation() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kSystem)) return false;
  m_locked = true;
  Record(L"system", L"lock");
  return true;
}

// Clears the flag without going through DoBlockInput, so the next DoBlockInput(true) succeeds
// where it would have been refused as a second block.
void SimDesktop::BreakInputLock() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_inputBlocked = false;
  Record(L"system", L"block broken by user");
}

bool SimDesktop::InputBlocked() const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_inputBlocked;
}

bool SimDesktop::WorkstationLocked() const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_locked;
}

// ---- message boxes ----------------------------------------------------------------------

void SimDesktop::QueueMessageBoxAnswer(int answer) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_answers.push_back(answer);
}

int SimDesktop::DoMessageBox(const std::wstring& text, const std::wstring& title,
                             uint32_t style, uint32_t timeoutMs) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // Zero is the failure result, and the queued answers stay in place for the next box.
  if (Injected(DesktopOp::kMessageBox)) return 0;
  int answer = 0;
  // Each box takes one queued answer, oldest first, and returns at once even when it has a
  // time-out.
  if (!m_answers.empty()) {
    answer = m_answers.front();
    m_answers.erase(m_answers.begin());
  } else if (timeoutMs > 0) {
    // Nobody answers: the box times out after its time.
    GetClock().SleepMs(timeoutMs);
    answer = mb::kIdTimeout;
  } else {
    // The low four bits of the style select the buttons, as in Win32, so other flags do not
    // disturb the choice: 0x24 is reduced to 4.
    switch (style & 0xF) {
      case mb::kYesNo: answer = mb::kIdYes; break;
      default: answer = mb::kIdOk; break;
    }
  }
  // Recorded once the answer is known, so a box that timed out carries the time after its wait.
  Record(L"msgbox", fmt::format(L"title={} text={} style=0x{:X} timeout={} answer={}",
                                Quote(title), Quote(text), style, timeoutMs, answer));
  return answer;
}

// ---- creation from the settings ---------------------------------------------------------

std::unique_ptr<Desktop> CreateSimDesktopFromSettings() {
  auto desktop = std::make_unique<SimDesktop>();
  const std::wstring scene = Settings::Instance().Get(setting::kDesktopScene);
  if (!scene.empty()) {
    try {
      desktop->LoadScene(ToUtf8(scene));
    } catch (const std::exception& e) {
      // Whatever standard exception the loading throws leaves as one type, with the original
      // message kept.
      throw SceneUnloadable("sim", e.what());
    }
  }
  // The journal file is set only after the scene has loaded, so a desktop given up above does not
  // write to it when destroyed.
  const std::wstring journal = Settings::Instance().Get(setting::kDesktopJournal);
  if (!journal.empty()) desktop->SetJournalFile(ToUtf8(journal));
  return desktop;
}

}  // namespace plat::sim
