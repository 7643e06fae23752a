// The play-scenario actions: run another scenario file as one step of the current one, after
// setting the variables its parameter elements name. The file is looked up next to the calling
// scenario, then in a sibling folder named after it; it is loaded anew by a parser of its own
// on every execution, plays in its own run folder and is discarded afterwards.
#pragma once

#include "core/script/command_container.h"

#include <string>
#include <vector>

class CPlayerContext;
class CSetVariableCommand;
class CXmlParser;
namespace xml { class Node; }

/// What the play-scenario action needs of an image parameter; the set-image-variable action of
/// the screen-recognition room answers it and is made through the command maker ("setimgvar").
class ImageParameter {
 public:
  virtual ~ImageParameter() = default;
  /// Loads the action from the parameter element (its loading, then its parameters) and marks
  /// it as a parameter.
  virtual void LoadAsParameter(CXmlParser* parser, const xml::Node& node) = 0;
  /// The calling scenario's base name, which becomes the parameter's script folder.
  virtual void SetCallingScript(const std::wstring& name) = 0;
  virtual void ExecuteParameter(CPlayerContext* player) = 0;
  virtual std::wstring ParameterDescription() = 0;
};

class CPlayScenarioCommand : public CCommandContainer {
 public:
  CPlayScenarioCommand() = default;
  /// Deletes the parameter actions, then the container part.
  ~CPlayScenarioCommand() override;

  /// "filename" ("Parameter filename is empty", type 9, when empty) and the parameter actions
  /// of the variable1..variable10 children, rebuilt on every call.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Sets the parameters, plays the called scenario, then this action's own children; the
  /// current file name, the conditional flag and the directory are put back on every way out.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Play scenario " + m_ShownFileName; }
  std::wstring GetBalloonText() override;
  std::wstring GetTypeName() override { return L"PlayScenario"; }

  /// The path of the called file as seen from a scenario in callerFolder: next to it, else
  /// <parent of callerFolder>\<base>\<name> when only that exists; a name with a backslash is
  /// used as written first.
  static std::wstring ResolvePath(const std::wstring& fileName, const std::wstring& callerFolder);

  std::wstring m_FileName;
  std::wstring m_ShownFileName;  //!< the file name as logs show it: parts from secrets masked
  std::vector<CSetVariableCommand*> m_TextParameters;  // owned
  std::vector<IQelCommand*> m_ImageParameters;         // owned; each answers ImageParameter

 private:
  void DeleteParameters();
  /// Puts the shown file name in place of the real one in a loading error's text, so that a
  /// name built from a secret does not reach the error variables or the console.
  void MaskFileName(CQelException* error) const;
};

class CPlayScenarioSectionCommand : public CPlayScenarioCommand {
 public:
  CPlayScenarioSectionCommand() = default;
  /// The base's, then "section" ("No Scenario Section Name was defined to be played", type 9).
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// The base's with the context's section to play set to this section; restored on every
  /// way out.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override;
  std::wstring GetTypeName() override { return L"PlayScenarioSection"; }

  std::wstring m_SectionName;
};
