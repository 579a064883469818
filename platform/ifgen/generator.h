// Writes the C++ of a checked definition: a header with the records, and per
// interface its definitions (token, codes, constants, errors), a typed client and
// a service base class; and a source with their bodies.
#pragma once

#include <string>
#include <vector>

#include "definition.h"

namespace ifgen {

// `headerName` is how the source includes the header ("counter.ovi.h").
std::string generateHeader(const Definition& definition);
std::string generateSource(const Definition& definition, const std::string& headerName);
// "media/frames.ovi" -> "frames.ovi.h": the header generated from a definition file.
std::string headerNameOf(const std::string& path);

// The text a service answers the describe call with, so that a client sees every
// type it uses: the file's own, then each file it imports (transitively, each
// once), after a line `// imported: "path"`.
std::string describeText(const Definition& definition);
// Its length as the describe call sends it, in UTF-16 units; at most
// kMaxDescribeUnits (platform::kMaxDefinitionUnits).
size_t utf16Units(const std::string& text);
constexpr size_t kMaxDescribeUnits = 256u << 10;

// The doc comment as C++ comment lines, each indented by `indent`.
std::string docComment(const std::string& doc, const std::string& indent);

// `indent` `head` `items` joined by ", " `tail`, and a newline: on one line when it
// fits in 100 columns, else with each item after the first on a line of its own,
// under the first.
std::string wrapped(const std::string& indent, const std::string& head,
                    const std::vector<std::string>& items, const std::string& tail);

}  // namespace ifgen
