// CXmlParser: the player's one way into XML. One parser wraps one document: it loads a file,
// reads element names, attribute values (by exact name, else case-insensitively) and element
// texts with %name% expansion through the variable manager, writes attributes and child elements
// back onto the loaded document, keeps the list of objects attached to the document, and builds
// the command tree of a scenario (LoadScenario, CreateCommand, CreateCommandContainer).
#pragma once

#include "core/base/slim_text.h"
#include "platform/xml/xml.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

class CCommandContainer;
class CScenarioCommandContainer;
class CVariableManager;
class CXmlObject;
struct KnownAttribute;
class KnownAttributeList;
struct KnownChildren;
class IQelCommand;

/// What the loader needs of a transaction step to pair the two ends of a named transaction:
/// a beginning owns a timer; an end takes the timer of the beginning of the same name and each
/// becomes the other's partner. The transaction action implements it.
class TransactionEnds {
 public:
  /// True for a beginning (it made its own timer when it loaded).
  virtual bool HasOwnTimer() const = 0;
  /// Makes this end share the beginning's timer (without owning it) and partners both.
  virtual void JoinBeginning(TransactionEnds* beginning) = 0;
  /// For a beginning: whether an end of the document was joined to it.
  virtual bool HasEnd() const { return true; }

 protected:
  ~TransactionEnds() = default;
};

class CXmlParser {
 public:
  /// How often an expansion rescans a text that a value put at its start, and how long the
  /// text may grow before it is no longer rescanned; past either bound the remaining references
  /// stay as written and one warning is logged.
  static constexpr int kMaxExpansionRescans = 64;
  static constexpr size_t kMaxExpansionLength = size_t{1} << 20;

  struct AttachedObject {
    CXmlObject* object;  // not owned
    SlimText registeredName;  // a tag name is one shared copy
  };

  CXmlParser();
  virtual ~CXmlParser();
  CXmlParser(const CXmlParser&) = delete;
  CXmlParser& operator=(const CXmlParser&) = delete;

  // ---- Loading (the scenario road) ----

  /// Loads a file into the document and returns (and stores in root) its root element. With
  /// locate the file manager resolves the path; without it a missing file is the error "file not
  /// found %s    with current folder %s". A document that cannot be parsed is "Error parsing
  /// file: ". Both are type 0 errors; with mustExist false they give a null root instead.
  /// Only a regular file is read (a FIFO or a device is a resource error at once); `maxBytes`
  /// > 0 refuses a larger file the same way, and `maxAttributes` > 0 a file with an element of
  /// more attributes (naming the element, its line and the setting that bounds it), before it
  /// is parsed.
  xml::Node LoadFile(xml::Node& root, const std::wstring& path, bool mustExist, bool locate,
                     int64_t maxBytes = 0, int64_t maxAttributes = 0);
  /// Loads a scenario file and returns its container, owned by the caller; the parser must
  /// outlive it. A path without any backslash is taken from the current directory.
  CScenarioCommandContainer* LoadScenario(std::wstring path);
  /// Checks that the root's type is "scenario", fills the scenario's path texts and attaches it.
  void AttachScenario(CScenarioCommandContainer* scenario, const xml::Node& root);
  /// Makes the object read itself from its element, registers it under its name (the "name"
  /// attribute, else the element's tag) and tells it SetRegisteredName and OnLoaded.
  void AttachCommand(const xml::Node& node, CXmlObject* object);
  /// Builds the action of one "command" element through the command factory, attached and
  /// loaded, owned by the caller. Errors: "unspecified type", "missing type" (type="") with its
  /// line in the file and its step when known,
  /// "command type was not recognized: " + word, with its line in the file and its step when
  /// known and the closest known words (type 0); errors of the action's own loading pass on,
  /// and the half-built action is freed.
  IQelCommand* CreateCommand(const xml::Node& node);
  /// The load error of an element whose type word no maker knows.
  std::wstring UnknownWordText(const xml::Node& node, const std::wstring& word);
  /// A parser that loads only for a check: the scenarios it loads make no run folder and read
  /// no data-set positions.
  void SetChecksOnly(bool only) { m_ChecksOnly = only; }
  bool ChecksOnly() const { return m_ChecksOnly; }
  /// Warns, at the default log level, at each attribute of the element that its word does not
  /// read ("unknown attribute expresion of setvariable (line L, step S); the closest known:
  /// expression"), at each whole-number attribute whose text is neither blank, a reference
  /// nor a number, or is a number followed by more text, and at each value a listed-value
  /// attribute does not take. A value holding a reference is judged when a step reads it
  /// (JudgeReadValue). A word the command maker lists no attributes of is not checked.
  void CheckAttributes(const xml::Node& node, std::wstring_view word);
  /// Warns at each child element the word does not read (with the closest known, or the
  /// words that read an element of its name), at each attribute a child it reads does not
  /// read, at a word that plays steps of its own written with none, and at a switch on a
  /// fixed text. A word the command maker lists no child elements of is not checked.
  void CheckChildren(const xml::Node& node, std::wstring_view word);
  /// The same judgement of one value a step read from its attribute, after expansion: a
  /// warning in the log, once per word, attribute and value.
  void JudgeReadValue(const xml::Node& node, const xml::Node& attribute,
                      const std::wstring& value);
  /// Writes a warning of the loading at the default log level and keeps it among LoadWarnings.
  static void WarnAtLoad(const std::wstring& text);
  /// The warnings of every scenario loaded so far in this process, in their order.
  static std::vector<std::wstring>& LoadWarnings();
  /// " (line L, step S)" of a command element: the line of its type attribute in the file and
  /// its step, each when known; empty when neither is.
  std::wstring WhereText(const xml::Node& node);
  /// Builds a plain container (an on-failure section, a branch) from an element.
  CCommandContainer* CreateCommandContainer(const xml::Node& node);
  /// A new element named "document", appended nowhere, in a side document the parser keeps
  /// for as long as it lives: the elements of the steps a scenario makes for itself (a block's
  /// transactions), which are no part of the scenario document. One side document serves every
  /// such element of the parser.
  xml::Node CreateSideElement();

  // ---- Reading ----

  /// The node's name, ASCII lower-cased. Always true.
  bool GetNodeName(const xml::Node& node, std::wstring& name);
  /// The attribute by exact name, else the first whose ASCII-lower-cased name equals the name
  /// as given; expanded (literal markers removed) and then lower-cased when asked. False, with
  /// value untouched, when there is none. With `shown` it also gets the display twin of the
  /// value (see ExpandVariables), lower-cased alike.
  bool GetAttribute(const xml::Node& node, std::wstring_view name, std::wstring& value,
                    bool lowerCase, bool expand, std::wstring* shown = nullptr);
  /// The same into a compact text (left untouched when there is no such attribute).
  bool GetAttribute(const xml::Node& node, std::wstring_view name, SlimText& value,
                    bool lowerCase, bool expand);
  /// The attribute GetAttribute reads, or a null node when the element has none of the name
  /// (or the node is no element): the exact name, else the first whose ASCII-lower-cased name
  /// is the name (only the attribute's name is folded: a request in mixed case finds its exact
  /// spelling only).
  xml::Node FindAttribute(const xml::Node& node, std::wstring_view name) const {
    return node.FindAttributeExactOrFolded(name);
  }
  /// The expanded attribute read as the longest decimal prefix (see ParseIntPrefix). An empty
  /// or blank text leaves value as it was and still gives true; a text that does not start
  /// with a number (after blanks and a sign) throws type 9 naming the attribute and the text.
  bool GetIntAttribute(const xml::Node& node, std::wstring_view name, int32_t& value);
  /// Throws the type-9 error of GetIntAttribute when the attribute's expanded text is neither
  /// blank nor starts with a number.
  void RequireNumber(const xml::Node& node, std::wstring_view name, const std::wstring& text);
  /// Whether the text starts with a decimal digit after blanks and one sign.
  static bool StartsWithNumber(std::wstring_view text);
  bool GetFloatAttribute(const xml::Node& node, std::wstring_view name, float& value);
  /// The node's typed value, expanded with literal markers removed.
  std::wstring GetNodeText(std::wstring& text, const xml::Node& node);
  /// The first child node whose lower-cased name equals the lower-cased name (any child for an
  /// empty name); child becomes null when there is none.
  bool FindChildElement(const xml::Node& node, const std::wstring& childName, xml::Node& child);
  bool GetChildElementText(const xml::Node& node, const std::wstring& childName,
                           std::wstring& text, bool expand, std::wstring* shown = nullptr);
  bool GetChildElementInt(const xml::Node& node, const std::wstring& childName, int32_t& value);

  /// Replaces %name% references from right to left by data-set columns or variables (an
  /// unknown variable is created empty and expands to nothing); text inside {{ }} is literal,
  /// its markers removed when asked. Without a variable manager the references stay. A value
  /// inserted at the start of the text is scanned again with what follows it (so `v1` holding
  /// "%v2%" makes "%v1%" give v2's value), at most kMaxExpansionRescans times; a value inserted
  /// elsewhere is not. A '%' that a value brought pairs only with another '%' of that same
  /// value: "%pct%%pct%" with pct "50%" gives "50%50%". Values of secret variables, and values built from them, are never
  /// scanned again: their own "%" and "{{ }}" stay as the variable holds them. With `shown` it also gets the display twin of the result: the same text in which
  /// every part that came from a secret variable is "*****" (what log lines and displays
  /// built from the text must use).
  void ExpandVariables(std::wstring& text, bool removeMarkers, std::wstring* shown = nullptr);
  /// True when the text holds no reference, no literal section and no masked '%':
  /// ExpandVariables leaves it as it is, and so is its display twin.
  static bool ExpandsToItself(std::wstring_view text);
  /// The same for a text in UTF-8.
  static bool ExpandsToItself(std::string_view utf8);
  /// The display form: each reference with a non-empty value becomes
  /// prefix + name + " (" + value + ")" + suffix in the original text.
  void ExpandVariablesAnnotated(std::wstring& text, const std::wstring& prefix,
                                const std::wstring& suffix);
  /// Masks every '%' between "{{" and the next "}}" (as NUL) and removes the markers when asked.
  static void MaskLiteralSections(std::wstring& text, bool removeMarkers);

  /// Numbers from text as a classic-locale stream reads them: blanks skipped, an optional
  /// sign, the longest valid prefix; no number at the start gives 0; past the range of the type
  /// the nearest limit. A text that is empty or only blanks gives no number (nullopt): the
  /// caller keeps its value.
  static std::optional<int32_t> ParseIntPrefix(const std::wstring& text);
  /// The same in 64 bits, for callers that must tell a number past the 32-bit range.
  static std::optional<int64_t> ParseInt64Prefix(const std::wstring& text);
  static std::optional<float> ParseFloatPrefix(const std::wstring& text);

  // ---- Writing onto the loaded document ----

  void SetAttribute(const xml::Node& node, std::wstring_view name, std::wstring_view value,
                    xml::Write kind = xml::Write::kEdit);
  void SetIntAttribute(const xml::Node& node, const std::wstring& name, int32_t value);
  void SetNodeText(const xml::Node& node, const std::wstring& text);
  /// Appends a line feed and one tab per level of depth as a text node.
  void AppendIndentation(const xml::Node& node);
  xml::Node AddChildElement(xml::Node& out, const xml::Node& parent, const std::wstring& name,
                            const std::wstring& text);

  // ---- Image variables (held by the variable manager) ----

  void RegisterImageVariable(const std::wstring& name, IQelCommand* action);
  /// Null when absent or without a variable manager.
  IQelCommand* FindImageVariable(const std::wstring& name);

  /// Starts a step afresh: the secret texts that expansion put into the previous step's
  /// attributes are forgotten.
  void ForgetStepSecrets() { m_StepSecrets.clear(); }
  /// Puts "*****" in the text wherever it holds a secret text that expansion put into this
  /// step's attributes (as inserted, or with its ASCII letters lower- or upper-cased), so that
  /// descriptions, error texts and log lines built from expanded values show no secret. Only
  /// the secrets this step used are looked for: a short secret elsewhere masks nothing here.
  void MaskStepSecrets(std::wstring& text) const {
    if (!m_StepSecrets.empty()) MaskSecretsIn(text);  // most steps use no secret
  }
  /// Whether the text holds a secret that expansion put into this step's attributes (what
  /// MaskStepSecrets would mask).
  bool HoldsStepSecret(const std::wstring& text) const {
    if (m_StepSecrets.empty()) return false;
    std::wstring masked = text;
    MaskSecretsIn(masked);
    return masked != text;
  }

  void SetVariableManager(CVariableManager* variables) { m_pVariableManager = variables; }
  CVariableManager* GetVariableManager() const { return m_pVariableManager; }
  xml::Document& GetDocument() { return m_Document; }
  xml::Node GetRoot() const { return m_Root; }
  const std::wstring& GetFilePath() const { return m_FilePath; }
  const std::vector<AttachedObject>& GetAttachedObjects() const { return m_Attached; }
  /// The text as one copy for everything loaded through this parser that asks for the same
  /// text (a data-set file name repeats in every block of a scenario); a copy outlives the
  /// parser with its holders.
  SlimText ShareText(SlimText text);

 private:
  void MaskSecretsIn(std::wstring& text) const;
  void Expand(std::wstring& text, bool removeMarkers, std::map<std::wstring, std::wstring>* seen,
              std::wstring* shown);
  /// The same, keeping `origins` (one entry per character, or empty) in step with the text.
  static void MaskLiteralSections(std::wstring& text, bool removeMarkers,
                                  std::vector<uint32_t>* origins);
  // The value of one %name% reference: a data set's column when one has it (true; no display
  // twin is made, a data set's value is shown as it is), else the variable's value and its
  // display twin (the variable made when it does not exist).
  bool LookUpReference(const std::wstring& name, std::wstring& value, std::wstring& shownValue);
  void PairTransaction(IQelCommand* command);
  // Notes the parts of an inserted value that came from a secret, from the value and its
  // display twin (where those parts are "*****").
  void NoteSecretPieces(const std::wstring& value, const std::wstring& shown);
  // The warning at a value of the attribute (shown: its display twin), once per word,
  // attribute and value; empty when there is none to give. At load a number's unit is said.
  // The command maker's lists of the words of the last few steps checked: steps of a few words
  // follow each other.
  struct WordLists {
    std::wstring word;
    const KnownAttributeList* attributes = nullptr;
    const KnownChildren* children = nullptr;
  };
  // The command maker's lists of the word (found once for the steps of a few words in a row).
  const WordLists& ListsOf(std::wstring_view word);
  // The warning of CheckAttributes at one attribute that is unknown (found null) or whose
  // value needs a look.
  void JudgeAttribute(const xml::Node& node, const xml::Node& attribute, std::wstring_view word,
                      const KnownAttributeList& known, const KnownAttribute* found);
  // Warns at each child of a branch or section that is neither a step nor an on-failure
  // section; `what` names the container ("then of if").
  void CheckSteps(const xml::Node& container, const xml::Node& step, const std::wstring& what);
  void WarnUnknownElement(const xml::Node& child, const xml::Node& step, std::wstring_view where,
                          const std::vector<std::wstring_view>& names);
  // " (line L, step S)" of a child element: its own line in the file and its step's number.
  std::wstring ChildWhereText(const xml::Node& child, const xml::Node& step);
  std::wstring ValueWarning(const xml::Node& node, const xml::Node& attribute,
                            std::wstring_view word, const KnownAttribute& known,
                            const std::wstring& value, const std::wstring& shown, bool atLoad);

  xml::Document m_Document;
  std::optional<xml::Document> m_SideDocument;  // made on first use
  xml::Node m_Root;
  std::vector<AttachedObject> m_Attached;
  int32_t m_Depth = 0;
  std::wstring m_FilePath;
  /// Beginnings of the named transactions loaded so far, by name.
  std::map<std::wstring, TransactionEnds*> m_TransactionMap;
  CVariableManager* m_pVariableManager = nullptr;  // not owned
  std::vector<std::wstring> m_StepSecrets;  // longest first
  std::map<std::wstring, SlimText, std::less<>> m_SharedTexts;
  SlimText m_LastTagWord;  // the shared word of the last element attached by its tag
  bool m_ChecksOnly = false;
  std::set<std::wstring> m_WarnedAttributes;  // "kind word name" of the attribute warnings given
  // The attribute of a word's list that a name of the document is, by the list and the name's
  // one stored copy (every element of the document holds the same copy of a name): each name
  // is folded and looked up once per word and document, not at every step that carries it.
  struct ListAndName {
    const void* list;
    const wchar_t* name;
    bool operator==(const ListAndName&) const = default;
  };
  struct ListAndNameHash {
    size_t operator()(const ListAndName& key) const {
      return std::hash<const void*>()(key.list) * 31 + std::hash<const void*>()(key.name);
    }
  };
  std::unordered_map<ListAndName, const KnownAttribute*, ListAndNameHash> m_KnownByName;
  std::array<WordLists, 4> m_WordLists;
  size_t m_NextWordLists = 0;
};

/// A new element named "document" of a new document of its own, appended nowhere; used for the
/// elements of actions that are not part of the scenario document.
xml::Node CreateDetachedElement();
