// IQelCommand, the base of every action: the common step data read from the action's element,
// the element and the parser that loaded it, the player context of the running step, and the
// table of 19 virtual operations every action class fills in.
#pragma once

#include "core/base/slim_text.h"
#include "core/base/text_helpers.h"
#include "core/script/xml_object.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class CPlayerContext;
class CVariableManager;
class CQelException;

class IQelCommand : public CXmlObject {
 public:
  IQelCommand() = default;
  IQelCommand(const IQelCommand&) = delete;
  IQelCommand& operator=(const IQelCommand&) = delete;

  // The operation table, in slot order (the first six come from CXmlObject):
  // ~IQelCommand, OnLoaded, SetRegisteredName, LoadFromXml, LoadExtraFromXml, GetText,
  // Execute, GetChildCount, GetChild, GetLogDescription, GetBalloonText, GetTypeName,
  // OpenReportNode, CloseReportNode, LoadParameters, Play, WriteExecTimes, IsTransaction,
  // WriteLogDescription.
  ~IQelCommand() override = default;
  /// Keeps the element and the parser and reads the common step attributes.
  void LoadFromXml(CXmlParser* parser, const xml::Node& node) override;
  void LoadExtraFromXml(CXmlParser* parser, const xml::Node& node) override = 0;
  /// The action itself; failures are thrown as CQelException pointers.
  virtual void Execute(CPlayerContext* player) = 0;
  virtual int32_t GetChildCount() = 0;
  virtual IQelCommand* GetChild(int32_t index) = 0;
  /// Long description for the step log line and the current action text.
  virtual std::wstring GetLogDescription() = 0;
  /// Short text for the balloon.
  virtual std::wstring GetBalloonText() = 0;
  /// Display name of the action type ("Transaction", "Label" ...).
  virtual std::wstring GetTypeName() = 0;
  /// Run-report hooks: the run report is never written, so they hand back what they get.
  virtual xml::Node OpenReportNode(xml::Node& out, CXmlParser* report, const xml::Node& parent);
  virtual xml::Node CloseReportNode(xml::Node& out, CXmlParser* report, const xml::Node& node);
  /// Reads and checks the action's own attributes before every execution; a required one that
  /// is missing throws CQelException type 9.
  virtual void LoadParameters(CXmlParser* parser, const xml::Node& node) {}
  /// After a step that ran to its end: lets go of what the next run reads again from the
  /// element, so that a scenario of many steps does not keep a reading of each. Nothing here.
  virtual void ForgetReading() {}
  /// Containers: the step loop over the children. Nothing here.
  virtual void Play(CPlayerContext* player) {}
  /// Run report only: no effect.
  virtual void WriteExecTimes(CXmlParser* parser, const xml::Node& node) {}
  virtual bool IsTransaction() { return false; }
  /// The long description (GetLogDescription's text) written into `out`, whose memory is
  /// reused: the player keeps the current action text in one buffer from step to step. A class
  /// whose description is a fixed or cheaply built text writes it directly; every class that
  /// overrides GetLogDescription and derives from one that overrides this must override both.
  virtual void WriteLogDescription(std::wstring& out) { out = GetLogDescription(); }

  std::wstring GetName() const { return m_Name; }
  /// The type word is one of a few dozen words: every step of that word shares one copy.
  void SetTypeWord(std::wstring_view word) { m_TypeWord = SlimText::Interned(word); }
  std::wstring GetTypeWord() const { return m_TypeWord; }
  std::wstring GetScenarioSection() const { return ScenarioSection(); }
  void SetScenarioSection(std::wstring section) { SetText(Text::kScenarioSection, SlimText(std::move(section))); }

  /// Sets the attribute on the command's own element of the loaded document (replacing one of
  /// that name). Does nothing without a parser, without an element, or for an empty name. An
  /// "e_" name is written as a result (xml::Write::kResult).
  void WriteAttribute(std::wstring_view name, std::wstring_view value);
  /// Run-report operations; the run report is never active, so they do nothing.
  void AddReportChild(const std::wstring& name, const std::map<std::wstring, std::wstring>& attributes) {}
  void SetReportChildAttributes(const std::wstring& name,
                                const std::map<std::wstring, std::wstring>& attributes) {}
  void SetReportBitmapNames(const std::wstring& names) {}

  /// The name of a transaction step for this run: the name as loaded, or, when it is written as
  /// a %variable% reference, the current value of the data-set column or variable of that name
  /// (an unknown variable is created empty with the manager's warning). The reference is kept in
  /// m_RawName. Without a variable manager the name stays as written.
  void ResolveTransactionName(CVariableManager* variables);

  /// Runs the command as one player step: skips a commented-out step, publishes the step
  /// number, re-reads the attributes, logs the step line, shows the balloon and executes. A
  /// failing step gets a desktop screenshot; a missing parameter (type 9) skips the step;
  /// every other error passes on.
  void ExecuteStep(CPlayerContext* player);
  /// The truth of a condition against the player's variables, literals expanded by this
  /// command's parser.
  bool EvaluateExpression(CPlayerContext* player, const std::wstring& condition);
  /// True when the command's own element is an "onfail" section.
  bool IsOnFailElement() {
    if (m_OnFailName == 0) return false;  // an element keeps its name
    if (!m_pParser || !m_pNode) return false;
    return m_OnFailName == 1 || ReadOnFailElement();
  }

  // The step texts that nearly every step leaves empty, apart from the name and the type word.
  enum class Text : uint8_t {
    kRawName,         // a transaction name as written, while a %name% in it stands resolved
    kStyleName,
    kScenarioSection,
    kStatusVariable,
    kOnFailMark,      // "onfail" when the element has an on-failure section
    kSkipExpression,
    kId,
    kStepAlias,
    // Per-run results that actions fill.
    kDetails,
    kExecFeedback,
    kFoundImagePath,
    kCount
  };
  /// The text, empty when it was never set.
  const SlimText& TextOf(Text which) const {
    return m_pTexts ? m_pTexts[static_cast<int>(which)] : NoText();
  }
  /// True when the text is set and not empty; the common step, which has none of them, pays
  /// one test.
  bool HasText(Text which) const {
    return m_pTexts && !m_pTexts[static_cast<int>(which)].empty();
  }
  /// The text to set or change; the first call of a command makes room for all of them.
  SlimText& EditText(Text which);
  /// Sets the text; an empty value makes no room where none was made yet.
  void SetText(Text which, SlimText value);

  const SlimText& RawName() const { return TextOf(Text::kRawName); }
  const SlimText& StyleName() const { return TextOf(Text::kStyleName); }
  const SlimText& ScenarioSection() const { return TextOf(Text::kScenarioSection); }
  const SlimText& StatusVariable() const { return TextOf(Text::kStatusVariable); }
  const SlimText& OnFailMark() const { return TextOf(Text::kOnFailMark); }
  const SlimText& SkipExpression() const { return TextOf(Text::kSkipExpression); }
  const SlimText& Id() const { return TextOf(Text::kId); }
  const SlimText& StepAlias() const { return TextOf(Text::kStepAlias); }
  const SlimText& Details() const { return TextOf(Text::kDetails); }
  const SlimText& ExecFeedback() const { return TextOf(Text::kExecFeedback); }
  const SlimText& FoundImagePath() const { return TextOf(Text::kFoundImagePath); }

  // Common step data (read at load time unless said).
  SlimText m_Name;
  SlimText m_TypeWord;
  bool m_CommandWait = true;  // the command wait time of the player applies to this step
  bool m_JumpRequested = false;
  bool m_PreviousAction = false;
  // Set when a container itself was loaded (not only its step part): only then does its own
  // execution read "rexp" from its element (m_pNode, through m_pParser).
  bool m_LoadedAsContainer = false;

 protected:
  /// For WriteLogDescription: a fixed description, copied in place without a call once the
  /// buffer has its length (as it has from step to step of the same kind).
  template <size_t N>
  static void WriteFixedDescription(std::wstring& out, const wchar_t (&text)[N]) {
    if (out.size() != N - 1) [[unlikely]] ResizeText(out, N - 1);
    std::memcpy(out.data(), text, (N - 1) * sizeof(wchar_t));
  }
  [[gnu::noinline]] static void ResizeText(std::wstring& text, size_t size) { text.resize(size); }

 private:
  // Whether the element's name is "onfail" (1) or not (0), read at the first question: an
  // element keeps its name, so the step need not read it again at every run. -1: not read yet.
  int8_t m_OnFailName = -1;
  // Whether the "stepalias" attribute as written holds no '%' (1), so that reading it again
  // gives what the last reading gave, or does (0); -1: not looked at yet. An element loaded
  // without one is fixed too. Looked at again after the command writes that attribute.
  int8_t m_StepAliasFixed = -1;

 protected:
  // A byte for an action's own flags, in room the step data above leaves free: a scenario
  // holds an object for every step, and most actions have a flag or two.
  uint8_t m_ActionFlags = 0;

 public:
  int32_t m_Step = 0;
  int32_t m_ContinueOnFail = 0;
  int32_t m_CommentedOut = 0;

 protected:
  // For a step that reads its parameters again at every run. Whether the last reading from
  // its own element still stands: it was kept (KeepParametersRead), and nothing but results
  // (its own and other steps') was written into the element's document since.
  bool ParametersStillRead(const xml::Node& node) const {
    return m_FixedParametersAt != 0 && node == m_pNode &&
           node.EditsBesideResults() == m_FixedParametersAt;
  }
  // Keeps a reading from the command's own element, in which no parameter referred to a
  // variable, for as long as the document stays as it is; `fixed` false forgets any.
  void KeepParametersRead(const xml::Node& node, bool fixed) {
    m_FixedParametersAt = fixed && node == m_pNode ? node.EditsBesideResults() : 0;
  }

 private:
  // The document's count of edits beside results after a reading kept (0: none).
  uint32_t m_FixedParametersAt = 0;

 public:
  xml::Node m_pNode;                  // the command's own element
  CXmlParser* m_pParser = nullptr;    // borrowed
  CPlayerContext* m_pPlayer = nullptr;  // borrowed; set when a step starts

 private:
  // What TextOf gives while no text is set, constant-initialized: no call, no first-use check.
  static inline constinit const SlimText s_noText{};
  static const SlimText& NoText() { return s_noText; }
  // Null until a text of Text is set: then one array of all of them.
  std::unique_ptr<SlimText[]> m_pTexts;

  // conditional: running this step marks the run as conditional (SetsConditional, asked once
  // when the step starts).
  void RunStep(CPlayerContext* player, bool conditional);
  // Reads "stepalias" again, unless its value as written is fixed text.
  void ReadStepAlias() {
    if (m_StepAliasFixed != 1 && m_pParser && m_pNode) ReadStepAliasAgain();
  }
  void ReadStepAliasAgain();
  // Sets the text from the attribute (lower-cased, expanded as asked) where the element has
  // one (true); an absent attribute leaves the text as it is.
  bool ReadText(CXmlParser* parser, const xml::Node& node, std::wstring_view name, Text which,
                bool lowerCase, bool expand);
  // Reads the element's name for IsOnFailElement and keeps the answer.
  bool ReadOnFailElement();
  // True when running this numbered step as a plain container ("CommandContainer") marks the
  // run as conditional.
  bool SetsConditional(CPlayerContext* player);
  // The parts of a step that only some steps reach, out of the common step's way.
  [[gnu::noinline]] bool TakeNumberedStepTexts(CPlayerContext* player, bool plainContainer);
  [[gnu::noinline]] void WriteStepLine(CPlayerContext* player, bool onFail);
  [[gnu::noinline]] void ShowStepBalloon(CPlayerContext* player, bool onFail);
  [[gnu::noinline]] void NameStepImages(CPlayerContext* player);
  std::wstring StepTitle() const;
  [[gnu::noinline]] void FailStep(CPlayerContext* player, CQelException* error, uint64_t heldMark);
  [[gnu::noinline]] void FailStepOnError(CPlayerContext* player, const std::exception& error,
                                         uint64_t heldMark);
  void HandleStepFailure(CPlayerContext* player, CQelException* error);  // on-failure navigation asked for "Previous Action"
};
