// What the desktop actions share: the running scenario and its anchor, the protected-title
// lists, the foreground title, one-record synthetic input, the pixel walk of glides and drags,
// and the request to the agent of a remote session through an installable sender.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/base/qel_exception.h"
#include "core/click/click_sequence.h"  // SendOne, HideBalloonIfCovered
#include "platform/desktop/desktop.h"

class CAnchor;
class CPlayerContext;
class CXmlParser;
namespace xml {
class Node;
}
class CScenarioCommandContainer;

namespace desk {

/// Raises a player error: the error type's own raise (type and text, or message and detail).
using qel::Throw;

/// The innermost running scenario; type 2 "No running scenario" when the action is played
/// outside any scenario.
CScenarioCommandContainer* RunningScenario(CPlayerContext* player);
/// The current anchor of the innermost running scenario (see RunningScenario).
CAnchor* CurrentAnchor(CPlayerContext* player);

/// Whether the window is one of the player's own (made by this process).
bool IsPlayersOwnWindow(plat::Hwnd window);
/// True when the lower-cased title contains one of the words.
bool TitleContainsAny(const std::wstring& lowerTitle, std::initializer_list<const wchar_t*> words);
/// The foreground window's title, cut to maxChars and lower-cased.
std::wstring ForegroundTitleLower(size_t maxChars);
/// Whether the foreground window may not be sent Alt+F4 by the keyboard actions: an empty
/// title, the desktop, the taskbar ("start"), a command window or one of the player's own.
bool ForegroundRefusesAltF4(size_t maxChars);
/// The base point of an anchor mode: the current anchor ("parent" or "1"), the cursor
/// ("mouse"), both logged at level 3, or (0, 0) for absolute points.
plat::Point AnchorBase(CPlayerContext* player, const std::wstring& mode);
/// Calls body for each child element whose lower-cased name is the name, in document order.
void ForEachChildNamed(CXmlParser* parser, const xml::Node& node, const wchar_t* name,
                       const std::function<void(const xml::Node&)>& body);

/// An absolute move record: pixel * (65536 / size) in single precision, truncated.
plat::InputEvent AbsoluteMove(int x, int y, int screenWidth, int screenHeight);
/// Walks from (sx, sy) to (tx, ty) pixel by pixel along the longer difference (along y when
/// equal), one absolute move per point. A refused record throws failText, type 1 on a walk
/// along x and type 2 on a walk along y.
void WalkPath(int sx, int sy, int tx, int ty, int screenWidth, int screenHeight,
              const std::wstring& failText);
/// "(x,y)" as the result attribute "e_coords" holds it.
std::wstring CoordsText(int x, int y);

// ---- remote sessions ------------------------------------------------------------------------

/// One request to the agent of the remote session: the script word and its two parameters in
/// the channel format, and the answer time-out this one request waits (-1: the context's).
struct RemoteRequest {
  std::wstring word;
  std::wstring param1;
  std::wstring param2;
  int32_t answerTimeoutMs = -1;
};
/// The relay's status ("EXC_SUCCESS", "EXC_FAILURE") and the agent's answer lines.
struct RemoteAnswer {
  std::wstring status;
  std::wstring detail;
};
using RemoteSender = std::function<RemoteAnswer(const RemoteRequest&, CPlayerContext*)>;

/// The sender of every remote request: the relay client (RelayClient) unless a test
/// installs a fake; null puts the relay back.
void SetRemoteSender(RemoteSender sender);
RemoteAnswer SendRemote(const RemoteRequest& request, CPlayerContext* player);
/// ": " and the relay's reason for a status other than "EXC_SUCCESS" ("Kestrix did not receive
/// the command ..."), with the step's secrets masked; empty without one.
std::wstring RelayReason(CPlayerContext* player, const RemoteAnswer& answer);
/// Sends and logs the success line at level 1 on "EXC_SUCCESS" with an answer that is no
/// FAILURE. Fails (type 1) with the failure line and the relay's reason on any other status,
/// with the failure line and the agent's text on its FAILURE answer, and passes on the relay's
/// errors (no channel, one that cannot be written).
void SendAndLog(const RemoteRequest& request, CPlayerContext* player, const wchar_t* successLine,
                const wchar_t* failureLine);
/// The detail split at every "|".
std::vector<std::wstring> SplitResponse(const std::wstring& detail);
/// The whole text as a decimal int (optional sign); false for anything else or out of range.
bool ParseDecimal(const std::wstring& text, int32_t& value);
/// Subtracts the agent's own milliseconds from the paused total (a negative count adds).
void TakeBackPaused(CPlayerContext* player, int32_t ms);

}  // namespace desk
