// The dialog-box action ("dialogbox"): a Yes/No message box, optionally with a time-out, that
// ends the scenario when answered No; or an input window whose text goes into a variable.
#pragma once

#include "core/script/command_container.h"
#include "platform/desktop/message_box.h"

#include <cstdint>
#include <string>

class CDialogBoxCommand : public CCommandContainer {
 public:
  /// Reads "dialogtitle" and "variable" as written, "dialogicon" lower-cased, "dialogmsg1",
  /// "dialogmsg2" and "timeout" expanded; absent ones keep their values.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Message box (no variable): No is an exit of the scenario (type 6, exit name "scenario");
  /// any other answer, the time-out's included, goes on. Input window: OK stores the input in
  /// the variable, a close leaves it. A box or window that cannot be shown is type 1. The time
  /// waiting counts as paused. No children play.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Dialog Box"; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"DialogBox"; }

  std::wstring m_Title = L"Pelsora - Dialog Box";
  std::wstring m_Icon = L"info";
  std::wstring m_Message1;
  std::wstring m_Message2;
  std::wstring m_Variable;
  int32_t m_TimeoutMs = 30000;

 private:
  void AskYesNo(CPlayerContext* player);
  void AskForInput(CPlayerContext* player, std::wstring& result);
};

/// The input window's sizes from its messages: a text is as wide as its longest line times
/// 5.5 (between 200 and 700), each line as high as 15 times the rows it wraps to; message 1
/// is 20 to 150 high, message 2 at most 150, the window at least 180.
plat::InputWindowLayout ComputeInputWindowLayout(const std::wstring& message1,
                                                 const std::wstring& message2);
