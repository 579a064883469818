// Whether a new version of a definition can replace an old one with the programs
// built from either still working together (docs/interface-definitions.md,
// "Changing an interface").
#pragma once

#include <string>
#include <vector>

#include "definition.h"

namespace ifgen {

// The changes from `older` to `newer` that break a program built from the other
// one, each as "path:line:column: error: ..." (the place in the file that shows
// it: the newer's, or the older's for what was removed). Empty when compatible.
// The files each imports, transitively, are compared too: records and unions by
// package and name, interfaces by token, whichever file holds them.
std::vector<std::string> compatibilityProblems(const Definition& older, const Definition& newer);

}  // namespace ifgen
