// Libraries opened on first use, through the dynamic loader.
#include "platform/system/lazy_library.h"

#include <dlfcn.h>

namespace plat {

void* LazyLibrary::Handle() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_handle != nullptr) return m_handle;
  // Every symbol bound at once: a library whose own dependencies are broken fails here, with
  // the loader's text, rather than in the middle of a call.
  m_handle = dlopen(m_file, RTLD_NOW | RTLD_LOCAL);
  if (m_handle == nullptr) {
    const char* why = dlerror();
    throw LibraryUnavailable(std::string(m_purpose) + " cannot be loaded: " +
                             (why != nullptr ? why : std::string("cannot open ") + m_file));
  }
  return m_handle;
}

void* LazyLibrary::Symbol(const char* name) {
  void* handle = Handle();
  dlerror();
  void* address = dlsym(handle, name);
  if (address == nullptr) {
    throw LibraryUnavailable(std::string(m_purpose) + " cannot be loaded: " + m_file +
                             " has no " + name);
  }
  return address;
}

bool LazyLibrary::IsOpen() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_handle != nullptr;
}

}  // namespace plat
