// The image-into-variable and set-image-variable actions.
#include "recognition/image_into_variable_command.h"

#include "core/base/file_manager.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/desk/anchor.h"
#include "core/desk/img_lib.h"
#include "core/script/player_context.h"
#include "core/script/scenario_command_container.h"
#include "core/script/xml_parser.h"
#include "core/vars/variable_manager.h"
#include "platform/desktop/desktop.h"
#include "platform/base/paths.h"
#include "platform/base/system_info.h"

// Makes a text usable as one part of a file name, so it cannot add a folder, a drive or a step
// upwards. "a/b:..c" becomes "a_b___c"; single dots stay. The search resumes at the replaced
// place, which now holds underscores, so the loop moves forward.
std::wstring SafeFileNamePart(std::wstring text) {
  for (wchar_t& c : text) {
    if (plat::IsPathSeparator(c) || c == L':') c = L'_';
  }
  for (size_t at = text.find(L".."); at != std::wstring::npos; at = text.find(L"..", at)) {
    text.replace(at, 2, L"__");
  }
  return text;
}

// Keeps the user part of the image file name from being empty.
static std::wstring UserNameOrDefault() {
  std::wstring name = plat::GetUserName();
  return name.empty() ? std::wstring(L"user") : name;
}

CImageIntoVariableCommand::CImageIntoVariableCommand()
    : m_UserName(UserNameOrDefault()), m_pImage(std::make_unique<ImgLibImage>()) {}

// The pixels are released through the image library; the unique_ptr then frees only the structure
// that described them.
CImageIntoVariableCommand::~CImageIntoVariableCommand() { ImgLib::freebitmap(m_pImage.get()); }

void CImageIntoVariableCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  m_VariableName.clear();
  parser->GetAttribute(node, L"variable", m_VariableName, false, false);
  parser->GetAttribute(node, L"useanchor", m_AnchorMode, true, false);
  if (m_VariableName.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L"variable parameter is empty");
  }
  for (const xml::Node& child : node.Children()) {
    if (child.Name() != L"textarea") continue;
    parser->GetIntAttribute(child, L"xstart", m_XStart);
    parser->GetIntAttribute(child, L"xend", m_XEnd);
    parser->GetIntAttribute(child, L"ystart", m_YStart);
    parser->GetIntAttribute(child, L"yend", m_YEnd);
  }
  // All four at 0 is taken as no textarea element, or one without coordinates. A single value
  // other than 0 is enough to pass.
  if (m_XStart == 0 && m_XEnd == 0 && m_YStart == 0 && m_YEnd == 0) {
    qel::Throw(CQelException::kParameterNotDefined, L"textarea parameter is empty");
  }
  // Registered last, so a step whose parameters were refused is not offered under its variable
  // name.
  parser->RegisterImageVariable(m_VariableName, this);
}

// The variable's value is its own name; the picture stays in this object and is reached through
// the registration made while loading.
void CImageIntoVariableCommand::SetOwnVariable(CPlayerContext* player) {
  player->GetVariableManager()->SetVariable(m_VariableName, m_VariableName, L"script", L"string",
                                            L"", false);
}

// Captures into a local image and replaces the stored one only after success, so a failed capture
// leaves the earlier image and m_HasImage as they were.
void CImageIntoVariableCommand::Execute(CPlayerContext* player) {
  SetOwnVariable(player);
  CLogManager* log = CLogManager::GetInstance();
  log->WriteString(L"Set an image variable " + m_VariableName, kLogDebug);
  int32_t baseX = 0;
  int32_t baseY = 0;
  // "parent" and "1" mean the same. Without a current container the base stays (0, 0), and the
  // area is then read as plain screen coordinates.
  if (m_AnchorMode == L"parent" || m_AnchorMode == L"1") {
    CScenarioCommandContainer* container = player->GetCurrentContainer();
    if (container != nullptr) {
      CAnchor* anchor = container->GetCurrentAnchor();
      baseX = anchor->GetX();
      baseY = anchor->GetY();
    }
    log->WriteString(L"  Parent Anchor: (" + std::to_wstring(baseX) + L", " +
                         std::to_wstring(baseY) + L")", kLogUltra);
  } else if (m_AnchorMode == L"mouse") {
    plat::Point cursor;
    plat::GetDesktop().GetCursorPos(&cursor);
    baseX = cursor.x;
    baseY = cursor.y;
    log->WriteString(L"  Mouse Anchor: (" + std::to_wstring(baseX) + L", " +
                         std::to_wstring(baseY) + L")", kLogUltra);
  }
  ImgLibImage capture;
  bool captured = false;
  try {
    // The end coordinates are exclusive here: 100 to 300 captures 200 columns, 100 to 299.
    // GetImageSize uses the same differences.
    captured = ImgLib::capturedesktop(&capture, baseX + m_XStart, baseY + m_YStart,
                                      m_XEnd - m_XStart, m_YEnd - m_YStart, 190, player,
                                      false) != 0;
  } catch (CQelException* error) {
    ImgLib::freebitmap(&capture);
    throw;
  }
  if (!captured) {
    ImgLib::freebitmap(&capture);
    qel::Throw(CQelException::kExecution, L"Cannot capture the bitmap");
  }
  // The old pixels have to go before the assignment overwrites the only record of them. The local
  // capture is not freed afterwards, because its pixels now belong to m_pImage.
  ImgLib::freebitmap(m_pImage.get());
  *m_pImage = std::move(capture);
  m_HasImage = true;
}

std::wstring CImageIntoVariableCommand::GetImageFile() {
  if (!m_HasImage || m_VariableName.empty()) return L"";
  std::wstring folder = CLogManager::GetInstance()->GetLogFolder();
  if (!folder.empty() && !plat::IsPathSeparator(folder.back())) folder += L'\\';
  const std::wstring path =
      folder + SafeFileNamePart(m_UserName) + L"_VAR_" + SafeFileNamePart(m_VariableName) + L".bmp";
  ImgLib::savebitmap(m_pImage.get(), path.c_str());
  return path;
}

// Worked out from the parameters, so the size is known before anything is captured.
void CImageIntoVariableCommand::GetImageSize(int32_t& width, int32_t& height) {
  width = m_XEnd - m_XStart;
  height = m_YEnd - m_YStart;
}

// ---- set-image-variable ----------------------------------------------------------------------

// The last two components of a folder ("Demo\scenarios" of "C:\Work\Demo\scenarios"); empty
// when it has fewer than two separators.
static std::wstring LastTwoComponents(const std::wstring& folder) {
  const size_t last = LastPathSeparator(folder);
  if (last == std::wstring::npos || last == 0) return L"";
  const size_t before = LastPathSeparator(folder.substr(0, last));
  if (before == std::wstring::npos) return L"";
  return folder.substr(before + 1);
}

void CSetImageVariableCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  m_VariableName.clear();
  parser->GetAttribute(node, L"variable", m_VariableName, false, false);
  if (m_VariableName.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L"variable parameter is empty");
  }
  // A parameter element records no folder of its own; SetCallingScript can supply a name for it
  // instead.
  if (!m_IsParameter) {
    m_ScriptFolder = LastTwoComponents(CFileManager::GetInstance()->GetMyCurrentDirectory());
    if (!m_ScriptFolder.empty()) {
      CLogManager::GetInstance()->WriteString(L"Current Script : " + m_ScriptFolder, kLogUltra);
    }
  }
  // Takes the file name and the declared size from one element. Empty text returns false and
  // changes nothing, so the loop below goes on to the next "bitmapname" and stops at the first
  // with a name. m_HasImage means a file is named, not that it has been loaded.
  auto takeBitmap = [&](const xml::Node& child) {
    std::wstring text;
    parser->GetNodeText(text, child);
    if (text.empty()) return false;
    m_File = text;
    m_HasImage = true;
    parser->GetIntAttribute(child, L"xsize", m_Width);
    parser->GetIntAttribute(child, L"ysize", m_Height);
    return true;
  };
  if (m_IsParameter) {
    // A parameter element is itself the bitmap's element.
    takeBitmap(node);
  } else {
    for (const xml::Node& child : node.Children()) {
      std::wstring name;
      parser->GetNodeName(child, name);
      if (name == L"bitmapname" && takeBitmap(child)) break;
    }
  }
  parser->RegisterImageVariable(m_VariableName, this);
}

// The flag has to be set before LoadParameters, which uses it to read the node itself as the
// bitmap element instead of looking through its children.
void CSetImageVariableCommand::LoadAsParameter(CXmlParser* parser, const xml::Node& node) {
  m_IsParameter = true;
  LoadFromXml(parser, node);
  LoadParameters(parser, node);
}

// For a parameter this name appears only in the log and the "e_image" attribute. For an ordinary
// step the same member also takes part in building the path.
void CSetImageVariableCommand::SetCallingScript(const std::wstring& name) { m_ScriptFolder = name; }

// Before Execute this is the size declared in the scenario; after a successful Execute it is the
// size of the loaded file.
void CSetImageVariableCommand::GetImageSize(int32_t& width, int32_t& height) {
  if (!m_HasImage) {
    width = 0;
    height = 0;
    return;
  }
  width = m_Width;
  height = m_Height;
}

// A path that names its own place: a drive, a root or a share.
static bool IsAbsoluteWindowsPath(const std::wstring& path) {
  // Only the second character is tested, so "C:a.bmp" counts as well as "C:\a.bmp".
  if (path.size() >= 2 && path[1] == L':') return true;
  return !path.empty() && plat::IsPathSeparator(path[0]);
}

// Turns m_File into a path that can be opened, then loads the picture to prove that it is readable
// and to learn its true size. The pixels are dropped again; what remains is the path and the size.
void CSetImageVariableCommand::Execute(CPlayerContext* player) {
  SetOwnVariable(player);
  CLogManager* log = CLogManager::GetInstance();
  log->WriteString(L"Set image variable " + m_VariableName, kLogDebug);
  log->WriteString(L"Calling Script " + m_ScriptFolder, kLogDebug);
  if (m_File.empty()) {
    log->WriteString(L"[ERROR]: No Image name provided", kLogAlways);
    qel::Throw(CQelException::kExecution, L"No Image name provided");
  }
  // Written before the path is resolved, so the report shows the name with its script folder and
  // not the full path found below.
  WriteAttribute(L"e_image", L"{{" + (m_ScriptFolder.empty() ? L"" : m_ScriptFolder + L"\\") +
                                 m_File + L"{{");
  log->WriteString(L"Getting Image Path " + m_File, kLogDebug);
  if (m_IsParameter) {
    // A play-scenario parameter names an image of the called scenario: a relative name is
    // located as that scenario's other images are (the play-scenario action has made its
    // folder the file manager's scenario folder); the calling scenario's name is no folder.
    if (!IsAbsoluteWindowsPath(m_File)) CFileManager::GetInstance()->LocateFile(m_File);
  } else if (player->m_InteractiveRun == 0 && !m_ScriptFolder.empty()) {
    // The folder that was current when the parameters were read: two levels up from the
    // current folder, then down the recorded two components.
    if (!IsAbsoluteWindowsPath(m_File)) {
      // With the current folder "C:\Work\Other\steps", the recorded "Demo\scenarios" and the file
      // "ok.bmp", two cuts leave "C:\Work" and the result is "C:\Work\Demo\scenarios\ok.bmp".
      std::wstring base = CFileManager::GetInstance()->GetMyCurrentDirectory();
      for (int up = 0; up < 2; ++up) {
        const size_t at = LastPathSeparator(base);
        base = at == std::wstring::npos ? std::wstring() : base.substr(0, at);
      }
      m_File = (base.empty() ? std::wstring() : base + L"\\" + m_ScriptFolder) + L"\\" + m_File;
    }
  } else {
    // Interactive runs, and steps for which no folder was recorded, leave the search to the file
    // manager.
    CFileManager::GetInstance()->LocateFile(m_File);
  }
  ImgLibImage loaded;
  const bool ok = ImgLib::loadbitmap(&loaded, m_File.c_str(), 0) != 0;
  // The size has to be copied before the image is freed. On failure the size from the scenario
  // stays, and the error is raised only after the image has been released.
  if (ok) {
    m_Width = static_cast<int32_t>(loaded.width);
    m_Height = static_cast<int32_t>(loaded.height);
  }
  ImgLib::freebitmap(&loaded);
  if (!ok) {
    log->WriteString(L"[ERROR]: Failed to load the bitmap: " + NativeForm(m_File), kLogAlways);
    qel::Throw(CQelException::kExecution, L"Failed to load the bitmap: " + NativeForm(m_File));
  }
}
