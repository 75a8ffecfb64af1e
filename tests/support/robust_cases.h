// Small pictures of every layout, each with import options that reach every path of
// the filter (palette, colour reduction, band reduction, inversion, both sources),
// and the checks every robustness run ends with.
#pragma once

#include <string>
#include <vector>

#include "support/scripted_host.h"

namespace pcxtest {

struct RobustCase {
  std::string name;
  Bytes file;
  ImportScript script;
};

std::vector<RobustCase> RobustCases();

// The results IMPORTGR may give: 0, the filter's codes, and -1 when its dialog could
// not be created.
bool DocumentedResult(WORD result);

// What every run must end with: a documented result, a metafile only after a result
// of 0, nothing left alive, and through the host's procedure one open, then one close
// exactly when the open succeeded, and no call after the close.
void ExpectSoundEnd(const ImportOutcome& out, const ImportScript& script);

}  // namespace pcxtest
