// Zip archives edited in memory.
#include "core/base/zip_memory.h"

#include <zip.h>

// Wraps the archive's bytes in a libzip source, lets edit change the opened archive, closes it so
// that the result is written back to the source, and reads that into out. The source does not copy
// its input, so archive must stay unchanged throughout.
bool EditZipInMemory(const std::string& archive, const std::function<bool(zip*, std::string&)>& edit,
                     std::string& out, std::string& why) {
  zip_error_t error;
  zip_error_init(&error);
  // The source keeps its bytes after the archive is closed: they are the new archive.
  zip_source_t* source = zip_source_buffer_create(archive.empty() ? nullptr : archive.data(),
                                                  archive.size(), 0, &error);
  if (source == nullptr) {
    why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return false;
  }
  zip_t* zip = zip_open_from_source(source, archive.empty() ? ZIP_CREATE : 0, &error);
  if (zip == nullptr) {
    why = zip_error_strerror(&error);
    zip_error_fini(&error);
    // A failed open does not take over the source, so it is still freed here.
    zip_source_free(source);
    return false;
  }
  zip_error_fini(&error);
  // The open archive owns one reference; this second one keeps the source readable after zip_close
  // and is freed on each path below.
  zip_source_keep(source);
  if (!edit(zip, why)) {
    zip_discard(zip);
    zip_source_free(source);
    return false;
  }
  if (zip_close(zip) != 0) {
    why = zip_strerror(zip);
    // A failed zip_close leaves the archive open, so it has to be discarded.
    zip_discard(zip);
    zip_source_free(source);
    return false;
  }
  bool ok = zip_source_open(source) == 0;
  zip_stat_t st;
  zip_stat_init(&st);
  ok = ok && zip_source_stat(source, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0;
  if (ok) {
    out.resize(st.size);
    zip_int64_t done = 0;
    while (ok && done < static_cast<zip_int64_t>(st.size)) {
      const zip_int64_t n = zip_source_read(source, out.data() + done, st.size - done);
      // A read of nothing before the full size counts as failure, which also keeps the loop from
      // spinning.
      ok = n > 0;
      if (ok) done += n;
    }
    zip_source_close(source);
  }
  if (!ok) why = zip_error_strerror(zip_source_error(source));
  zip_source_free(source);
  return ok;
}
