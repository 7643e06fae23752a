// The picture a failed image search leaves in the run folder: the screen as the search saw it
// (its last capture over the screen of the moment of the failure), with the searched area
// framed in red, as a PNG file named after the run's count of such pictures and the step.
#pragma once

#include <string>

class CPlayerContext;

/// Takes the capture of the last failed image search, if any. When the scenario keeps failed
/// images (m_SaveFailedImages), writes it into the folder (Windows-style path) as
/// "failed_image_<count>_step<step>.png", counting up from 1 in `count`, and returns the
/// file's native path (and the step that searched in `step`); empty when no search failed
/// since the last call, the scenario keeps none, or the file could not be written (the log
/// says why).
std::string SaveFailedSearchPicture(CPlayerContext& player, const std::wstring& folder,
                                    int& count, int* step = nullptr);
