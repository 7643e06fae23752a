/*
 * Maps picture handles to pictures, chooses the balloon for a backend name, and simulates a
 * balloon window in memory. A handle is the picture's address, and the table holds weak
 * references, so registering a picture does not keep it alive. Each simulated window operation
 * takes the object's lock and goes through Record, which journals it and uses up a requested
 * failure; the state changes only after Record lets the call pass.
 */
#include "platform/desktop/balloon.h"

#include "platform/desktop/desktop.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <map>

namespace plat {

namespace {

std::mutex g_picturesLock;
std::map<PictureHandle, std::weak_ptr<const Image>> g_pictures;

}  // namespace

PictureHandle RegisterPicture(const std::shared_ptr<const Image>& picture) {
  if (!picture) return 0;
  std::lock_guard<std::mutex> guard(g_picturesLock);
  // Pictures let go of are forgotten here, so the table holds only living ones.
  for (auto it = g_pictures.begin(); it != g_pictures.end();) {
    it = it->second.expired() ? g_pictures.erase(it) : std::next(it);
  }
  const auto handle = reinterpret_cast<PictureHandle>(picture.get());
  // The same picture yields the same handle each time. If a new picture reuses a dead one's
  // address, this entry refers to the new one.
  g_pictures[handle] = picture;
  return handle;
}

std::shared_ptr<const Image> FindPicture(PictureHandle handle) {
  std::lock_guard<std::mutex> guard(g_picturesLock);
  const auto found = g_pictures.find(handle);
  // lock() yields null once the picture is gone; otherwise the returned pointer keeps it alive
  // while the caller uses it.
  return found == g_pictures.end() ? nullptr : found->second.lock();
}

std::unique_ptr<Balloon> CreateBalloon(const std::wstring& backend) {
  if (const DesktopBackend* row = FindDesktopBackend(backend)) return row->createBalloon();
  // An unknown name falls back to the simulated balloon, whereas CreateDesktop throws for one.
  return std::make_unique<SimBalloonWindow>(/*keepJournal=*/false);
}

template <typename MakeLine>
bool SimBalloonWindow::Record(Op op, MakeLine makeLine) {
  // Expects m_lock to be held. One matching request is removed per refused call, so two
  // FailNext(Op::kHide) calls refuse the next two hides and leave requests for other kinds
  // waiting.
  const auto failure = std::find(m_failures.begin(), m_failures.end(), op);
  const bool fails = failure != m_failures.end();
  if (fails) m_failures.erase(failure);
  if (m_keepJournal) m_journal.push_back(fails ? makeLine() + L" failed" : makeLine());
  return !fails;
}

void SimBalloonWindow::ShowTopmostAt(int left, int top, int width, int height) {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto line = [&] { return fmt::format(L"show {},{} {}x{}", left, top, width, height); };
  if (!Record(Op::kShow, line)) throw BalloonError("SetWindowPos failed for the balloon");
  m_state.visible = true;
  m_state.topmost = true;
  m_state.left = left;
  m_state.top = top;
  m_state.width = width;
  m_state.height = height;
}

void SimBalloonWindow::Hide() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!Record(Op::kHide, [] { return std::wstring(L"hide"); })) {
    throw BalloonError("ShowWindow failed for the balloon");
  }
  // Only visibility changes; the rectangle, topmost flag, texts and picture keep their last
  // values.
  m_state.visible = false;
}

void SimBalloonWindow::SetTexts(const std::wstring& text1, const std::wstring& text2,
                                const std::wstring& scenarioName, bool flag) {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto line = [&] {
    return fmt::format(L"texts '{}' '{}' '{}' {}", text1, text2, scenarioName, flag ? 1 : 0);
  };
  if (!Record(Op::kTexts, line)) throw BalloonError("repaint failed for the balloon");
  m_state.text1 = text1;
  m_state.text2 = text2;
  m_state.scenarioName = scenarioName;
  m_state.flag = flag;
}

void SimBalloonWindow::ShowImage(PictureHandle picture) {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto line = [&] { return fmt::format(L"picture {:#x}", picture); };
  if (!Record(Op::kPicture, line)) throw BalloonError("STM_SETIMAGE failed for the balloon");
  m_state.picture = picture;
  m_state.pictureVisible = true;
}

void SimBalloonWindow::FailNext(Op op) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_failures.push_back(op);
}

SimBalloonWindow::State SimBalloonWindow::GetState() const {
  // Returns a copy made under the lock, so the fields belong to one moment and do not mix two
  // calls.
  std::lock_guard<std::mutex> guard(m_lock);
  return m_state;
}

std::vector<std::wstring> SimBalloonWindow::Journal() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_journal;
}

void SimBalloonWindow::ClearJournal() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_journal.clear();
}

}  // namespace plat
