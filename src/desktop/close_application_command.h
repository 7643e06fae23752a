// The close-application action ("closeapplication"): closes the active window (Alt+F4 or a
// close request), ends the programs the run started, ends processes through the task killer,
// or ends every process of an image name; protected windows and other users' processes are
// never touched.
#pragma once

#include "core/script/command_container.h"
#include "platform/desktop/desktop.h"

class CCloseApplicationCommand : public CCommandContainer {
 public:
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override;
  std::wstring GetTypeName() override { return L"CloseApp"; }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;

  /// How long a close request may take before the action goes on without the window closing.
  static constexpr int kCloseAnswerMs = 5000;

  std::wstring m_Application;
  int32_t m_OpenedByOpenApplication = 0;
  int32_t m_Close = 0;
  int32_t m_CloseWindow = 0;
  int32_t m_UseTaskkill = 0;

 private:
  void CloseActiveWindow(CPlayerContext* player, plat::Hwnd window, const std::wstring& title);
  bool CloseRecorded(CPlayerContext* player, std::wstring& error);
  void CloseByTaskkill();
  bool CloseByImage(std::wstring& error);
  std::wstring ActiveSuffix() const;
};
