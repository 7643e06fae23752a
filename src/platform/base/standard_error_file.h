// The process's standard error sent to a file of its own and taken back, for a library that
// writes its messages there: what it wrote is read back and handed on.
#pragma once

#include <cstdio>
#include <string>

namespace plat {

/// One for the whole process, as standard error is; not safe from two threads at once (its
/// user holds a lock around it).
class StandardErrorFile {
 public:
  /// Flushes standard error and sends it to the file, made on first use; false when it stays
  /// where it was (no file, or the descriptors could not be moved).
  bool Begin();
  /// Takes standard error back (after a Begin that returned true) and returns what was
  /// written to it meanwhile. The file is emptied for the next use; one that cannot be
  /// emptied is given up and a new one made next time.
  std::string End();

 private:
  std::FILE* m_file = nullptr;
  int m_saved = -1;
};

}  // namespace plat
