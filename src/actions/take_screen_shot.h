// The screenshot action ("takescreenshot"): the whole primary screen saved as a JPEG file,
// beside the scenario's other files or in the host's upload folder.
#pragma once

#include "core/script/command_container.h"

#include <cstdint>
#include <string>

class CTakeScreenShot : public CCommandContainer {
 public:
  /// Reads "filename" (also the working file name), "directory" and "sendtobase" as written
  /// and expanded; the capture's threshold is 70 again.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Captures the screen and writes one JPEG picture: in the directory (the Documents folder
  /// when empty) under the picture name, or with "sendtobase" 1 as the context's upload
  /// folder + "\uploadimage_" + run name + ".jpg", which becomes the last uploaded image.
  /// The working file name becomes the picture path. A capture that fails is type 1 "Cannot
  /// capture the bitmap", a picture that cannot be written type 1 "Cannot save the screenshot
  /// to the file " + path. Then the children play.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override {
    return L"Save a screenshot to the file " + m_FileName;
  }
  std::wstring GetBalloonText() override {
    return L"Save a screenshot to the file " + m_WorkingFileName;
  }
  std::wstring GetTypeName() override { return L"TakeScreenShot"; }

  /// The picture's file name for a working file name, and the run name for an empty one:
  /// a name of at least 5 characters whose first "jpg" ends it is kept, any other gets
  /// ".jpg" appended.
  static std::wstring PictureName(const std::wstring& workingName, const std::wstring& runName);

  std::wstring m_FileName;
  std::wstring m_WorkingFileName;
  std::wstring m_Directory;
  int32_t m_Threshold = 0;
  std::wstring m_SendToBase;
};
