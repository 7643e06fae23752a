// The drag-and-drop action.
#include "desktop/mouse_drag_n_drop.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/desk/anchor.h"
#include "core/desk/context_sleep.h"
#include "core/script/xml_parser.h"
#include "desktop/desktop_action_support.h"

// Leads the cursor through a list of points, one leg after another. LoadParameters rebuilds two
// parallel lists with one entry in each per "coords" child; Execute adds the anchor base to every
// point, puts the cursor's current position in front and walks from each point to the next. The
// lists must stay equally long, since m_Y is indexed by the size of m_X.
void CMouseDragNDrop::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"useanchor", m_AnchorMode, true, false);
  parser->GetIntAttribute(node, L"delay", m_Delay);
  m_X.clear();
  m_Y.clear();
  desk::ForEachChildNamed(parser, node, L"coords", [&](const xml::Node& child) {
    int32_t x = 0, y = 0;
    std::wstring text;
    // The text is read only to tell a missing coordinate from a real 0.
    if (!parser->GetAttribute(child, L"px", text, false, false))
      desk::Throw(CQelException::kParameterNotDefined, L"X coordinate parameter is empty");
    if (!parser->GetAttribute(child, L"py", text, false, false))
      desk::Throw(CQelException::kParameterNotDefined, L"Y coordinate parameter is empty");
    parser->GetIntAttribute(child, L"px", x);
    parser->GetIntAttribute(child, L"py", y);
    m_X.push_back(x);
    m_Y.push_back(y);
  });
}

std::wstring CMouseDragNDrop::GetLogDescription() {
  if (m_Delay == 0) return L"Mouse Drag and Drop";
  return L"Mouse Drag and Drop with delay of " + std::to_wstring(m_Delay) + L" milliseconds";
}

void CMouseDragNDrop::Execute(CPlayerContext* player) {
  plat::Desktop& desktop = plat::GetDesktop();
  plat::Point start;
  desktop.GetCursorPos(&start);
  const int width = desktop.ScreenWidth();
  const int height = desktop.ScreenHeight();
  const plat::Point base = desk::AnchorBase(player, m_AnchorMode);
  if (m_X.empty())
    desk::Throw(CQelException::kExecution, L"There are no points to execute Mouse Drag and Drop");
  std::vector<plat::Point> path{start};
  // Each point is an offset from the same base, not from the point before: base (100,50) and point
  // (5,5) give (105,55).
  for (size_t i = 0; i < m_X.size(); ++i) path.push_back({m_X[i] + base.x, m_Y[i] + base.y});
  WriteAttribute(L"e_coords", desk::CoordsText(path.back().x, path.back().y));
  for (size_t k = 1; k < path.size(); ++k) {
    desk::WalkPath(path[k - 1].x, path[k - 1].y, path[k].x, path[k].y, width, height,
                   L"Mouse drag is not executed");
    SleepThroughContext(player, m_Delay);
  }
  if (GetChildCount() > 0) Play(player);
}
