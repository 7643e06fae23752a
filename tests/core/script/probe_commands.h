// Stand-in actions for the loader tests: a container probe, a leaf probe (as the comment and
// filler actions are leaves) and a transaction probe, put into the factory's table under real
// type words for the time of a test.
#pragma once

#include "core/script/command_container.h"
#include "player/command_factory.h"
#include "core/script/xml_parser.h"

#include <initializer_list>
#include <string>

class ProbeCommand : public CCommandContainer {
 public:
  static IQelCommand* Create() { return new ProbeCommand(); }
  void Execute(CPlayerContext*) override {}
  std::wstring GetLogDescription() override { return L"Probe " + m_Name; }
  std::wstring GetBalloonText() override { return m_Name; }
  std::wstring GetTypeName() override { return L"Probe"; }
};

class ProbeLeaf : public IQelCommand {
 public:
  static IQelCommand* Create() { return new ProbeLeaf(); }
  void LoadExtraFromXml(CXmlParser*, const xml::Node&) override {}
  void Execute(CPlayerContext*) override {}
  int32_t GetChildCount() override { return 0; }
  IQelCommand* GetChild(int32_t) override { return nullptr; }
  std::wstring GetLogDescription() override { return L"Leaf " + m_Name; }
  std::wstring GetBalloonText() override { return m_Name; }
  std::wstring GetTypeName() override { return L"Leaf"; }
};

class ProbeTransaction : public ProbeCommand, public TransactionEnds {
 public:
  static IQelCommand* Create() { return new ProbeTransaction(); }
  void LoadFromXml(CXmlParser* parser, const xml::Node& node) override {
    ProbeCommand::LoadFromXml(parser, node);
    parser->GetIntAttribute(node, L"begin", m_Begin);
  }
  bool IsTransaction() override { return true; }
  bool HasOwnTimer() const override { return m_Begin == 1; }
  void JoinBeginning(TransactionEnds* beginning) override {
    m_pPartner = static_cast<ProbeTransaction*>(beginning);
    m_pPartner->m_pPartner = this;
  }

  int32_t m_Begin = 0;
  ProbeTransaction* m_pPartner = nullptr;
};

// Puts probes into the table while it lives: the words given become containers, "comment" and
// "filler" leaves, "transaction" the transaction probe.
class ScopedProbes {
 public:
  ScopedProbes(std::initializer_list<const wchar_t*> words) {
    for (const wchar_t* word : words) {
      const std::wstring w = word;
      CommandCreator creator = &ProbeCommand::Create;
      if (w == L"comment" || w == L"filler") creator = &ProbeLeaf::Create;
      if (w == L"transaction") creator = &ProbeTransaction::Create;
      CCommandFactory::SetCreatorForTesting(w, creator);
    }
  }
  ~ScopedProbes() { CCommandFactory::ClearCreatorsForTesting(); }
  ScopedProbes(const ScopedProbes&) = delete;
  ScopedProbes& operator=(const ScopedProbes&) = delete;
};
