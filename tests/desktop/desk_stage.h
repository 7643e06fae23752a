// What the desktop action tests share: a run with a virtual clock, the simulated desktop, a
// running scenario (for anchors), the log captured, actions made by the command factory from
// element text, and a fake remote sender that records the requests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/step_attribute.h"
#include "../actions/action_fixture.h"
#include "core/desk/anchor.h"
#include "core/script/scenario_command_container.h"
#include "desktop/desktop_action_support.h"

namespace kxtest {

class DeskStage : public ::testing::Test {
 protected:
  DeskStage() {
    CCommandFactory::GetInstance();  // the loader's command maker
    plat::SetDesktop(&desktop);
    run.host.m_BalloonMode = 2;
    run.host.m_ScenarioStack.push_back(&scenario);
    desk::SetRemoteSender([this](const desk::RemoteRequest& request, CPlayerContext*) {
      requests.push_back(request);
      return answer;
    });
  }
  ~DeskStage() override {
    desk::SetRemoteSender(nullptr);
    command.reset();
    plat::SetDesktop(nullptr);
  }

  /// The command the factory makes of the element, as the loader does.
  IQelCommand* Load(const std::wstring& element) {
    EXPECT_TRUE(run.parser.GetDocument().LoadXml(element)) << plat::ToUtf8(element);
    command.reset(run.parser.CreateCommand(run.parser.GetDocument().DocumentElement()));
    EXPECT_TRUE(command) << plat::ToUtf8(element);
    return command.get();
  }
  template <class T>
  T* LoadAs(const std::wstring& element) {
    T* typed = dynamic_cast<T*>(Load(element));
    EXPECT_NE(typed, nullptr);
    return typed;
  }
  /// Parameters, then the action; the error it raised (owned by the caller) or null.
  QelErrorPtr Run() {
    return CatchQelError([&] {
      command->m_pPlayer = &run.host;
      command->LoadParameters(&run.parser, command->m_pNode);
      command->Execute(&run.host);
    });
  }
  /// Runs and expects an error of the type and text.
  void ExpectError(int type, const std::wstring& text) {
    auto error = Run();
    ASSERT_NE(error, nullptr) << "no error; expected " << plat::ToUtf8(text);
    EXPECT_EQ(error->GetType(), type) << plat::ToUtf8(error->GetErrorText());
    EXPECT_EQ(error->GetErrorText(), text);
  }
  void ExpectSuccess() {
    auto error = Run();
    EXPECT_EQ(error, nullptr) << plat::ToUtf8(error->GetErrorText());
  }
  /// The journal lines of a kind, without time and the trailing " window=0x.." of key lines.
  std::vector<std::wstring> Lines(const std::wstring& kind) {
    std::vector<std::wstring> out;
    for (std::wstring line : desktop.JournalOf(kind)) {
      if (kind == L"key" || kind == L"unicode") line = line.substr(0, line.find(L" window="));
      out.push_back(line);
    }
    return out;
  }
  /// The journal lines of the input kinds in order ("input", "key", "mouse"), key lines cut.
  std::vector<std::wstring> InputLines() {
    std::vector<std::wstring> out;
    for (const plat::sim::JournalEntry& e : desktop.Journal()) {
      if (e.kind != L"input" && e.kind != L"key" && e.kind != L"mouse" && e.kind != L"fail") continue;
      std::wstring text = e.text;
      if (e.kind == L"key") text = text.substr(0, text.find(L" window="));
      out.push_back(e.kind + L" " + text);
    }
    return out;
  }
  bool Logged(const std::wstring& text) {
    for (const std::wstring& line : log.Lines())
      if (line.find(text) != std::wstring::npos) return true;
    return false;
  }
  plat::Hwnd AddWindow(const std::wstring& title, plat::Rect rect, uint32_t pid = 0) {
    plat::sim::WindowSpec spec;
    spec.className = L"TestClass";
    spec.title = title;
    spec.rect = rect;
    spec.pid = pid;
    return desktop.AddWindow(spec);
  }

  plat::VirtualClock clock;
  plat::ScopedClock scopedClock{clock};
  plat::sim::SimDesktop desktop;
  ActionRun run;
  CScenarioCommandContainer scenario;
  LogCapture log;
  std::unique_ptr<IQelCommand> command;
  std::vector<desk::RemoteRequest> requests;
  desk::RemoteAnswer answer{L"EXC_SUCCESS", L"SUCCESS|0"};
};

}  // namespace kxtest
