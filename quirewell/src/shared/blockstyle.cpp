/*
 * Recognises paragraph style names that mark quotes or code, and groups consecutive paragraphs of
 * one role into a single block. StyledRun holds the group being built: each push either extends it
 * or flushes it and starts a group of the other role. A group is only written out by flush, so the
 * last group stays pending until flush is called.
 */
#include "quirewell/shared/blockstyle.hpp"

#include <array>
#include <utility>

#include "text/text.hpp"

namespace quirewell::shared::blockstyle {

namespace {

constexpr std::array<std::pair<std::string_view, BlockRole>, 7> ROLES = {{
    {"quote", BlockRole::Quote},
    {"block text", BlockRole::Quote},
    {"quotations", BlockRole::Quote},
    {"intense quote", BlockRole::Quote},
    {"source code", BlockRole::Code},
    {"html preformatted", BlockRole::Code},
    {"preformatted text", BlockRole::Code},
}};

}  // namespace

std::optional<BlockRole> from_style_name(std::string_view name) {
  std::string decoded;
  decoded.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    // "_20_" stands for a space in the name, so "Block_20_Text" decodes to "Block Text" and then
    // matches "block text" as a quote.
    if (name.substr(i).starts_with("_20_")) {
      decoded.push_back(' ');
      i += 4;
    } else {
      decoded.push_back(name[i++]);
    }
  }
  const std::string key = ::text::ascii_lower(::text::trim(decoded));
  for (const auto& [role_name, role] : ROLES) {
    if (key == role_name) return role;
  }
  return std::nullopt;
}

void StyledRun::push(bool is_code, std::vector<model::inline_::Inline> inlines, std::vector<model::block::Block>& out) {
  // A change of role, or a first push while nothing is pending, flushes the old group and starts
  // an empty one.
  const bool same_role = is_code ? std::holds_alternative<Code>(state_) : std::holds_alternative<Quote>(state_);
  if (!same_role) {
    flush(out);
    if (is_code) {
      state_ = Code{};
    } else {
      state_ = Quote{};
    }
  }
  if (auto* code = std::get_if<Code>(&state_)) {
    // Code keeps every line as plain text, blank ones included, so inner spacing survives; a quote
    // drops empty paragraphs instead.
    code->lines.push_back(model::inline_::inlines_to_plain_text(inlines));
    return;
  }
  if (model::inline_::inlines_are_empty(inlines)) return;
  std::get<Quote>(state_).paragraphs.emplace_back(model::block::Paragraph{std::move(inlines)});
}

void StyledRun::flush(std::vector<model::block::Block>& out) {
  // Exchanging with monostate leaves the run empty, so the next push always starts a new group.
  auto state = std::exchange(state_, std::monostate{});
  if (auto* quote = std::get_if<Quote>(&state)) {
    if (!quote->paragraphs.empty()) out.emplace_back(model::block::Quote{std::move(quote->paragraphs)});
    return;
  }
  auto* code = std::get_if<Code>(&state);
  if (code == nullptr) return;
  const auto blank = [](const std::string& line) { return ::text::trim(line).empty(); };
  std::size_t first = 0;
  while (first < code->lines.size() && blank(code->lines[first])) ++first;
  if (first == code->lines.size()) return;
  std::size_t last = code->lines.size() - 1;
  while (blank(code->lines[last])) --last;
  std::string text;
  for (std::size_t i = first; i <= last; ++i) {
    if (i > first) text.push_back('\n');
    text += code->lines[i];
  }
  out.emplace_back(model::block::Code{std::nullopt, std::move(text)});
}

}  // namespace quirewell::shared::blockstyle
