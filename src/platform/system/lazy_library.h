// Shared libraries opened on their first use. A dependency that only some actions need (the
// image codecs, which bring a hundred libraries of their own) costs a run that never uses it
// nothing at start-up; a run that needs it and cannot open it gets an error naming the library
// and why, where the step needed it.
#pragma once

#include <mutex>
#include <string>

#include "platform/base/service_error.h"

namespace plat {

// The library (or a symbol of it) cannot be had: the step that needed it fails as an execution
// error with this text, as it does when the desktop lacks a service.
class LibraryUnavailable : public ServiceError {
 public:
  using ServiceError::ServiceError;
};

// One shared library, opened on the first Symbol of any thread and kept for the process.
class LazyLibrary {
 public:
  // file: the name the dynamic loader is given; purpose: what it serves, for the error text
  // ("the image codecs").
  LazyLibrary(const char* file, const char* purpose) : m_file(file), m_purpose(purpose) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The address of the named (mangled) symbol; throws LibraryUnavailable when the library
  // cannot be opened (each call says so again) or does not hold the symbol.
  void* Symbol(const char* name);
  // The symbol as a function of the given type.
  template <typename F>
  F* Function(const char* name) {
    return reinterpret_cast<F*>(Symbol(name));
  }
  // Whether the library has been opened in this process.
  bool IsOpen();

 private:
  void* Handle();

  const char* m_file;
  const char* m_purpose;
  std::mutex m_lock;
  void* m_handle = nullptr;
};

}  // namespace plat
