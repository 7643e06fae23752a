// What the action tests share. ActionRun: a run with its variable manager, a test host and a
// parser, actions loaded from element text, variables set and read, and checks of the error
// type and of what never reaches the log. SysActStage: that run with a virtual clock, the
// simulated desktop, the Documents folder in a temporary folder and the log captured (for the
// screenshot, write-to-log, event-log and clipboard tests). FlowStage: the test host with a
// parser holding one command element, the factory answering the type words of the flow, loop,
// switch, wait, pause and dialog-box actions, a virtual clock and a simulated desktop.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "../support/step_attribute.h"
#include "../core/base/log_capture.h"
#include "../core/script/test_host.h"
#include "../test_support.h"
#include "actions/comment_command.h"
#include "actions/dialog_box_command.h"
#include "actions/exit_command.h"
#include "actions/filler_command.h"
#include "actions/foreach_command.h"
#include "actions/if_command.h"
#include "actions/label_command.h"
#include "actions/loop_command.h"
#include "actions/pause_command.h"
#include "actions/random_command.h"
#include "actions/resume_command.h"
#include "actions/seek_csv_command.h"
#include "actions/skip_to_command.h"
#include "actions/switch_command.h"
#include "actions/throw_error_command.h"
#include "actions/wait_command.h"
#include "core/base/qel_exception.h"
#include "core/script/qel_command.h"
#include "core/script/xml_parser.h"
#include "core/vars/variable.h"
#include "core/vars/variable_manager.h"
#include "platform/base/clock.h"
#include "platform/desktop/desktop.h"
#include "platform/base/paths.h"
#include "platform/desktop/sim/sim_desktop.h"
#include "platform/desktop/sim/sim_message_box.h"
#include "platform/base/text_codec.h"
#include "player/command_factory.h"

namespace kxtest {

struct ActionRun {
  CVariableManager variables;
  TestHost host;
  CXmlParser parser;

  ActionRun() {
    host.m_pVariableManager = &variables;
    parser.SetVariableManager(&variables);
  }

  /// The action of type T read from one element, as the loader attaches it.
  template <class T>
  std::unique_ptr<T> Load(const std::wstring& element) {
    EXPECT_TRUE(parser.GetDocument().LoadXml(element)) << plat::ToUtf8(element);
    auto action = std::make_unique<T>();
    parser.AttachCommand(parser.GetDocument().DocumentElement(), action.get());
    return action;
  }
  /// One step as the step wrapper runs it: parameters, then the action.
  void Run(IQelCommand& action) {
    action.LoadParameters(&parser, action.m_pNode);
    action.Execute(&host);
  }
  std::wstring Value(const std::wstring& name) {
    std::wstring value;
    return variables.GetVariableValue(value, name);
  }
  /// Sets a string variable as a scenario would, without logging it.
  void Set(const std::wstring& name, const std::wstring& value,
           const std::wstring& scope = L"script") {
    variables.SetVariable(name, value, scope, L"string", L"", false);
  }
};

/// Expects no captured log line to hold the text (a secret, say).
inline void ExpectNeverLogged(const LogCapture& log, const std::wstring& text) {
  for (const std::wstring& line : log.Lines()) {
    EXPECT_EQ(line.find(text), std::wstring::npos) << plat::ToUtf8(line);
  }
}

/// Points the Documents folder at a fresh temporary folder for its lifetime.
class ScopedDocuments {
 public:
  const std::filesystem::path& path() const { return m_dir.path(); }

 private:
  TempDir m_dir;
  ScopedEnv m_env{"XDG_DOCUMENTS_DIR", m_dir.str()};
};

class SysActStage : public ::testing::Test {
 protected:
  SysActStage() { plat::SetDesktop(&desktop); }
  ~SysActStage() override { plat::SetDesktop(nullptr); }

  /// The Windows-style text of a native path.
  static std::wstring Win(const std::filesystem::path& native) {
    return plat::FromNativePath(native.string());
  }

  plat::VirtualClock clock;
  plat::ScopedClock scopedClock{clock};
  plat::sim::SimDesktop desktop;
  ActionRun run;
  LogCapture log;
  ScopedDocuments documents;
  TempDir dir;
};

template <class T>
IQelCommand* Make() {
  return new T();
}

/// A step that records each run in the variable "trace" and fails with an execution error
/// while the variable "fail" holds the run's number or "always".
class TraceStep : public CCommandContainer {
 public:
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override {
    m_Mark.clear();
    parser->GetAttribute(node, L"mark", m_Mark, false, true);
  }
  void Execute(CPlayerContext* player) override {
    CVariableManager* vm = player->GetVariableManager();
    std::wstring trace;
    vm->GetVariableValue(trace, L"trace");
    vm->SetStringVariable(L"trace", trace + m_Mark + L";", L"script");
    std::wstring fail;
    vm->GetVariableValue(fail, L"fail_" + m_Mark);
    if (fail == L"always" || fail == L"yes") {
      throw new CQelException(CQelException::kExecution, L"failed " + m_Mark, 0, L"");
    }
    if (fail == L"exit") {
      auto* exit = new CQelException(CQelException::kExit, L"exit", 0, L"");
      exit->m_ExitName = L"loop";
      throw exit;
    }
  }
  std::wstring GetLogDescription() override { return L"Trace " + m_Mark; }
  std::wstring GetBalloonText() override { return m_Mark; }
  std::wstring GetTypeName() override { return L"Trace"; }
  std::wstring m_Mark;
};

class FlowStage : public ::testing::Test {
 protected:
  void SetUp() override {
    Install(L"skipto", &Make<CSkipToCommand>);
    Install(L"label", &Make<CLabelCommand>);
    Install(L"if", &Make<CIfCommand>);
    Install(L"exit", &Make<CExitCommand>);
    Install(L"resume", &Make<CResumeCommand>);
    Install(L"throwerror", &Make<CThrowErrorCommand>);
    Install(L"comment", &Make<CCommentCommand>);
    Install(L"filler", &Make<CFillerCommand>);
    Install(L"loop", &Make<CLoopCommand>);
    Install(L"foreach", &Make<CForeachCommand>);
    Install(L"randomcmd", &Make<RandomCommand>);
    Install(L"seekcsv", &Make<CSeekCsvCommand>);
    Install(L"switch", &Make<CSwitchCommand>);
    Install(L"wait", &Make<CWaitCommand>);
    Install(L"pause", &Make<CPauseCommand>);
    Install(L"dialogbox", &Make<CDialogBoxCommand>);
    Install(L"block", &Make<TraceStep>);  // "block" stands for any ordinary step
    host.m_pVariableManager = &variables;
    host.m_BalloonMode = 2;
    parser.SetVariableManager(&variables);
    plat::SetDesktop(&desktop);
    plat::SetInputWindows(&inputs);
  }
  void TearDown() override {
    command.reset();
    plat::SetInputWindows(nullptr);
    plat::SetDesktop(nullptr);
    CCommandFactory::ClearCreatorsForTesting();
  }
  static void Install(const wchar_t* word, CommandCreator creator) {
    ASSERT_TRUE(CCommandFactory::SetCreatorForTesting(word, creator)) << "unknown word";
  }

  /// Loads one command element from text; the command is kept in `command`.
  IQelCommand* Load(const std::wstring& xmlText) {
    EXPECT_TRUE(parser.GetDocument().LoadXml(xmlText));
    command.reset(parser.CreateCommand(parser.GetDocument().DocumentElement()));
    return command.get();
  }
  template <class T>
  T* LoadAs(const std::wstring& xmlText) {
    return dynamic_cast<T*>(Load(xmlText));
  }
  /// Runs the loaded command as the step execution does (its parameters, then the action;
  /// a parameter error skips it); the error it raises, or null.
  QelErrorPtr Run() {
    QelErrorPtr error = CatchQelError([&] {
      command->m_pPlayer = &host;
      command->LoadParameters(&parser, command->m_pNode);
      command->Execute(&host);
    });
    if (error && error->GetType() == CQelException::kParameterNotDefined) error.reset();
    return error;
  }
  /// Checks that reading the loaded command's parameters raises type 9 with this text.
  void ExpectParameterError(const std::wstring& text) {
    ExpectQelError([&] { command->LoadParameters(&parser, command->m_pNode); },
                   CQelException::kParameterNotDefined, text);
  }
  std::wstring Var(const std::wstring& name) {
    std::wstring value;
    variables.GetVariableValue(value, name);
    return value;
  }
  void Set(const std::wstring& name, const std::wstring& value) {
    variables.SetStringVariable(name, value, L"script");
  }

  plat::VirtualClock clock;
  plat::ScopedClock scopedClock{clock};
  plat::sim::SimDesktop desktop;
  plat::sim::SimInputWindows inputs;
  CVariableManager variables;
  CXmlParser parser;
  TestHost host;
  std::unique_ptr<IQelCommand> command;
};

}  // namespace kxtest
