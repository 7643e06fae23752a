// CCommandContainer: a command that owns child commands and an optional on-failure section. It
// is the base of every action class except the comment and filler actions; plain instances are
// on-failure sections and branch sections. Loading builds the children from the element's
// "command" children through the command factory.
#pragma once

#include "core/base/slim_list.h"
#include "core/script/qel_command.h"

#include <vector>

class CCommandContainer : public IQelCommand {
 public:
  CCommandContainer() = default;
  /// Deletes every child, then the on-failure section.
  ~CCommandContainer() override;

  /// Keeps the element and the parser, reads the common step attributes, then builds a child
  /// per "command" child element and the on-failure section from the last "onfail" child;
  /// other children are skipped. An error while a child is built leaves at once.
  void LoadFromXml(CXmlParser* parser, const xml::Node& node) override;
  /// Warns at load of each two children that have the same step number (above 0).
  void WarnOfSharedStepNumbers(CXmlParser* parser) const;
  void LoadExtraFromXml(CXmlParser* parser, const xml::Node& node) override {}
  /// A plain container's execution: publishes the scenario variables, plays the children and
  /// re-raises the pending failure when "rexp" asks. Built with the step loop (see Play).
  void Execute(CPlayerContext* player) override;
  int32_t GetChildCount() override { return static_cast<int32_t>(m_Children.size()); }
  /// Throws std::out_of_range for an index outside the children.
  IQelCommand* GetChild(int32_t index) override { return m_Children.at(index); }
  std::wstring GetLogDescription() override { return L"CommandContainer"; }
  /// The fixed text for a plain container; a derived class's own description otherwise.
  void WriteLogDescription(std::wstring& out) override;
  std::wstring GetBalloonText() override { return L"CommandContainer"; }
  std::wstring GetTypeName() override { return L"CommandContainer"; }
  /// The step loop over the children (step_loop.cpp).
  void Play(CPlayerContext* player) override;
  void WriteExecTimes(CXmlParser* parser, const xml::Node& node) override;

  CCommandContainer* GetOnFail() const { return m_pOnFail; }

  using ChildList = SlimList<IQelCommand*>;
  ChildList m_Children;  // owned, document order (each keeps its element)
  CCommandContainer* m_pOnFail = nullptr;  // owned
};
