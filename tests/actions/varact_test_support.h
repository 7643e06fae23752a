// What the tests of the variable, timer, data-set and read-XML actions share: a run with its
// variable manager, a test host and a parser, actions loaded from element text, and checks of
// the error type.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../core/script/test_host.h"
#include "core/script/command.h"
#include "core/base/qel_exception.h"
#include "core/vars/variable.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/text_codec.h"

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
};

/// Runs body and expects a CQelException of that type and error text.
template <class Body>
void ExpectQelError(Body body, int type, const std::wstring& text) {
  try {
    body();
    ADD_FAILURE() << "no error; expected " << plat::ToUtf8(text);
  } catch (CQelException* error) {
    EXPECT_EQ(error->GetType(), type);
    EXPECT_EQ(error->GetErrorText(), text);
    DeleteQelException(error);
  }
}

}  // namespace kxtest
