// OpenSSL keeps an error queue and random generators per thread and frees them only when the
// thread ends; the SDK's pool threads live until the process ends, so the leak checker would
// report each thread's state. OpenSSL is built without frame pointers: only the slow unwinder
// sees far enough up its stacks for these names to match (and for a leak of our own under an
// OpenSSL call to be reported with our frames).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:ERR_clear_error\nleak:ERR_get_state\nleak:ossl_err_get_state_int\n"
         "leak:RAND_get0_public\nleak:RAND_get0_private\n";
}

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
