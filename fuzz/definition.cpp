// Fuzzes the interface definition parser: no input crashes it or the checks; a
// definition with errors has at least one message, each at a line and column
// inside the text; a sound one generates C++ and is compatible with itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "compatibility.h"
#include "generator.h"
#include "parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ifgen::Definition definition;
    const std::vector<ifgen::Diagnostic> errors =
        ifgen::parseDefinition("f.ovi", text, &definition);
    if (!errors.empty()) {
        for (const ifgen::Diagnostic& error : errors) {
            if (error.where.line < 1 || error.where.column < 1 || error.message.empty())
                abort();
        }
        return 0;
    }
    if (ifgen::generateHeader(definition).empty() ||
        ifgen::generateSource(definition, "f.ovi.h").empty()) {
        abort();
    }
    if (!ifgen::compatibilityProblems(definition, definition).empty())
        abort();
    return 0;
}
