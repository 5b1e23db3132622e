#pragma once
// Word-processing fields: what a finished field contributes to the text, and link targets
// from reference texts.
#include <string>
#include <variant>
#include <vector>

#include "quirewell/model/inline.hpp"
#include "quirewell/model/link.hpp"

namespace quirewell::shared::fields {

// One open field while a reader walks runs; readers keep a stack of them.
struct FieldFrame {
  std::string instruction;                       // gathered so far
  std::vector<model::inline_::Inline> result;    // the displayed result gathered so far
  bool separated = false;                        // the result part has begun
};

struct Token {
  struct Text {
    std::string text;  // a bare word or a quoted string
    bool operator==(const Text&) const = default;
  };
  struct Switch {
    char letter;  // ASCII lower-cased
    bool operator==(const Switch&) const = default;
  };
  std::variant<Text, Switch> value;
  bool operator==(const Token&) const = default;
};

// Bare words, quoted strings (\" and \\ escaped inside) and backslash switches.
std::vector<Token> tokenize(std::string_view instruction);

// A link around the result when the instruction is a hyperlink with an address or a bookmark
// and the result shows something; the result unchanged otherwise.
std::vector<model::inline_::Inline> field_result(std::string_view instruction, std::vector<model::inline_::Inline> result);

// "#name" is an anchor; an absolute URI is external; anything else relative, kept untrimmed.
model::link::LinkTarget classify(std::string text);

}  // namespace quirewell::shared::fields
