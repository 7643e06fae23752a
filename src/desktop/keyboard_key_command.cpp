// The keyboard-key action.
#include "desktop/keyboard_key_command.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/desk/key_names.h"
#include "core/desk/keyboard_input.h"
#include "core/script/player_context.h"
#include "core/script/xml_parser.h"

namespace {

// Whether a combination takes the name as a key: a modifier, a single character, or a name
// that has a key of its own there. Any other name would be typed letter by letter with the
// modifiers held, each letter a shortcut of its own.
bool CombinationKnows(const std::wstring& name) {
  // A single character passes at once, and so does a name with a hold code, so the combination
  // builder is asked only about the remaining names.
  if (name.size() == 1 || GetHoldKeyCode(name, L"NO") != 0) return true;
  // The name is built alone, in the third slot with both other slots empty. A result that opens
  // with a brace means it became one named key; plain text would be typed as letters. The
  // emptiness test has to come first, because front() on an empty string is undefined.
  const std::wstring main = BuildKeyCombination(L"", L"", name);
  return !main.empty() && main.front() == L'{';
}

}  // namespace

// Keys can come in two forms, read in this order: child elements, then attributes of the "key"
// children. The numbering differs between them: element "key1" fills m_Key2, while attribute
// "key1" fills m_Key1.
void CKeyboardKeyCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"action", m_Action, true, true);
  m_IsRemote = 0;
  parser->GetIntAttribute(node, L"isremote", m_IsRemote);
  parser->GetChildElementText(node, L"key", m_Key1, true);
  parser->GetChildElementText(node, L"key1", m_Key2, true);
  parser->GetChildElementText(node, L"key2", m_Key3, true);
  desk::ForEachChildNamed(parser, node, L"key", [&](const xml::Node& child) {
    parser->GetAttribute(child, L"key1", m_Key1, true, true);
    parser->GetAttribute(child, L"key2", m_Key2, true, true);
    parser->GetAttribute(child, L"key3", m_Key3, true, true);
  });
  // Written after both forms have been read, so the attributes show the keys that Execute will
  // use.
  WriteAttribute(L"e_key1", m_Key1);
  WriteAttribute(L"e_key2", m_Key2);
  WriteAttribute(L"e_key3", m_Key3);
}

std::wstring CKeyboardKeyCommand::GetLogDescription() {
  std::wstring text = L"Keyboard Function Keys: ";
  if (m_Action == L"up") text += L"Up ";
  else if (m_Action == L"down") text += L"Down ";
  else if (m_Action == L"press") text += L"Press ";
  else text += L"Combination ";
  // Gaps are allowed here: with "ctrl" in key 1, nothing in key 2 and "c" in key 3, the text ends
  // in "ctrl and c".
  const bool k1 = !m_Key1.empty(), k2 = !m_Key2.empty(), k3 = !m_Key3.empty();
  if (k1 && k2 && k3) return text + m_Key1 + L", " + m_Key2 + L" and " + m_Key3;
  if (k1 && k2) return text + m_Key1 + L" and " + m_Key2;
  if (k1 && k3) return text + m_Key1 + L" and " + m_Key3;
  if (k2 && k3) return text + m_Key2 + L" and " + m_Key3;
  if (k1) return text + m_Key1;
  if (k2) return text + m_Key2;
  if (k3) return text + m_Key3;
  return text + L"'no keys'";
}

// Slot order and action play no part, so pressing "f4" and then "alt" counts too. The comparison
// is exact and matches only lower-case names.
bool CKeyboardKeyCommand::IsAltF4() const {
  const std::wstring* keys[] = {&m_Key1, &m_Key2, &m_Key3};
  bool alt = false, f4 = false;
  for (const std::wstring* key : keys) {
    alt = alt || *key == L"alt";
    f4 = f4 || *key == L"f4";
  }
  return alt && f4;
}

// Joins action and keys with bars, such as "press|a|b". The first bar is there even when key 1 is
// empty, and the list ends at key 1 when key 2 is empty.
desk::RemoteRequest CKeyboardKeyCommand::BuildRemoteRequest() const {
  desk::RemoteRequest request;
  request.word = L"functionkeys";
  request.param1 = m_Action + L"|" + m_Key1;
  if (!m_Key2.empty()) {
    request.param1 += L"|" + m_Key2;
    if (!m_Key3.empty()) request.param1 += L"|" + m_Key3;
  }
  return request;
}

// Works on key 1 alone. After a "down" the key stays held when the step ends, until something such
// as an "up" step releases it.
void CKeyboardKeyCommand::SendHoldKey(uint32_t flags, CPlayerContext* player) {
  const int32_t code = GetHoldKeyCode(m_Key1, L"DOWN");
  if (code == 0) desk::Throw(CQelException::kExecution, L"Unrecognized key code", m_Key1);
  // SendInput returns how many events it inserted; one was passed, so any result but 1 is a
  // failure.
  if (plat::GetDesktop().SendInput({plat::InputEvent::Key(static_cast<uint16_t>(code), 0, flags)}) != 1) {
    desk::Throw(CQelException::kSystem,
                L"Sendinput failed with code " + std::to_wstring(plat::Desktop::LastError()));
  }
}

void CKeyboardKeyCommand::Execute(CPlayerContext* player) {
  CLogManager* log = CLogManager::GetInstance();
  // The remote branch returns early: the Alt+F4 check, the local key events and the child actions
  // below are not reached.
  if (m_IsRemote != 0) {
    desk::SendAndLog(BuildRemoteRequest(), player, L"Info: Function Keys executed successfully to remote session",
                     L"Error: Failed to execute Function Keys on the remote session");
    return;
  }
  // The foreground is looked at only for Alt+F4. A refusal is logged, not thrown, so the child
  // actions still play.
  if (IsAltF4() && desk::ForegroundRefusesAltF4(255)) {
    log->WriteString(L"No windows to close", kLogInfo);
  } else {
    player->Sleep(100);
    if (m_Action == L"down") {
      SendHoldKey(plat::keyflag::kExtended, player);
    } else if (m_Action == L"up") {
      SendHoldKey(plat::keyflag::kExtended | plat::keyflag::kKeyUp, player);
    } else if (m_Action == L"combination") {
      // Empty slots are skipped rather than ending the loop, and the check finishes before
      // SendKeys, so an unknown name in key 3 throws before any key goes out.
      for (const std::wstring* key : {&m_Key1, &m_Key2, &m_Key3}) {
        if (!key->empty() && !CombinationKnows(*key))
          desk::Throw(CQelException::kExecution, L"Unrecognized key code", *key);
      }
      CKeyboardInput keyboard;
      keyboard.SendKeys(BuildKeyCombination(m_Key1, m_Key2, m_Key3));
    } else if (m_Action == L"press") {
      // Every name is looked at before the first key goes out: a step that cannot press all
      // its keys presses none of them.
      for (const std::wstring* key : {&m_Key1, &m_Key2, &m_Key3}) {
        if (key->empty()) break;
        if (GetHoldKeyCode(*key, L"NO") == 0 && TranslateKeyName(*key).empty())
          desk::Throw(CQelException::kExecution, L"Unrecognized key code", *key);
      }
      for (const std::wstring* key : {&m_Key1, &m_Key2, &m_Key3}) {
        // Stops at the first empty slot, exactly as the check above does, so no key is pressed
        // that was not checked.
        if (key->empty()) break;
        const int32_t code = GetHoldKeyCode(*key, L"NO");
        // A name with a hold code is sent as a down and up pair; the others go through the
        // simulator in their translated form, which the check has shown not to be empty.
        if (code != 0) {
          plat::Desktop& desktop = plat::GetDesktop();
          desktop.SendInput({plat::InputEvent::Key(static_cast<uint16_t>(code), 0, plat::keyflag::kExtended)});
          desktop.SendInput({plat::InputEvent::Key(static_cast<uint16_t>(code), 0,
                                                   plat::keyflag::kExtended | plat::keyflag::kKeyUp)});
        } else {
          CKeyboardInput keyboard;
          keyboard.SendKeys(TranslateKeyName(*key));
        }
        // A negative wait becomes 0 before the cast: -1 as an unsigned 32-bit value would be
        // 4294967295 ms, a pause of over 49 days.
        player->Sleep(static_cast<uint32_t>(player->m_CommandWaitTime < 0 ? 0 : player->m_CommandWaitTime));
      }
    } else {
      desk::Throw(CQelException::kResource, L"KeyboardKeyCommand unknown action", m_Action);
    }
  }
  if (GetChildCount() > 0) Play(player);
}
