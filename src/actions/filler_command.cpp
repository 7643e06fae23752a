// The filler action: everything it does is in its header.
#include "actions/filler_command.h"
