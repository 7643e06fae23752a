// Core dumps of a process that holds secrets. A core dump holds the clear copies of every
// secret the process decrypted, readable by whoever reads the dump: a program that decrypts
// secrets turns its dumps off from the first one on, unless the "coredumps" setting is 1.
#pragma once

namespace plat {

/// Called by a program at its start (not by the shared library, whose host decides for its own
/// process): from then on NoteSecretDecrypted turns core dumps off.
void GuardCoreDumps();
/// Called where a secret has been decrypted: the first call after GuardCoreDumps makes the
/// process write no core dump (RLIMIT_CORE 0, and not dumpable, which also keeps other
/// processes of the user from reading its memory), unless the "coredumps" setting is 1. Cheap
/// after the first call.
void NoteSecretDecrypted();

}  // namespace plat
