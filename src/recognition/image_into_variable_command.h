// The image-variable actions: a named image that the image actions search for later. The
// image-into-variable action captures a rectangle of the screen, the set-image-variable action
// names a bitmap file; both register themselves under the variable's name when they read their
// parameters, and the find-image family asks the registered action for its file and size.
#pragma once

#include "core/script/command_container.h"
#include "core/script/play_scenario_command.h"

#include <cstdint>
#include <memory>
#include <string>

struct ImgLibImage;

/// The text made safe as one part of a file name: every path separator, drive colon and
/// ".." becomes "_", so that a name taken from a script never leaves its folder.
std::wstring SafeFileNamePart(std::wstring text);

class CImageIntoVariableCommand : public CCommandContainer {
 public:
  CImageIntoVariableCommand();
  /// Frees the captured image.
  ~CImageIntoVariableCommand() override;
  /// Sets the variable to its own name, captures the text area (moved by the anchor mode)
  /// into the image; "Cannot capture the bitmap" (type 1) when the screen cannot be read.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Load an image into variable " + m_VariableName; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"ImageVariable"; }
  /// "variable" (type 9 "variable parameter is empty"), "useanchor" and the "textarea"
  /// children (type 9 "textarea parameter is empty" when all four are 0); then registers.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;

  /// Whether the image comes from the screen (its file is a temporary one).
  virtual bool IsCaptured() { return true; }
  /// The captured image written to the log manager's image folder as
  /// user + "_VAR_" + variable + ".bmp" (the path also when writing failed); empty without an
  /// image or a name.
  virtual std::wstring GetImageFile();
  /// The text area's width and height.
  virtual void GetImageSize(int32_t& width, int32_t& height);

  std::wstring m_VariableName;
  std::wstring m_UserName;
  bool m_HasImage = false;
  int32_t m_XStart = 0, m_XEnd = 0, m_YStart = 0, m_YEnd = 0;
  std::wstring m_AnchorMode = L"none";
  std::unique_ptr<ImgLibImage> m_pImage;

 protected:
  /// Sets the script variable of the variable's name to the name itself.
  void SetOwnVariable(CPlayerContext* player);
};

class CSetImageVariableCommand : public CImageIntoVariableCommand, public ImageParameter {
 public:
  /// Sets the variable, writes "e_image", resolves and loads the file for its size;
  /// "No Image name provided" or "Failed to load the bitmap: " + path (type 1).
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Set Image Variable " + m_VariableName; }
  std::wstring GetTypeName() override { return L"SetImageVar"; }
  /// "variable" (type 9 when empty), the script folder from the current folder, the first
  /// non-empty "bitmapname" child with its "xsize" and "ysize"; then registers.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  bool IsCaptured() override { return false; }
  std::wstring GetImageFile() override { return m_File; }
  void GetImageSize(int32_t& width, int32_t& height) override;

  // A parameter of a play-scenario action takes the calling scenario's name as its folder.
  void LoadAsParameter(CXmlParser* parser, const xml::Node& node) override;
  void SetCallingScript(const std::wstring& name) override;
  void ExecuteParameter(CPlayerContext* player) override { Execute(player); }
  std::wstring ParameterDescription() override { return GetLogDescription(); }

  int32_t m_Width = 0;
  int32_t m_Height = 0;
  std::wstring m_File;
  std::wstring m_ScriptFolder;
  bool m_IsParameter = false;
};
