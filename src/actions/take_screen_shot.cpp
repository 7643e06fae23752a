// Capturing the screen and writing it as a JPEG picture.
#include "actions/take_screen_shot.h"

#include "core/base/file_manager.h"
#include "core/desk/img_lib.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"
#include "platform/desktop/desktop.h"
#include "platform/base/paths.h"
#include "platform/base/safe_file.h"
#include "platform/files/user_folders.h"
#include "platform/system/image_codecs.h"

#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

void CTakeScreenShot::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  m_Threshold = 70;
  parser->GetAttribute(node, L"filename", m_FileName, false, true);
  m_WorkingFileName = m_FileName;
  parser->GetAttribute(node, L"directory", m_Directory, false, true);
  parser->GetAttribute(node, L"sendtobase", m_SendToBase, false, true);
}

std::wstring CTakeScreenShot::PictureName(const std::wstring& workingName,
                                          const std::wstring& runName) {
  if (workingName.empty()) return L"takescreenshot_" + runName + L".jpg";
  if (workingName.size() >= 5 && workingName.find(L"jpg") == workingName.size() - 3)
    return workingName;
  return workingName + L".jpg";
}

// The capture's pixels as a JPEG file, whatever the path's extension says; false when it
// cannot be encoded or written completely.
static bool WriteJpeg(const ImgLibImage& capture, const std::wstring& path) {
  if (capture.mat.empty()) return false;
  cv::Mat bgr;
  cv::cvtColor(capture.mat, bgr, cv::COLOR_BGRA2BGR);
  std::vector<uint8_t> bytes;
  if (!plat::EncodeImage(".jpg", bgr, bytes)) return false;
  // The user's own file of mode 0600: a link or another user's file planted there is refused.
  std::string why;
  return plat::WriteOwnedFile(plat::ToNativePath(path), std::string(bytes.begin(), bytes.end()), why);
}

void CTakeScreenShot::Execute(CPlayerContext* player) {
  plat::Desktop& desktop = plat::GetDesktop();
  ImgLibImage capture;
  if (ImgLib::capturedesktop(&capture, 0, 0, desktop.ScreenWidth(), desktop.ScreenHeight(),
                             m_Threshold, player, false) == 0) {
    ImgLib::freebitmap(&capture);
    qel::Throw(CQelException::kExecution, L"Cannot capture the bitmap");
  }
  std::wstring directory = m_Directory.empty() ? plat::GetDocumentsFolder() : m_Directory;
  if (directory.empty() || directory.back() != L'\\') directory += L'\\';
  m_WorkingFileName = directory + PictureName(m_WorkingFileName, player->m_RunName);

  std::wstring target = m_WorkingFileName;
  if (m_SendToBase == L"1") {
    // A host that names no upload folder gets the picture beside the others, never at the
    // root of the file system.
    std::wstring upload = player->m_UploadFolder;
    if (upload.empty()) upload = directory;
    if (!plat::IsPathSeparator(upload.back())) upload += L'\\';
    target = upload + L"uploadimage_" + player->m_RunName + L".jpg";
    player->m_LastUploadedImage = target;
  }
  const bool saved = WriteJpeg(capture, target);
  ImgLib::freebitmap(&capture);
  if (!saved) {
    qel::Throw(CQelException::kExecution,
                            L"Cannot save the screenshot to the file " + NativeForm(target));
  }
  if (GetChildCount() > 0) Play(player);
}
