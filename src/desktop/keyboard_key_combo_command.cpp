// The key-combination action.
#include "desktop/keyboard_key_combo_command.h"

#include <map>

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"
#include "desktop/desktop_action_support.h"
#include "platform/base/ascii.h"

namespace {

// Turns three slots of action and key into one burst of keyboard events. LoadParameters fills the
// slots; Execute looks up each key name in this table, gathers the events in slot order and sends
// them together, then lets go of keys left down unless cleanup is switched off. Alt+F4 is held
// back when the foreground window is a protected one. The table is built once, on first use, and
// its names are lower-case, so lookups must fold the name first.
const std::map<std::wstring, int32_t>& KeyTable() {
  static const std::map<std::wstring, int32_t> table = [] {
    std::map<std::wstring, int32_t> t = {
        {L"backspace", 8},     {L"tab", 9},          {L"enter", 13},          {L"shift", 16},
        {L"ctrl", 17},         {L"alt", 18},         {L"pause", 19},          {L"caps lock", 20},
        {L"20", 20},           {L"esc", 27},         {L"spacebar", 32},       {L"space", 32},
        {L"page up", 33},      {L"pageup", 33},      {L"page down", 34},      {L"pagedown", 34},
        {L"end", 35},          {L"home", 36},        {L"left arrow", 37},     {L"left", 37},
        {L"up arrow", 38},     {L"up", 38},          {L"right arrow", 39},    {L"right", 39},
        {L"down arrow", 40},   {L"down", 40},        {L"print screen", 44},   {L"printscreen", 44},
        {L"ins", 45},          {L"del", 46},         {L"delete", 46},         {L"windows key", 91},
        {L"winkey", 91},       {L"multiply sign", 106}, {L"multiply", 106},   {L"plus sign", 107},
        {L"add", 107},         {L"minus sign", 109}, {L"subtract", 109},      {L"decimal point", 110},
        {L"decimal", 110},     {L"division sign", 111}, {L"divide", 111},     {L"num lock", 144},
        {L"144", 144},         {L"scroll lock", 145}, {L",", 188},            {L"188", 188},
        {L".", 190},           {L"190", 190}};
    // Digits exist twice, as main-row and as keypad keys: "5" gives 53, while "numpad 5" and
    // "numpad5" both give 101.
    for (int i = 0; i <= 9; ++i) {
      t[std::wstring(1, static_cast<wchar_t>(L'0' + i))] = 48 + i;
      t[L"numpad " + std::to_wstring(i)] = 96 + i;
      t[L"numpad" + std::to_wstring(i)] = 96 + i;
    }
    for (wchar_t c = L'a'; c <= L'z'; ++c) t[std::wstring(1, c)] = 65 + (c - L'a');
    // The function keys follow each other without a gap, from f1 at 112 to f16 at 127.
    for (int i = 1; i <= 16; ++i) t[L"f" + std::to_wstring(i)] = 111 + i;
    return t;
  }();
  return table;
}

// Sends the key-up of every key that the first `inserted` events left down.
void ReleaseHeld(const std::vector<plat::InputEvent>& sequence, uint32_t inserted) {
  std::vector<plat::InputEvent> held;
  // Events past inserted never reached the system, so they neither press nor release anything
  // here.
  for (uint32_t i = 0; i < inserted; ++i) {
    const plat::InputEvent& e = sequence[i];
    auto same = [&](const plat::InputEvent& h) { return h.vk == e.vk; };
    // Dropping the earlier entry first means an up cancels its down, and a repeated down still
    // leads to one release. For ctrl down, c down, c up with two events inserted, both ctrl and c
    // are released; with three, only ctrl is.
    std::erase_if(held, same);
    if (!(e.flags & plat::keyflag::kKeyUp)) held.push_back(plat::InputEvent::Key(e.vk, e.scan, e.flags | plat::keyflag::kKeyUp));
  }
  // The count sent is not checked, because the caller throws its own error right after this in
  // either case.
  if (!held.empty()) plat::GetDesktop().SendInput(held);
}

}  // namespace

CKeyboardKeyComboCommand::CKeyboardKeyComboCommand() {
  m_ClassName.clear();
  m_WindowName.clear();
}

// No table entry has the code 0, so 0 can stand for an unknown name. Execute relies on this to
// stop the step.
int32_t CKeyboardKeyComboCommand::GetVirtualKeyCode(const std::wstring& keyName) {
  const auto found = KeyTable().find(plat::ToLowerAscii(keyName));
  return found == KeyTable().end() ? 0 : found->second;
}

// Neither the slot order nor the actions matter, so alt and f4 in any two slots count, even with
// "up". The names are compared exactly, in lower-case.
bool CKeyboardKeyComboCommand::IsAltF4() const {
  bool alt = false, f4 = false;
  for (const std::wstring& key : m_Keys) {
    alt = alt || key == L"alt";
    f4 = f4 || key == L"f4";
  }
  return alt && f4;
}

void CKeyboardKeyComboCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  // Each "key" child is read into the same three slots, so a later child can replace what an
  // earlier one set.
  desk::ForEachChildNamed(parser, node, L"key", [&](const xml::Node& child) {
    for (int i = 0; i < 3; ++i) {
      parser->GetAttribute(child, L"action" + std::to_wstring(i + 1), m_Actions[i], true, true);
      parser->GetAttribute(child, L"key" + std::to_wstring(i + 1), m_Keys[i], true, true);
    }
    // A key without an action is pressed and let go. The reverse, an action without a key, stays
    // as it is and is skipped in Execute.
    for (int i = 0; i < 3; ++i)
      if (!m_Keys[i].empty() && m_Actions[i].empty()) m_Actions[i] = L"press";
  });
  for (int i = 0; i < 3; ++i)
    WriteAttribute(L"e_actionkey" + std::to_wstring(i + 1), m_Actions[i] + L" " + m_Keys[i]);
  std::wstring cleanupText;
  // Read as text first, because a missing attribute and a 0 mean different things: missing leaves
  // cleanup on, while a present one turns it on only with the value 1.
  const bool present = parser->GetAttribute(node, L"cleanup", cleanupText, false, false);
  m_CleanupValue = 0;
  if (present) parser->GetIntAttribute(node, L"cleanup", m_CleanupValue);
  m_Cleanup = !present || m_CleanupValue == 1;
  m_IsRemote = 0;
  parser->GetIntAttribute(node, L"isremote", m_IsRemote);
}

void CKeyboardKeyComboCommand::Execute(CPlayerContext* player) {
  CLogManager* log = CLogManager::GetInstance();
  plat::Desktop& desktop = plat::GetDesktop();
  // This is a warning, not a failure: no keys are sent, but the child steps below still play.
  if (IsAltF4() && desk::ForegroundRefusesAltF4(2000)) {
    log->WriteString(L"WARNING: There are no windows to close.", kLogAlways);
  } else {
    std::vector<plat::InputEvent> sequence;
    std::vector<plat::InputEvent> release;
    // Three presses of two events each make at most six, and each slot adds at most one release.
    sequence.reserve(6);
    release.reserve(3);
    for (int i = 0; i < 3; ++i) {
      const std::wstring& action = m_Actions[i];
      const std::wstring& key = m_Keys[i];
      if (action.empty() || key.empty()) {
        if (!action.empty())
          log->WriteString(L"Keyboard Key Combo: skipping '" + action + L"' action with no key", kLogInfo);
        continue;
      }
      // An unknown action drops only its own slot and the others are still sent, whereas an
      // unknown key name below stops the whole step.
      if (action != L"up" && action != L"down" && action != L"press") {
        log->WriteString(L"Keyboard Key Combo: unrecognized action: '" + action + L"'", kLogInfo);
        continue;
      }
      const int32_t code = GetVirtualKeyCode(key);
      // Mapping type 0 asks for the scan code that belongs to a virtual key.
      const uint16_t scan = static_cast<uint16_t>(desktop.MapVirtualKey(static_cast<uint32_t>(code), 0));
      const wchar_t* verb = action == L"up" ? L"Key up " : action == L"down" ? L"Key down " : L"Key press ";
      log->WriteString(verb + key + L" (virtual key code: " + std::to_wstring(code) +
                           L", scan code: " + std::to_wstring(scan) + L")", kLogUltra);
      // A combination with a key left out is another combination: nothing is sent.
      if (code == 0) desk::Throw(CQelException::kExecution, L"Unrecognized key code", key);
      const uint16_t vk = static_cast<uint16_t>(code);
      const auto down = plat::InputEvent::Key(vk, scan, plat::keyflag::kExtended);
      const auto up = plat::InputEvent::Key(vk, scan, plat::keyflag::kExtended | plat::keyflag::kKeyUp);
      if (action == L"up") {
        sequence.push_back(up);
      } else if (action == L"down") {
        sequence.push_back(down);
        // Only "down" leaves a key held, so only it needs a release later. For "down ctrl" and
        // "press c" the burst is ctrl down, c down, c up, and the release list holds ctrl up.
        release.push_back(up);
      } else {
        sequence.push_back(down);
        sequence.push_back(up);
      }
    }
    // Reached when every slot was empty or skipped, so a step that would send nothing fails
    // instead of passing silently.
    if (sequence.empty())
      desk::Throw(CQelException::kParameterNotDefined, L"No key/action pairs are defined");
    const uint32_t inserted = desktop.SendInput(sequence);
    if (inserted < sequence.size()) {
      // A burst cut short may leave keys down that the rest of it would have let go.
      ReleaseHeld(sequence, inserted);
      desk::Throw(CQelException::kExecution, L"No key/action pairs are processed");
    }
    // With cleanup off, the held keys stay down after this step, so a later step can act while
    // they are held and has to let them go.
    if (m_Cleanup && !release.empty() && desktop.SendInput(release) < release.size())
      desk::Throw(CQelException::kExecution, L"Cannot reset the keyboard");
  }
  if (GetChildCount() > 0) Play(player);
}

// Joins the slots with commas, with the action capitalised: "down" ctrl and "press" c give
// "Keyboard Combination: Down ctrl, Press c". Empty slots leave no comma behind, because mark is
// set only once something has been written.
std::wstring CKeyboardKeyComboCommand::CombinationText() const {
  std::wstring text = L"Keyboard Combination: ";
  bool mark = false;
  for (int i = 0; i < 3; ++i) {
    if (!m_Actions[i].empty()) {
      if (mark) text += L",";
      std::wstring action = m_Actions[i];
      action[0] = plat::AsciiUpper(action[0]);
      text += (i > 0 ? L" " : L"") + action;
      mark = true;
    }
    if (!m_Keys[i].empty()) {
      // With an action present the comma was already written in front of it, so only a key
      // standing alone needs one here.
      if (mark && m_Actions[i].empty()) text += L",";
      text += L" " + m_Keys[i];
      mark = true;
    }
  }
  return text;
}

std::wstring CKeyboardKeyComboCommand::GetLogDescription() {
  return (m_IsRemote != 0 ? L"Remote " : L"") + CombinationText();
}
