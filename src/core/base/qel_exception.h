// The one error type of the player. Errors are allocated by the thrower, thrown and caught as
// pointers, and deleted by the handler that finally consumes them (DeleteQelException). The
// type code decides how the step loop reacts; the place where the error arose and the earlier
// errors it absorbed travel with it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CVariableManager;
struct ImgLibImage;

class CQelException {
 public:
  // Type codes.
  static constexpr int kResource = 0;
  static constexpr int kExecution = 1;
  static constexpr int kSystem = 2;
  static constexpr int kStopPlaying = 3;
  static constexpr int kExit = 6;
  static constexpr int kResume = 8;
  static constexpr int kParameterNotDefined = 9;
  static constexpr int kFatal = 10;

  using ImageDeleter = void (*)(ImgLibImage*);

  // Message is both the error text and the report message.
  CQelException(int type, std::wstring message, int useMessageAsIs, std::wstring failureCode);
  // The resume signal.
  CQelException();
  // Error text is message + " " + detail; the report message stays empty.
  CQelException(int type, std::wstring message, std::wstring detail, std::wstring failureCode);
  ~CQelException();
  CQelException(const CQelException&) = delete;
  CQelException& operator=(const CQelException&) = delete;

  int GetType() const { return m_Type; }
  std::wstring GetErrorText() const { return m_ErrorText; }
  std::wstring GetTypeText() const;
  std::wstring ToString() const;

  // Absorbs other and everything other had absorbed; the list stays flat.
  void AddNested(CQelException* other);
  const std::vector<CQelException*>& GetNested() const { return m_Nested; }

  void SetStep(int32_t step);
  // The failed action's long description (IQelCommand::GetLogDescription).
  void SetAction(const std::wstring& logDescription);
  void SetBlock(const std::wstring& block);
  void SetScenario(const std::wstring& path);
  void SetTransaction(const std::wstring& transaction);

  // Publishes the error as the built-in error variables and remembers the manager, through
  // which the setters above publish from then on.
  void FillErrorVariables(CVariableManager* variableManager);
  void GetErrorVariables(std::map<std::wstring, std::wstring>& values) const;

  // The desktop screenshot of the failure; the error owns it from here on.
  void AttachFailureImage(ImgLibImage* image, ImageDeleter deleter);
  ImgLibImage* GetFailureImage() const { return m_pFailureImage; }
  // True when this error or one of its nested errors has a screenshot.
  bool HasFailureImage() const;

  std::vector<CQelException*> m_Nested;
  CVariableManager* m_pVariableManager = nullptr;
  std::wstring m_ErrorText;
  std::wstring m_Warning;
  std::wstring m_Action;
  std::wstring m_Block;
  std::wstring m_Transaction;
  std::wstring m_Scenario;
  int32_t m_ErrorStep = -1;
  ImgLibImage* m_pFailureImage = nullptr;
  int64_t m_ImageAux[2] = {-1, -1};
  std::wstring m_ReportMessage;
  int32_t m_Type = 0;
  std::wstring m_ExitName;
  int32_t m_UseMessageAsIs = 0;
  std::wstring m_FailureCode;
  // A line the log writes after the failure's own: what the user may have meant (the windows
  // a search saw). Not part of the error text.
  std::wstring m_Note;

 private:
  void Publish(const wchar_t* name, const std::wstring& value);
  std::wstring StepText() const;

  ImageDeleter m_imageDeleter = nullptr;
};

// The one way to raise a player error: allocated, as the player catches CQelException*.
namespace qel {
// The type and the text (error text and report message).
[[noreturn]] inline void Throw(int type, const std::wstring& text) {
  throw new CQelException(type, text, 0, L"");
}
// The type, and an error text made of message, a blank and detail.
[[noreturn]] inline void Throw(int type, const std::wstring& message, const std::wstring& detail) {
  throw new CQelException(type, message, detail, L"");
}
// The type and a text that the failing scenario reports as it stands, in place of its own error
// message template.
[[noreturn]] inline void ThrowAsIs(int type, const std::wstring& text) {
  throw new CQelException(type, text, 1, L"");
}
// The resume signal: the step loop plays the current block again.
[[noreturn]] inline void ThrowResume() { throw new CQelException(); }
}  // namespace qel

// Destroys and frees a caught error; the only way a caught error is disposed of. An error held
// by the on-failure section that handles it (below) is left to that section's owner.
void DeleteQelException(CQelException* error);

// The step loop that runs an on-failure section for an error owns that error while the section
// runs: the section may raise the same object again (throwerror, a "rexp" container), and a
// handler inside the section that catches and disposes of it must not free it under its owner.
// Holds nest like the sections; the owner unholds before it frees the error or hands it on.
void HoldHandledFailure(CQelException* error);
void UnholdHandledFailure(CQelException* error);

// The error the innermost running on-failure section is handling; null when none. Sections
// can nest: each one pushes its error while it runs and pops it when it ends, so a nested
// section never hides the outer one's error for good.
extern CQelException* g_pPendingFailure;
void PushPendingFailure(CQelException* error);
// Removes the error from the pending failures (wherever it is) and updates g_pPendingFailure.
void PopPendingFailure(CQelException* error);

// How an error reaches the variable manager, which sits in a room above the error type: the
// variables' room installs the two operations when it is linked, which every program that
// hands an error a variable manager does.
struct ErrorVariableHooks {
  // Publishes one built-in error variable (scope "script", type "string", no logging).
  void (*publish)(CVariableManager* manager, const std::wstring& name,
                  const std::wstring& value) = nullptr;
  // Resets the built-in variables before an error is published.
  void (*reset)(CVariableManager* manager) = nullptr;
};
void SetErrorVariableHooks(ErrorVariableHooks hooks);
