/*
 * Splits a field instruction into words and backslash switches, and wraps the result of a
 * HYPERLINK field in a link. The target word and the \l anchor are combined and passed to
 * classify, which sorts a string into an in-document anchor, an absolute URI or a relative
 * reference. Any other field returns its result unchanged.
 */
#include "quirewell/shared/fields.hpp"

#include <optional>

#include "quirewell/shared/uri.hpp"
#include "text/text.hpp"

namespace quirewell::shared::fields {

namespace {

using model::link::LinkTarget;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The white-space character at the front of `s`: its length in bytes, 0 when there is none.
std::size_t space_length(std::string_view s) {
  std::size_t length = 0;
  const char32_t cp = ::text::decode_one(s, length);
  return length > 0 && ::text::is_white_space(cp) ? length : 0;
}

}  // namespace

std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < s.size()) {
    // White space is measured per decoded code point, so multibyte space characters also separate
    // tokens.
    if (const std::size_t space = space_length(s.substr(i)); space > 0) {
      i += space;
      continue;
    }
    if (s[i] == '\\') {
      ++i;
      if (i == s.size()) break;  // a backslash at the very end is dropped
      std::size_t length = 0;
      ::text::decode_one(s.substr(i), length);
      // A switch keeps only the lowercased first byte, but the whole code point after the
      // backslash is skipped, so "\L" gives 'l'.
      tokens.push_back({Token::Switch{ascii_lower(s[i])}});
      i += length;
      continue;
    }
    std::string text;
    if (s[i] == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) {
          text.push_back(s[i + 1]);
          i += 2;
        } else {
          text.push_back(s[i++]);
        }
      }
      if (i < s.size()) ++i;  // the closing quote
    } else {
      while (i < s.size() && space_length(s.substr(i)) == 0) text.push_back(s[i++]);
    }
    tokens.push_back({Token::Text{std::move(text)}});
  }
  return tokens;
}

std::vector<model::inline_::Inline> field_result(std::string_view instruction, std::vector<model::inline_::Inline> result) {
  const auto tokens = tokenize(instruction);
  const auto* first = tokens.empty() ? nullptr : std::get_if<Token::Text>(&tokens.front().value);
  // The keyword is matched case-insensitively, and any other field passes its result through
  // unchanged.
  if (first == nullptr || !::text::equals_ascii_ci(first->text, "hyperlink")) return result;

  std::optional<std::string> target;
  std::optional<std::string> anchor;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    if (const auto* sw = std::get_if<Token::Switch>(&tokens[i].value)) {
      // \o and \t consume their argument and discard it, \l supplies the anchor, and other
      // switches take no argument, so a word after them can become the target.
      if (sw->letter != 'l' && sw->letter != 'o' && sw->letter != 't') continue;
      if (i + 1 >= tokens.size()) continue;
      const auto* argument = std::get_if<Token::Text>(&tokens[i + 1].value);
      if (argument == nullptr) continue;
      ++i;
      if (sw->letter == 'l') {
        const std::string_view trimmed = ::text::trim(argument->text);
        if (!trimmed.empty()) anchor = std::string(trimmed);
      }
      continue;
    }
    const auto& word = std::get<Token::Text>(tokens[i].value);
    const std::string_view trimmed = ::text::trim(word.text);
    // The first non-blank word is the target; later words are ignored.
    if (!target && !trimmed.empty()) target = std::string(trimmed);
  }

  std::optional<LinkTarget> link;
  if (target && anchor) {
    link = classify(*target + "#" + *anchor);
  } else if (target) {
    link = classify(*target);
  } else if (anchor) {
    link = LinkTarget{LinkTarget::Anchor{*anchor}};
  }
  // An empty result stays as it is, so no link without visible text is made.
  if (!link || model::inline_::inlines_are_empty(result)) return result;
  std::vector<model::inline_::Inline> out;
  out.emplace_back(model::inline_::Link{std::move(*link), std::move(result)});
  return out;
}

LinkTarget classify(std::string text) {
  if (text.starts_with('#')) return {LinkTarget::Anchor{text.substr(1)}};
  if (uri::is_absolute_uri(text)) return {LinkTarget::External{std::move(text)}};
  return {LinkTarget::Relative{std::move(text)}};
}

}  // namespace quirewell::shared::fields
