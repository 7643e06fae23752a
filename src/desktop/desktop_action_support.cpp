// What the desktop actions share.
#include "desktop/desktop_action_support.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/desk/anchor.h"
#include "core/remote/relay_client.h"
#include "core/script/player_context.h"
#include "core/script/scenario_command_container.h"
#include "core/script/step_secrets.h"
#include "core/script/xml_parser.h"
#include "platform/base/ascii.h"
#include "platform/base/system_info.h"

namespace desk {

// Gives the desktop actions their shared ground: they reach the current anchor through the
// player's running scenario, test the foreground window before closing keys go out, turn pixels
// into absolute mouse records and talk to the agent of a remote session. A remote request passes
// through SendRemote, which calls the installed sender if there is one and a fresh relay client
// otherwise. SendAndLog builds on it and turns a failed status or a FAILURE answer into a thrown
// error. The installed sender is state shared between calls, so it is read and replaced under a
// mutex.
CScenarioCommandContainer* RunningScenario(CPlayerContext* player) {
  CScenarioCommandContainer* scenario = player ? player->GetCurrentContainer() : nullptr;
  if (!scenario) Throw(CQelException::kSystem, L"No running scenario");
  return scenario;
}

CAnchor* CurrentAnchor(CPlayerContext* player) { return RunningScenario(player)->GetCurrentAnchor(); }

bool IsPlayersOwnWindow(plat::Hwnd window) {
  // The player's own windows (its balloon, its dialog boxes) are those its process made,
  // whatever their titles say: a user's "kestrix-notes.txt" is a window like any other.
  if (window == plat::kNullWindow) return false;
  // Starting at 0 makes a lookup that fills in no process id count as a foreign window.
  uint32_t pid = 0;
  plat::GetDesktop().GetWindowThreadProcessId(window, &pid);
  return pid != 0 && pid == plat::CurrentProcessId();
}

// The words match as substrings, not as whole words: "start" is found in "restart notes". Title
// and words must both be lower-case already, since nothing is folded here.
bool TitleContainsAny(const std::wstring& lowerTitle, std::initializer_list<const wchar_t*> words) {
  for (const wchar_t* word : words)
    if (lowerTitle.find(word) != std::wstring::npos) return true;
  return false;
}

std::wstring ForegroundTitleLower(size_t maxChars) {
  plat::Desktop& desktop = plat::GetDesktop();
  const plat::Hwnd window = desktop.GetForegroundWindow();
  std::wstring title = window == plat::kNullWindow ? L"" : desktop.GetWindowText(window);
  // The cut comes before the search done by callers, so a word that reaches past maxChars is not
  // found.
  if (title.size() > maxChars) title.resize(maxChars);
  return plat::ToLowerAscii(title);
}

bool ForegroundRefusesAltF4(size_t maxChars) {
  const std::wstring title = ForegroundTitleLower(maxChars);
  // No foreground window also gives an empty title, so that case is refused here before the word
  // list is tried.
  return title.empty() ||
         TitleContainsAny(title, {L"program manager", L"start listener", L"start", L"cmd", L"windows task manager"}) ||
         IsPlayersOwnWindow(plat::GetDesktop().GetForegroundWindow());
}

// The mode is compared exactly as written, and an unknown one falls through to (0, 0), which makes
// the caller's point absolute. Only the parent mode needs a running scenario and throws without
// one.
plat::Point AnchorBase(CPlayerContext* player, const std::wstring& mode) {
  plat::Point base{0, 0};
  if (mode == L"parent" || mode == L"1") {
    CAnchor* anchor = CurrentAnchor(player);
    base = {anchor->GetX(), anchor->GetY()};
    CLogManager::GetInstance()->WriteString(
        L"  Parent Anchor: (" + std::to_wstring(base.x) + L", " + std::to_wstring(base.y) + L")", kLogUltra);
  } else if (mode == L"mouse") {
    plat::GetDesktop().GetCursorPos(&base);
    CLogManager::GetInstance()->WriteString(
        L"  Mouse Anchor: (" + std::to_wstring(base.x) + L", " + std::to_wstring(base.y) + L")", kLogUltra);
  }
  return base;
}

void ForEachChildNamed(CXmlParser* parser, const xml::Node& node, const wchar_t* name,
                       const std::function<void(const xml::Node&)>& body) {
  for (xml::Node child = node.FirstChild(); child; child = child.NextSibling()) {
    std::wstring childName;
    parser->GetNodeName(child, childName);
    if (childName == name) body(child);
  }
}

// Both sizes must be above 0, as they are divisors. On a screen 1024 pixels wide the factor is 64,
// so x = 100 becomes 6400.
plat::InputEvent AbsoluteMove(int x, int y, int screenWidth, int screenHeight) {
  const float fx = 65536.0f / static_cast<float>(screenWidth);
  const float fy = 65536.0f / static_cast<float>(screenHeight);
  return plat::InputEvent::Mouse(static_cast<int>(static_cast<float>(x) * fx),
                                 static_cast<int>(static_cast<float>(y) * fy), 0,
                                 plat::mouseflag::kMove | plat::mouseflag::kAbsolute);
}

// The longer axis advances by one pixel per record and the other coordinate is interpolated from
// the start, so rounding errors do not add up. From (0,0) to (4,2) the points are (0,0), (1,0),
// (2,1), (3,1) and (4,2), with both ends included.
void WalkPath(int sx, int sy, int tx, int ty, int screenWidth, int screenHeight,
              const std::wstring& failText) {
  const int ex = tx - sx;
  const int ey = ty - sy;
  // The strict comparison keeps the divisions below valid: along x, ex cannot be 0, and along y,
  // ey is 0 only when ex is 0 too.
  const bool alongX = std::abs(ex) > std::abs(ey);
  const int from = alongX ? sx : sy;
  const int to = alongX ? tx : ty;
  const int step = from < to ? 1 : -1;
  // The end test sits at the bottom so that the target itself is sent. With from equal to to, step
  // is -1, but the loop leaves after its single record.
  for (int i = from;; i += step) {
    int px = 0, py = 0;
    if (alongX) {
      px = i;
      py = static_cast<int>(static_cast<float>(sy) +
                            static_cast<float>(i - sx) * static_cast<float>(ey) / static_cast<float>(ex));
    } else if (ey == 0) {
      px = sx, py = sy;  // start and target coincide
    } else {
      py = i;
      px = static_cast<int>(static_cast<float>(sx) +
                            static_cast<float>(i - sy) * static_cast<float>(ex) / static_cast<float>(ey));
    }
    if (!SendOne(AbsoluteMove(px, py, screenWidth, screenHeight)))
      Throw(alongX ? CQelException::kExecution : CQelException::kSystem, failText);
    if (i == to) break;
  }
}

std::wstring CoordsText(int x, int y) {
  return L"(" + std::to_wstring(x) + L"," + std::to_wstring(y) + L")";
}

namespace {
// Guards the sender for both the swap in SetRemoteSender and the copy in SendRemote.
std::mutex g_senderLock;
// A static inside the function is built on first use, so it is ready whatever the order in which
// other globals are set up. It returns a reference, so callers hold g_senderLock while they use
// it.
RemoteSender& Sender() {
  static RemoteSender sender;
  return sender;
}
}  // namespace

void SetRemoteSender(RemoteSender sender) {
  std::lock_guard<std::mutex> lock(g_senderLock);
  Sender() = std::move(sender);
}

RemoteAnswer SendRemote(const RemoteRequest& request, CPlayerContext* player) {
  RemoteSender sender;
  {
    // The sender is copied under the lock and called after its release. A slow request therefore
    // does not block SetRemoteSender, and a sender that installs another one does not deadlock.
    std::lock_guard<std::mutex> lock(g_senderLock);
    sender = Sender();
  }
  if (sender) return sender(request, player);
  // The relay: one relay client for this one request. A request that waits longer than the
  // context's answer time-out (the window action's own search) passes its limit for itself
  // alone; the context's value stays for every later request.
  RelayClient relay;
  RemoteAnswer answer;
  answer.status = relay.SendRemoteCommand(0, request.word, request.param1, request.param2,
                                          answer.detail, player, request.answerTimeoutMs);
  return answer;
}

std::wstring RelayReason(CPlayerContext* player, const RemoteAnswer& answer) {
  if (answer.detail.empty()) return {};
  return L": " + StepSecretsMasked(player, answer.detail);
}

void SendAndLog(const RemoteRequest& request, CPlayerContext* player, const wchar_t* successLine,
                const wchar_t* failureLine) {
  // No channel, or one that cannot be written, fails the step with its own error: keys that
  // never reached the session are not a step done.
  const RemoteAnswer answer = SendRemote(request, player);
  if (answer.status != L"EXC_SUCCESS") {
    Throw(CQelException::kExecution, failureLine + RelayReason(player, answer));
  }
  // The agent's own failure (a key it does not take) is the step's failure, with its text.
  const std::vector<std::wstring> fields = SplitResponse(answer.detail);
  // SplitResponse returns at least one piece even for an empty detail, so fields[0] exists. Only
  // the start of the first field counts; the word FAILURE further on in the answer does not fail
  // the step.
  if (fields[0].rfind(L"FAILURE", 0) == 0) {
    Throw(CQelException::kExecution, std::wstring(failureLine) + L": the remote session reports: " +
                                         StepSecretsMasked(player, answer.detail));
  }
  CLogManager::GetInstance()->WriteString(successLine, kLogInfo);
}

// Empty pieces are kept, so positions stay fixed: "a||b" gives "a", "" and "b", "a|" gives "a" and
// "", and an empty text gives one empty piece.
std::vector<std::wstring> SplitResponse(const std::wstring& detail) {
  std::vector<std::wstring> pieces;
  size_t start = 0;
  for (;;) {
    const size_t bar = detail.find(L'|', start);
    pieces.push_back(detail.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start));
    if (bar == std::wstring::npos) break;
    start = bar + 1;
  }
  return pieces;
}

// On false, value is left untouched, so a caller's default survives.
bool ParseDecimal(const std::wstring& text, int32_t& value) {
  if (text.empty()) return false;
  size_t i = (text[0] == L'-' || text[0] == L'+') ? 1 : 0;
  if (i == text.size()) return false;
  int64_t number = 0;
  for (; i < text.size(); ++i) {
    if (!plat::IsAsciiDigit(text[i])) return false;
    number = number * 10 + (text[i] - L'0');
    // The bound is one above INT32_MAX because "-2147483648" is valid and its sign is applied only
    // later. Testing after each digit also keeps a very long number from overflowing the 64-bit
    // sum.
    if (number > 2147483648LL) return false;
  }
  if (text[0] == L'-') number = -number;
  // Catches the one value the loop lets through too far: 2147483648 without a minus sign.
  if (number > INT32_MAX || number < INT32_MIN) return false;
  value = static_cast<int32_t>(number);
  return true;
}

void TakeBackPaused(CPlayerContext* player, int32_t ms) {
  // The total never wraps below 0: an agent that reports more than the exchange lasted must
  // not turn the paused time into four billion milliseconds.
  int64_t total = static_cast<int64_t>(player->m_PausedTotalMs) - ms;
  if (total < 0) total = 0;
  if (total > UINT32_MAX) total = UINT32_MAX;
  player->m_PausedTotalMs = static_cast<uint32_t>(total);
}

}  // namespace desk
