// Scene files (docs/desktop-scene.md) read into the simulated desktop, its journal file
// (docs/desktop-journal.md), and the binary PPM pictures that scenes name.
#include "platform/desktop/sim/sim_scene.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/base/ascii.h"
#include "platform/base/safe_file.h"
#include "platform/base/settings.h"
#include "platform/desktop/sim/sim_desktop.h"
#include "platform/base/text_codec.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace plat::sim {

// Turns scene text into calls on the simulated desktop, and the desktop's journal into file text.
// LoadScene reads the file and passes its bytes and directory to LoadSceneText, which holds the
// desktop's lock while a SceneReader splits each line into words and carries it out at once. A
// failing line throws with its line number, and the lines before it stay applied. Window ids must
// be defined before a line uses them, except for focus, which is resolved after the last line.
// Quote writes the same escapes that SplitSceneLine reads.
std::wstring Quote(const std::wstring& text) {
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    switch (c) {
      case L'"': out += L"\\\""; break;
      case L'\\': out += L"\\\\"; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      case L'\t': out += L"\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format(L"\\u{:04X}", static_cast<unsigned>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out += L"\"";
  return out;
}

std::vector<std::wstring> SplitSceneLine(const std::wstring& line) {
  std::vector<std::wstring> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    if (i >= line.size()) break;
    std::wstring word;
    // A quote may open in the middle of a word, and its content joins what is already there:
    // title="My App" becomes the single word title=My App. Blanks inside quotes are consumed by
    // the quote branches and so do not end the word.
    while (i < line.size() && line[i] != L' ' && line[i] != L'\t') {
      if (line[i] == L'\'') {
        // Single quotes hold raw text: Windows paths need no doubled backslashes.
        const size_t close = line.find(L'\'', i + 1);
        if (close == std::wstring::npos) throw std::runtime_error("unclosed single quote");
        // With quotes at positions 4 and 9 the length is 9 - 4 - 1 = 4, the text without either
        // quote.
        word += line.substr(i + 1, close - i - 1);
        i = close + 1;
        continue;
      }
      if (line[i] != L'"') {
        word.push_back(line[i++]);
        continue;
      }
      ++i;
      // Tells a closing quote from the end of the line, since both end the loop below.
      bool closed = false;
      while (i < line.size()) {
        const wchar_t c = line[i++];
        if (c == L'"') {
          closed = true;
          break;
        }
        if (c != L'\\') {
          word.push_back(c);
          continue;
        }
        if (i >= line.size()) throw std::runtime_error("backslash at the end of the line");
        const wchar_t e = line[i++];
        switch (e) {
          case L'n': word.push_back(L'\n'); break;
          case L'r': word.push_back(L'\r'); break;
          case L't': word.push_back(L'\t'); break;
          case L'"': word.push_back(L'"'); break;
          case L'\\': word.push_back(L'\\'); break;
          case L'u': {
            if (i + 4 > line.size()) throw std::runtime_error("short \\u escape");
            word.push_back(static_cast<wchar_t>(std::stoul(line.substr(i, 4), nullptr, 16)));
            i += 4;
            break;
          }
          default: throw std::runtime_error("unknown escape in quoted text");
        }
      }
      if (!closed) throw std::runtime_error("unclosed double quote");
    }
    // A word of just "" is pushed as an empty word, so a scene can pass an empty value.
    words.push_back(std::move(word));
  }
  return words;
}

// ---- PPM ------------------------------------------------------------------------------------

bool ReadPpm(const std::string& nativePath, Image& out, std::string& why, long maxSide) {
  // A FIFO or a device as the picture would block or never end.
  if (!CheckRegularInput(nativePath, why)) return false;
  std::ifstream in(nativePath, std::ios::binary);
  if (!in) {
    why = "cannot open " + nativePath;
    return false;
  }
  std::string magic;
  in >> magic;
  // Reads one header number, first skipping white space and any run of '#' comment lines. At the
  // end of the file the extraction fails and the lambda returns false.
  auto readNumber = [&in](long& value) {
    for (;;) {
      in >> std::ws;
      if (in.peek() != '#') break;
      std::string comment;
      std::getline(in, comment);
    }
    return static_cast<bool>(in >> value);
  };
  long w = 0, h = 0, maxval = 0;
  if (magic != "P6" || !readNumber(w) || !readNumber(h) || !readNumber(maxval)) {
    why = nativePath + " is not a binary PPM (P6) picture";
    return false;
  }
  // The sides are checked before the pixel buffer is allocated, so the header cannot ask for more
  // than maxSide by maxSide pixels. With maxval 255 each sample is one byte, which the size below
  // relies on.
  if (w <= 0 || h <= 0 || w > maxSide || h > maxSide || maxval != 255) {
    why = fmt::format("{}: unsupported size {}x{} or maxval {}", nativePath, w, h, maxval);
    return false;
  }
  in.get();  // the one white-space byte before the pixels
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  // A short read fails the whole picture; bytes after the last pixel are not looked at.
  if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) {
    why = nativePath + ": pixel data is short";
    return false;
  }
  Image img(static_cast<int>(w), static_cast<int>(h));
  for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p) {
    // The file stores red, green, blue and the image blue, green, red, alpha: file bytes 10, 20,
    // 30 become 30, 20, 10, 255.
    img.bgra[p * 4] = rgb[p * 3 + 2];
    img.bgra[p * 4 + 1] = rgb[p * 3 + 1];
    img.bgra[p * 4 + 2] = rgb[p * 3];
    img.bgra[p * 4 + 3] = 255;
  }
  // The caller's image is replaced only here, after every check has passed, so a failure leaves it
  // as it was.
  out = std::move(img);
  return true;
}

// ---- scene ----------------------------------------------------------------------------------

class SceneReader {
 public:
  SceneReader(SimDesktop& desktop, std::string baseDir)
      : m_desk(desktop), m_baseDir(std::move(baseDir)) {}

  void Read(const std::string& utf8Text) {
    std::istringstream in(utf8Text);
    std::string raw;
    while (std::getline(in, raw)) {
      // Comments and blank lines count too, so the number in an error matches the one an editor
      // shows.
      ++m_line;
      // getline leaves the carriage return of a CRLF file on the line, where it would become part
      // of the last word.
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      // A comment is free text: quotes in it mean nothing.
      const size_t first = raw.find_first_not_of(" \t");
      if (first != std::string::npos && raw[first] == '#') continue;
      std::vector<std::wstring> words;
      try {
        words = SplitSceneLine(FromUtf8(raw));
      } catch (const std::exception& e) {
        // Adds the line number to errors from the splitter and the text conversion, which know
        // nothing of lines.
        Error(e.what());
      }
      if (words.empty()) continue;
      Line(words);
    }
    // Focus is set last, so a focus line may stand before the line of its window.
    if (!m_focusId.empty()) m_desk.SetFocusWindow(Id(m_focusId));
  }

 private:
  [[noreturn]] void Error(const std::string& why) const {
    throw std::runtime_error(fmt::format("scene line {}: {}", m_line, why));
  }

  int Int(const std::wstring& text) const {
    try {
      size_t used = 0;
      // Base 0 takes the base from the prefix: "0x20" is 32 and "010" is octal 8. The used count
      // rejects trailing text such as "12px".
      const long v = std::stol(text, &used, 0);
      if (used != text.size()) Error("invalid number '" + ToUtf8(text) + "'");
      if (v < INT32_MIN || v > INT32_MAX) Error("number out of range '" + ToUtf8(text) + "'");
      return static_cast<int>(v);
    } catch (const std::logic_error&) {
      Error("invalid number '" + ToUtf8(text) + "'");
    }
  }

  uint32_t Color(const std::wstring& text) const {
    if (text.size() != 7 || text[0] != L'#') Error("invalid colour '" + ToUtf8(text) + "'");
    // Exactly six digits are left after the '#', so the value stays within 24 bits: "#FF8000"
    // gives 0xFF8000.
    return static_cast<uint32_t>(Int(L"0x" + text.substr(1)));
  }

  Rect RectOf(const std::wstring& text) const {
    int v[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
      const size_t comma = text.find(L',', start);
      // The first three numbers must be followed by a comma and the fourth must not, which rejects
      // both too few and too many values. "10,20,300,200" becomes the corners 10,20 and 310,220.
      if ((i < 3) != (comma != std::wstring::npos)) Error("rect needs left,top,width,height");
      // In the last round comma is npos, so the count is larger than the text and substr stops at
      // its end.
      v[i] = Int(text.substr(start, comma - start));
      start = comma + 1;
    }
    if (v[2] < 0 || v[3] < 0) Error("negative window size");
    return Bounded(v[0], v[1], v[2], v[3]);
  }

  // A rectangle whose corners stay far inside the int range: sizes up to the largest screen
  // side, positions up to eight of them away from the origin.
  Rect Bounded(int left, int top, int width, int height) const {
    if (width > m_maxSide || height > m_maxSide) {
      Error(fmt::format("size {}x{} above the limit of {}", width, height, m_maxSide));
    }
    // The position is checked before the additions below, which keeps them from overflowing.
    CheckPoint(left, top);
    return Rect{left, top, left + width, top + height};
  }

  void CheckPoint(int x, int y) const {
    // m_maxSide is at most INT32_MAX / 16 = 134217727, so this is at most 1073741816; one more
    // side on top gives 1207959543, still inside an int.
    const int64_t far = int64_t{m_maxSide} * 8;
    if (x < -far || x > far || y < -far || y > far) {
      Error(fmt::format("position {},{} beyond {} from the origin", x, y, far));
    }
  }

  Image Picture(const std::wstring& file) const {
    std::string path = ToUtf8(file);
    // Relative names are taken from the scene's directory, not the working directory: "pics/a.ppm"
    // with base "/scenes" is "/scenes/pics/a.ppm".
    if (!path.empty() && path[0] != '/') path = m_baseDir + "/" + path;
    Image img;
    std::string why;
    if (!ReadPpm(path, img, why, m_maxSide)) Error(why);
    return img;
  }

  Hwnd Id(const std::wstring& id) const {
    // Holds the ids of window lines already carried out, so a parent must come before its children
    // and a window before its session line.
    auto it = m_ids.find(id);
    if (it == m_ids.end()) Error("unknown window id '" + ToUtf8(id) + "'");
    return it->second;
  }

  // n counts the command word itself: "fill" with its five values needs 6. Further words are not
  // rejected here.
  void Need(const std::vector<std::wstring>& w, size_t n) const {
    if (w.size() < n) Error("'" + ToUtf8(w[0]) + "' needs more values");
  }

  void Line(const std::vector<std::wstring>& w) {
    const std::wstring& cmd = w[0];
    if (cmd == L"screen") {
      Need(w, 3);
      const uint32_t color = w.size() > 3 ? Color(w[3]) : 0x008080;
      const int width = Int(w[1]), height = Int(w[2]);
      if (width <= 0 || height <= 0) Error("screen size must be positive");
      if (width > m_maxSide || height > m_maxSide) {
        Error(fmt::format("screen size {}x{} above the limit of {}", width, height, m_maxSide));
      }
      m_desk.SetScreen(Image(width, height, color));
    } else if (cmd == L"screenimage") {
      Need(w, 2);
      m_desk.SetScreen(Picture(w[1]));
    } else if (cmd == L"fill") {
      Need(w, 6);
      const int x = Int(w[1]), y = Int(w[2]);
      const int width = Int(w[3]), height = Int(w[4]);
      if (width < 0 || height < 0) Error("negative fill size");
      m_desk.FillScreen(Bounded(x, y, width, height), Color(w[5]));
    } else if (cmd == L"layout") {
      Need(w, 2);
      if (!m_desk.DoActivateKeyboardLayout(w[1])) Error("unknown layout " + ToUtf8(w[1]));
    } else if (cmd == L"cursor") {
      Need(w, 3);
      CheckPoint(Int(w[1]), Int(w[2]));
      // Written straight to the field: unlike DoSetCursorPos, it neither clamps to the screen nor
      // records a journal entry.
      m_desk.m_cursor = Point{Int(w[1]), Int(w[2])};
    } else if (cmd == L"toggle") {
      Need(w, 3);
      const int key = w[1] == L"capslock" ? 0x14 : w[1] == L"numlock" ? 0x90
                      : w[1] == L"scrolllock" ? 0x91 : -1;
      if (key < 0) Error("toggle names capslock, numlock or scrolllock");
      // Any word other than "on" switches the key off.
      m_desk.SetToggle(static_cast<uint8_t>(key), w[2] == L"on");
    } else if (cmd == L"clipboard") {
      Need(w, 3);
      m_desk.m_clipOpen = true;
      if (w[1] == L"text") {
        m_desk.DoSetClipboardText(cf::kUnicodeText, w[2]);
      } else if (w[1] == L"image") {
        m_desk.DoSetClipboardBitmap(Picture(w[2]));
      } else {
        Error("clipboard takes text or image");
      }
      m_desk.m_clipOpen = false;
    } else if (cmd == L"process") {
      Need(w, 3);
      m_desk.AddProcess(static_cast<uint32_t>(Int(w[1])), w[2],
                        w.size() > 3 && w[3] == L"denied");
    } else if (cmd == L"window") {
      Window(w);
    } else if (cmd == L"session") {
      Need(w, 2);
      SessionLine(w);
    } else if (cmd == L"focus") {
      Need(w, 2);
      // Only remembered here; when a scene has several focus lines, the last one wins.
      m_focusId = w[1];
    } else if (cmd == L"answer") {
      Need(w, 2);
      m_desk.QueueMessageBoxAnswer(Int(w[1]));
    } else if (cmd == L"fail") {
      Need(w, 4);
      Fail(w);
    } else if (cmd == L"printscreendelay") {
      Need(w, 2);
      m_desk.SetPrintScreenDelayMs(Int(w[1]));
    } else {
      Error("unknown word '" + ToUtf8(cmd) + "'");
    }
  }

  void Fail(const std::vector<std::wstring>& w) {
    // Kinds are matched by the names DesktopOpName gives, so an operation added before kCount is
    // accepted here without a further change.
    for (int op = 0; op < static_cast<int>(DesktopOp::kCount); ++op) {
      if (w[1] == DesktopOpName(static_cast<DesktopOp>(op))) {
        m_desk.FailNth(static_cast<DesktopOp>(op), Int(w[2]),
                       static_cast<uint32_t>(Int(w[3])));
        return;
      }
    }
    Error("unknown operation kind '" + ToUtf8(w[1]) + "'");
  }

  void Window(const std::vector<std::wstring>& w) {
    WindowSpec spec;
    std::wstring id;
    for (size_t i = 1; i < w.size(); ++i) {
      const std::wstring& word = w[i];
      // The first '=' separates key and value, so title=a=b sets the title "a=b". Quotes are gone
      // by now, and a quoted word without '=' is read as a flag.
      const size_t eq = word.find(L'=');
      if (eq == std::wstring::npos) {
        if (word == L"hidden") spec.visible = false;
        else if (word == L"minimized") spec.minimized = true;
        else if (word == L"maximized") spec.maximized = true;
        else if (word == L"refuseclose") spec.refuseClose = true;
        else Error("unknown window flag '" + ToUtf8(word) + "'");
        continue;
      }
      const std::wstring key = word.substr(0, eq), value = word.substr(eq + 1);
      if (key == L"id") id = value;
      else if (key == L"class") spec.className = value;
      else if (key == L"title") spec.title = value;
      else if (key == L"pid") spec.pid = static_cast<uint32_t>(Int(value));
      else if (key == L"rect") spec.rect = RectOf(value);
      else if (key == L"parent") spec.parent = Id(value);
      else if (key == L"color") spec.color = Color(value);
      else if (key == L"image") spec.pixels = Picture(value);
      else Error("unknown window key '" + ToUtf8(key) + "'");
    }
    // The window is added after all its words are parsed, so a bad word leaves no half-described
    // window behind.
    const Hwnd h = m_desk.AddWindow(spec);
    // A repeated id refers to the newer window from here on, while the older one stays on the
    // desktop. A window without an id cannot be named by later lines.
    if (!id.empty()) m_ids[id] = h;
  }

  void SessionLine(const std::vector<std::wstring>& w) {
    SimSessionSpec spec;
    // Defaults that the key=value words below may replace; the drive map starts as the one this
    // process uses itself.
    spec.driveMap = Settings::Instance().Get(setting::kDriveMap);
    spec.logoff = L"cmd /c exit 0";
    auto local = [this](const std::wstring& value) {
      // An empty path stays empty instead of turning into the scene's directory.
      const std::string path = ToUtf8(value);
      return path.empty() || path[0] == '/' ? path : m_baseDir + "/" + path;
    };
    // Words 0 and 1 are the command and the window id.
    for (size_t i = 2; i < w.size(); ++i) {
      const size_t eq = w[i].find(L'=');
      if (eq == std::wstring::npos) Error("session takes key=value words");
      const std::wstring key = w[i].substr(0, eq), value = w[i].substr(eq + 1);
      if (key == L"drivemap") spec.driveMap = value;
      else if (key == L"scene") spec.scene = local(value);
      else if (key == L"journal") spec.journal = local(value);
      else if (key == L"logoff") spec.logoff = value;
      else Error("unknown session key '" + ToUtf8(key) + "'");
    }
    m_desk.AddSession(Id(w[1]), std::move(spec));
  }

  SimDesktop& m_desk;
  std::string m_baseDir;
  int m_line = 0;
  // The largest screen or window side a scene may ask for.
  const int m_maxSide = static_cast<int>(std::min<int64_t>(
      INT32_MAX / 16, Settings::Instance().GetPositive(setting::kSimMaxScreenSide,
                                                       setting::kDefaultSimMaxScreenSide)));
  std::map<std::wstring, Hwnd> m_ids;
  // Empty means that no focus line was read, and the desktop's focus is left alone.
  std::wstring m_focusId;
};

void SimDesktop::LoadSceneText(const std::string& utf8Text, const std::string& baseDir) {
  // Held for the whole scene, so other threads that take the lock never see it half loaded. The
  // lock is recursive because methods called by the reader, such as SetScreen and AddSession, take
  // it again.
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  SceneReader(*this, baseDir).Read(utf8Text);
}

void SimDesktop::LoadScene(const std::string& nativePath) {
  std::string bytes;
  std::string why;
  if (!ReadRegularInput(nativePath, bytes, why)) {
    throw std::runtime_error(nativePath + ": cannot be read: " + why);
  }
  const size_t slash = nativePath.rfind('/');
  // "a/b.txt" gives "a" and a bare name gives ".". For "/b.txt" the directory is empty, and
  // joining it with "/" and a picture name still gives a path under the root.
  const std::string dir = slash == std::string::npos ? "." : nativePath.substr(0, slash);
  try {
    LoadSceneText(bytes, dir);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(nativePath + ": " + e.what());
  }
}

// ---- journal file ---------------------------------------------------------------------------

bool SimDesktop::WriteJournal(const std::string& nativePath) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  std::string text = "# kestrix desktop journal 1\n";
  for (const JournalEntry& e : m_journal) text += ToUtf8(e.Line()) + "\n";
  // The typed texts follow the entries, one line for each window; Quote keeps a typed line break
  // from starting a new journal line.
  for (const auto& [h, typed] : m_typed) {
    text += ToUtf8(fmt::format(L"typed 0x{:X} {}", h, Quote(typed))) + "\n";
  }
  // A temporary of mode 0600 renamed into place: the journal holds every typed text.
  std::string why;
  return ReplaceOwnedFile(nativePath, text, why);
}

}  // namespace plat::sim
