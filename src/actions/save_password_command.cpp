// Saving a password into the credential store. The blob is the password's low 8 bits per
// character followed by one zero byte, as the Windows store receives it from the player.
#include "actions/save_password_command.h"

#include "actions/password_variables.h"
#include "core/vars/encrypted_value.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"
#include "platform/system/credential_store.h"
#include "platform/base/text_codec.h"

#include <cstring>

CSavePasswordCommand::~CSavePasswordCommand() {
  WipePassword(m_Password);
  WipePassword(m_LoadedPassword);
}

void CSavePasswordCommand::LoadFromXml(CXmlParser* parser, const xml::Node& node) {
  CCommandContainer::LoadFromXml(parser, node);
  int32_t encrypted = 1;
  parser->GetIntAttribute(node, L"encrypted", encrypted);
  std::wstring text;
  parser->GetChildElementText(node, L"password", text, false);
  if (text.empty()) {
    qel::Throw(CQelException::kParameterNotDefined,
                            L"Password value cannot be empty for Password Manager");
  }
  WipePassword(m_LoadedPassword);
  if (encrypted == 1) {
    BlowfishDecryptHexW(GetEncryptedValueKey(), m_LoadedPassword, text);
    WipePassword(text);
  } else {
    m_LoadedPassword = std::move(text);
  }
}

void CSavePasswordCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"account", m_Account, false, false);
  if (m_Account.empty()) {
    qel::Throw(CQelException::kParameterNotDefined,
                            L"Account name cannot be empty for Password Manager");
  }
  parser->GetAttribute(node, L"username", m_UserName, false, false);
  // Expanded from the loaded text each time: an expansion of the previous expansion would
  // read a literal {{%x%}} as a reference at the second execution.
  WipePassword(m_Password);
  m_Password = m_LoadedPassword;
  parser->ExpandVariables(m_Password, true);
}

void CSavePasswordCommand::Execute(CPlayerContext*) {
  plat::Credential credential;
  credential.targetName = m_Account;
  credential.userName = m_UserName;
  std::string bytes = plat::NarrowLow8(m_Password);
  credential.blob.assign(bytes.begin(), bytes.end());
  credential.blob.push_back(0);
  if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
  const uint32_t error = plat::GetCredentialStore().Write(credential);
  explicit_bzero(credential.blob.data(), credential.blob.size());
  if (error != 0) {
    qel::Throw(CQelException::kExecution,
        L"Cannot save the password into the Password Manager. error code: " +
            std::to_wstring(error));
  }
  CLogManager::GetInstance()->Write(
      L" Successfully saved username and password into Password Manager", kLogUltra);
}
