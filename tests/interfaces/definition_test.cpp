// The definition language's checks, through the generator's library: a definition
// with errors gets each one at its file, line and column; a new version of a
// definition is told compatible with the old exactly as the rules say.
#include <gtest/gtest.h>

#include "compatibility.h"
#include "parser.h"

using namespace ifgen;

namespace {

std::string errorsOf(const std::string& text) {
    Definition definition;
    return formatDiagnostics("x.ovi", parseDefinition("x.ovi", text, &definition));
}

TEST(Definitions, ErrorsNameTheirFileLineAndColumn) {
    EXPECT_EQ(errorsOf("interface A {}"),
              "x.ovi:1:1: error: a definition starts with 'package', found 'interface'\n");
    EXPECT_EQ(errorsOf("package p;\ninterface A {\n  method m(i32 a) = 1\n}"),
              "x.ovi:4:1: error: expected ';' after the method, found '}'\n");
    EXPECT_EQ(errorsOf("package p;\ninterface A { method m() = 0x5F000000; }"),
              "x.ovi:2:28: error: a method code must be a whole number from 1 to 1593835519\n");
    EXPECT_EQ(errorsOf("package p; record R { list<list<i32> a; }"),
              "x.ovi:1:38: error: expected '>' after the element type, found 'a'\n");
    EXPECT_EQ(errorsOf("package p; # "), "x.ovi:1:12: error: unexpected character '#'\n");
    EXPECT_EQ(errorsOf("package p;\ninterface A {}\nimport \"q.ovi\";"),
              "x.ovi:3:1: error: imports come before the first record, union or interface\n");
    // Imports are read by the loader (imports_test.cpp), not from one text.
    EXPECT_EQ(errorsOf("package p;\nimport \"q.ovi\";"),
              "x.ovi:2:1: error: imports are read from files: load the definition\n");
    // The checks after the grammar report every problem, each where it is.
    EXPECT_EQ(errorsOf("package p;\n"
                       "record R { Missing m; i32? n; }\n"
                       "interface A {\n"
                       "  const i32 C = 3000000000;\n"
                       "  error E = 1; error F = 1;\n"
                       "  method m() = 1;\n"
                       "  oneway method m(i32 data) -> (i32 r) = 1;\n"
                       "}\n"),
              "x.ovi:2:12: error: no record or interface is named 'Missing'\n"
              "x.ovi:2:23: error: only strings and object references may be absent ('?')\n"
              "x.ovi:4:3: error: the value is no i32\n"
              "x.ovi:5:16: error: error code 1 is used twice\n"
              "x.ovi:7:3: error: the name 'm' is declared twice\n"
              "x.ovi:7:3: error: method code 1 is used twice\n"
              "x.ovi:7:3: error: a one-way method has no results: nobody waits for them\n"
              "x.ovi:7:19: error: 'data' is reserved: choose another name\n");
    // A method may not take the name of a member of the generated classes.
    EXPECT_EQ(errorsOf("package p; interface I { method serve() = 1; }"),
              "x.ovi:1:26: error: 'serve' is a member of every client or service\n");
}

// Arrays are bounded, a union's alternatives differ in item type, and `rest` is
// only the last parameter or result.
TEST(Definitions, TheCountedUnionAndRestTypesAreCheckedWhereWritten) {
    EXPECT_EQ(errorsOf("package p; record R { array<i32, 65537> a; }"),
              "x.ovi:1:34: error: an array's bound must be a whole number from 1 to 65536\n");
    EXPECT_EQ(errorsOf("package p;\n"
                       "union U { bytes a; shared_bytes b; string? c; }\n"
                       "record R { list<U> us; rest r; }\n"
                       "interface I { method m(rest a, i32 b) -> (rest c) = 1; }\n"),
              "x.ovi:2:20: error: 'b' and 'a' are both ByteArray items: a union tells its "
              "alternatives apart by item type\n"
              "x.ovi:2:36: error: a union's alternative is one item that is there: no '?', "
              "array, rest or union\n"
              "x.ovi:3:17: error: a list holds no arrays nor unions: its items are of one type\n"
              "x.ovi:3:24: error: 'rest' is only a method's last parameter or last result\n"
              "x.ovi:4:24: error: 'rest' is only a method's last parameter or last result\n");
}

std::vector<std::string> problems(const std::string& older, const std::string& newer) {
    Definition a;
    Definition b;
    EXPECT_TRUE(parseDefinition("old.ovi", older, &a).empty());
    EXPECT_TRUE(parseDefinition("new.ovi", newer, &b).empty());
    return compatibilityProblems(a, b);
}

TEST(Definitions, ANewVersionMayAddMethodsAndTrailingFieldsAndNothingElse) {
    const std::string base =
        "package p;\nrecord R { i32 a; }\ninterface I {\n  method m(R r) -> (i32 x) = 1;\n";
    // Added: a method, a record field at the end, an error, a constant, an interface;
    // renamed: a method and a parameter.
    EXPECT_EQ(problems(base + "}",
                       "package p;\nrecord R { i32 a; string b; }\ninterface I {\n"
                       "  const i32 K = 1; error E = 1;\n  method renamed(R q) -> (i32 x) = 1;\n"
                       "  method more() = 2;\n}\ninterface J {}\n"),
              std::vector<std::string>{});
    EXPECT_EQ(problems(base + "  method n() = 2;\n}",
                       "package p;\nrecord R { i64 a; }\n"
                       "interface I {\n"
                       "  oneway method m(R r, i32 y) = 1;\n}"),
              (std::vector<std::string>{
                  "new.ovi:4:3: error: method m became one-way",
                  "new.ovi:4:24: error: method m's parameters gained 'y': add a method instead, "
                  "or a field at the end of a record",
                  "new.ovi:4:3: error: method m's results lost 'x'",
                  "old.ovi:5:3: error: method n (code 2) was removed from I",
                  "new.ovi:2:12: error: record R: 'a' was i32 and is now i64"}));
    // A union keeps its alternatives; an array its bound.
    EXPECT_EQ(problems("package p;\nunion U { i32 a; }\ninterface I {\n"
                       "  method m(array<U, 4> u) = 1;\n}",
                       "package p;\nunion U { i32 a; f64 b; }\ninterface I {\n"
                       "  method m(array<U, 8> u) = 1;\n}"),
              (std::vector<std::string>{
                  "new.ovi:4:12: error: method m's parameters: 'u' was array<U, 4> and is now "
                  "array<U, 8>",
                  "new.ovi:2:18: error: union U gained 'b': add a method instead, or a field at "
                  "the end of a record"}));
    EXPECT_EQ(
        problems(base + "}", "package q;\ninterface I {}"),
        std::vector<std::string>{"old.ovi:3:1: error: interface p.I was removed (or renamed)"});
}

}  // namespace
