// OpenSSL keeps an error queue and random generators per thread and frees them only when the
// thread ends; the SDK's pool threads live until the process ends, so the leak checker would
// report each thread's state. OpenSSL is built without frame pointers, so the fast unwinder
// stops at its allocator and no function name above it can be matched: the suppression names
// the library. The slow unwinder would see the names, but it made every allocation of a TLS
// request cost an unwind through the unwind tables (seconds per handshake under the sanitizers,
// and handshake time-outs on a loaded machine). A leak of ours of an object OpenSSL allocated
// is hidden with them; the certificate store keeps each such object in one owner that frees it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\nleak:libssl.so\n"; }
