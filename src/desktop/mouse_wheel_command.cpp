// The mouse wheel action.
#include "desktop/mouse_wheel_command.h"

#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"
#include "desktop/desktop_action_support.h"

namespace {
// Turns the wheel with at most two events, up before down, each carrying its whole count.
// LoadParameters accepts a step only if one direction has at least one notch and neither exceeds
// the limit, and Execute relies on that when it narrows the wheel data to 32 bits.
constexpr const wchar_t* kInvalid = L"Invalud Scroll Up/Down Parameters.";
}

void CMouseWheelCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetIntAttribute(node, L"scrollup", m_Up);
  parser->GetIntAttribute(node, L"scrolldown", m_Down);
  if (m_Up < 1 && m_Down < 1) desk::Throw(CQelException::kParameterNotDefined, kInvalid);
  // 120 per notch: a larger count would overflow the event's wheel data.
  if (m_Up > kMaxNotches || m_Down > kMaxNotches)
    desk::Throw(CQelException::kParameterNotDefined, kInvalid);
}

std::wstring CMouseWheelCommand::GetLogDescription() {
  std::wstring text = L"Mouse Wheel";
  if (m_Up != 0) text += L" " + std::to_wstring(m_Up) + L" Up.";
  if (m_Down != 0) text += L" " + std::to_wstring(m_Down) + L" Down.";
  return text;
}

void CMouseWheelCommand::Execute(CPlayerContext* player) {
  plat::Point cursor;
  plat::GetDesktop().GetCursorPos(&cursor);
  desk::HideBalloonIfCovered(player, cursor.x, cursor.y);
  // Up is positive and down negative: 3 up gives 360, 2 down gives -240. At the limit of 100000
  // notches the size is 12000000, which fits the cast. A count below 1 sends no event.
  const int64_t up = int64_t{120} * m_Up;
  const int64_t down = -int64_t{120} * m_Down;
  if (m_Up > 0 && !desk::SendOne(plat::InputEvent::Mouse(0, 0, static_cast<int32_t>(up), plat::mouseflag::kWheel)))
    desk::Throw(CQelException::kSystem, L"Mouse Wheel Up is not executed");
  if (m_Down > 0 && !desk::SendOne(plat::InputEvent::Mouse(0, 0, static_cast<int32_t>(down), plat::mouseflag::kWheel)))
    desk::Throw(CQelException::kSystem, L"Mouse Wheel Down is not executed");
  if (GetChildCount() > 0) Play(player);
}
