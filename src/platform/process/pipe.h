// A pipe between this process and a child it starts.
#pragma once

namespace plat {

/// Makes a pipe whose two ends close on exec (a child gets one only as a standard stream);
/// false with errno set when the system has none to give.
bool MakePipe(int& readEnd, int& writeEnd);

}  // namespace plat
