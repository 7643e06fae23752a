// The balloon window service: the small top-most notification window in which the player
// shows the step being played, and its picture control. The player's RichBalloon drives it;
// creating the window and painting it belong to the host. SimBalloonWindow is the test and
// headless backend: it keeps what the window would show and a journal of every call; the
// x11 desktop has a real window of its own (CreateBalloon).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace plat {

/// A picture handle as the balloon's picture control takes it (HBITMAP); 0 is none.
using PictureHandle = uintptr_t;

struct Image;

/// The handle of a picture, as a bitmap handle stands for its pixels: the picture can be
/// found through it for as long as its owner keeps it. 0 for null.
PictureHandle RegisterPicture(const std::shared_ptr<const Image>& picture);
/// The picture of a handle; null for 0, an unknown handle, or a picture its owner has let go.
std::shared_ptr<const Image> FindPicture(PictureHandle handle);

/// Raised by a balloon operation that the window refused (the window is gone, the
/// window system failed); RichBalloon catches it and logs it.
class BalloonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The balloon window. Every operation either completes or throws BalloonError.
class BalloonWindow {
 public:
  virtual ~BalloonWindow() = default;
  /// SetWindowPos(HWND_TOPMOST) to the rectangle, then ShowWindow(SW_SHOWNOACTIVATE).
  virtual void ShowTopmostAt(int left, int top, int width, int height) = 0;
  /// ShowWindow(SW_HIDE).
  virtual void Hide() = 0;
  /// The texts the window paints; asks for a repaint and shows or moves nothing.
  virtual void SetTexts(const std::wstring& text1, const std::wstring& text2,
                        const std::wstring& scenarioName, bool flag) = 0;
  /// False for a window whose texts nobody can see: the player then builds none for it.
  virtual bool ShowsTexts() const { return true; }
};

/// The window's picture control.
class BalloonPicture {
 public:
  virtual ~BalloonPicture() = default;
  /// STM_SETIMAGE with IMAGE_BITMAP, then ShowWindow(SW_SHOW) of the control. The control
  /// shows the picture the handle stands for (FindPicture); 0, or a handle whose picture is
  /// gone, leaves the picture part plain.
  virtual void ShowImage(PictureHandle picture) = 0;
};

/// A balloon window together with its picture control.
class Balloon : public BalloonWindow, public BalloonPicture {};

/// The balloon for the desktop backend of that name: for "x11" a real window on $DISPLAY
/// (throws BalloonError when it cannot be created), for any other the simulated one, which
/// keeps no journal: nobody can read it there, and a long run would grow it at every step;
/// for the same reason it says it shows no texts.
std::unique_ptr<Balloon> CreateBalloon(const std::wstring& backend);

/// The simulated balloon: a window and its picture control in memory. Thread-safe.
class SimBalloonWindow : public Balloon {
 public:
  /// The kinds of call, as the journal names them and as FailNext selects them.
  enum class Op { kShow, kHide, kTexts, kPicture };

  /// Without a journal, Journal() stays empty; the state is kept as ever (texts handed to it
  /// included), but ShowsTexts() is false: the journal is what tells its texts to a reader.
  explicit SimBalloonWindow(bool keepJournal = true) : m_keepJournal(keepJournal) {}

  bool ShowsTexts() const override { return m_keepJournal; }

  void ShowTopmostAt(int left, int top, int width, int height) override;
  void Hide() override;
  void SetTexts(const std::wstring& text1, const std::wstring& text2,
                const std::wstring& scenarioName, bool flag) override;
  void ShowImage(PictureHandle picture) override;

  /// Makes the next call of that kind throw BalloonError and change nothing.
  void FailNext(Op op);

  struct State {
    bool visible = false;
    bool topmost = false;
    int left = 0, top = 0, width = 0, height = 0;
    PictureHandle picture = 0;
    bool pictureVisible = false;
    std::wstring text1, text2, scenarioName;
    bool flag = false;
  };
  State GetState() const;
  /// One line per call in order: "show 10,20 300x40", "hide", "texts 'a' 'b' 'scn' 0",
  /// "picture 0x2a"; a refused call is written with " failed" appended.
  std::vector<std::wstring> Journal() const;
  void ClearJournal();

 private:
  /// Journals the call (its line is made only where a journal is kept); false, with the
  /// failure journaled, when a failure was asked for this kind.
  template <typename MakeLine>
  bool Record(Op op, MakeLine makeLine);

  const bool m_keepJournal;
  mutable std::mutex m_lock;
  State m_state;
  std::vector<std::wstring> m_journal;
  std::vector<Op> m_failures;
};

}  // namespace plat
