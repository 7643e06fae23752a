// The text of an attribute of a step's element as it stands now, read through the parser that
// loaded the step (no expansion, case kept): what an action wrote back after it ran (e_text,
// e_result, ...). Empty when there is none.
#pragma once

#include <string>

#include "core/script/qel_command.h"
#include "core/script/xml_parser.h"

namespace kxtest {

inline std::wstring StepAttribute(CXmlParser& parser, const IQelCommand& step, const std::wstring& name) {
  std::wstring value;
  parser.GetAttribute(step.m_pNode, name, value, false, false);
  return value;
}

}  // namespace kxtest
