// Reading a password back from the credential store: the blob without the zero byte that the
// save action ends it with, one character per byte.
#include "actions/retrieve_password_command.h"

#include "actions/password_variables.h"
#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"
#include "platform/system/credential_store.h"
#include "platform/base/text_codec.h"

#include <cstring>

void CRetrievePasswordCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"account", m_Account, false, false);
  if (m_Account.empty()) {
    qel::Throw(CQelException::kParameterNotDefined,
                            L"Account name cannot be empty for Password Manager");
  }
  // Both variable names are optional; Execute skips an empty one.
  parser->GetAttribute(node, L"usernamevar", m_UserNameVariable, false, false);
  parser->GetAttribute(node, L"passwordvar", m_PasswordVariable, false, false);
}

void CRetrievePasswordCommand::Execute(CPlayerContext* player) {
  plat::Credential credential;
  const uint32_t error = plat::GetCredentialStore().Read(m_Account, credential);
  // Thrown before a variable is touched, so a failed read leaves earlier values in place.
  if (error != 0) {
    qel::Throw(CQelException::kExecution,
        L"Cannot retrieve the password from the Password Manager. error code: " +
            std::to_wstring(error));
  }
  std::vector<uint8_t>& blob = credential.blob;
  // Each byte widens to one character and the last byte is left out: the bytes 'a', 'b', 0 give
  // "ab". An empty blob needs its own case because stepping back from its end would be undefined.
  std::wstring password(blob.begin(), blob.empty() ? blob.end() : blob.end() - 1);
  // The password now lives in the wide string, so the raw bytes are overwritten here;
  // explicit_bzero is not optimised away as a plain memset could be.
  if (!blob.empty()) explicit_bzero(blob.data(), blob.size());
  CVariableManager* variables = player->GetVariableManager();
  if (!m_UserNameVariable.empty()) {
    SetPasswordVariable(variables, m_UserNameVariable, credential.userName, false);
  }
  if (!m_PasswordVariable.empty()) SetPasswordVariable(variables, m_PasswordVariable, password, true);
  // Must follow the last use of the password, since it also empties the string.
  WipePassword(password);
  CLogManager::GetInstance()->Write(
      L" Successfully read username and password from Password Manager", kLogUltra);
}
