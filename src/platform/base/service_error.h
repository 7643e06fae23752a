// The error of a system service that a step needs and cannot have: an operation the desktop's
// backend lacks, a library that cannot be opened. The step that needed it fails as an execution
// error with this text; the services' own errors (the desktop's, the late libraries') are kinds
// of it.
#pragma once

#include <exception>
#include <string>

namespace plat {

class ServiceError : public std::exception {
 public:
  explicit ServiceError(std::string message) : m_message(std::move(message)) {}
  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
};

}  // namespace plat
