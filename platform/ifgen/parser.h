// Reads an interface definition: the text of a *.ovi file into a Definition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "definition.h"

namespace ifgen {

// Most bytes of a definition file, and deepest nesting of list types: a file is
// written by a person; these keep a hostile one from costing much.
constexpr size_t kMaxDefinitionBytes = 256u << 10;
constexpr int kMaxTypeDepth = 8;
// Largest bound of an array: as many items as a list may hold.
constexpr int64_t kMaxArrayBound = 65536;

// Parses `text` (read from `path`) into *out, then checks what the grammar cannot
// (names, codes, types, constants; checkDefinition). Returns the problems found,
// empty when the definition is sound: a syntax error stops the parse, and is the
// only one reported. A definition that imports others is refused here: the
// loader (imports.h) reads those.
std::vector<Diagnostic> parseDefinition(const std::string& path, const std::string& text,
                                        Definition* out);
// The grammar alone: its first error, if any. Imports are recorded, not read.
std::vector<Diagnostic> parseSyntax(const std::string& path, const std::string& text,
                                    Definition* out);

// The checks after the grammar: every name is unique where it must be and is no
// word the generated code needs, every type named exists (in the file or in one
// of its direct imports), codes are in range and unique, one-way methods have no
// results, constants are of their type.
std::vector<Diagnostic> checkDefinition(const Definition& definition);
// Makes each named type a Record or an Interface, after what it names: the file's
// own declaration, else that of the one direct import that declares the name.
void resolveTypes(Definition* definition);

}  // namespace ifgen
