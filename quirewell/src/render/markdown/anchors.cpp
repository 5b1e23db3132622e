/*
 * Works out, for a whole document, which fragment each link to an anchor uses and which anchors
 * are written as HTML ids. resolve_anchors walks the document three times. The first walk gathers
 * every anchor id that some link targets. The second gives each body heading a unique slug, which
 * the anchors attached to or inside that heading share. The third gives each targeted anchor that
 * is still unmapped its own sanitized id. Both later walks claim from one UniqueIds, so heading
 * slugs are taken first and keep their plain form when an anchor would clash with them.
 */
#include "render/markdown/anchors.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "render/markdown/escape.hpp"
#include "render/markdown/texts.hpp"
#include "render/markdown/walk.hpp"
#include "text/text.hpp"

namespace quirewell::render::markdown::anchors {

namespace {

using model::inline_::Inline;
using model::inline_::Link;

// Recursion into nested link children stops at model::MAX_NESTING_DEPTH. The set keeps views, so
// the document's id strings must outlive `targets`.
void link_targets(const std::vector<Inline>& inlines, LinkTargets& targets, std::size_t depth) {
  for (const auto& item : inlines) {
    const auto* link = std::get_if<Link>(&item.value);
    if (link == nullptr) continue;
    if (const auto* a = std::get_if<model::link::LinkTarget::Anchor>(&link->target.value)) targets.insert(a->id);
    if (depth < model::MAX_NESTING_DEPTH) link_targets(link->children, targets, depth + 1);
  }
}

// Reports anchor inlines in reading order. It descends only into link children, with the same
// depth cap as link_targets.
void anchors_in(const std::vector<Inline>& inlines, const std::function<void(std::string_view)>& action,
                std::size_t depth) {
  for (const auto& item : inlines) {
    if (const auto* a = std::get_if<model::inline_::Anchor>(&item.value)) {
      action(a->id);
    } else if (const auto* link = std::get_if<Link>(&item.value)) {
      if (depth < model::MAX_NESTING_DEPTH) anchors_in(link->children, action, depth + 1);
    }
  }
}

// Keeps ASCII letters and digits, '-' and '_', whatever escape::is_alphanumeric accepts, and a
// fixed list of further code points and ranges. Every other character is dropped from the slug.
bool keeps_in_slug(char32_t c) {
  if (c == '-' || c == '_') return true;
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (escape::is_alphanumeric(c)) return true;
  switch (c) {
    case 0x203F: case 0x2040: case 0x2054: case 0xFE33: case 0xFE34: case 0xFE4D: case 0xFE4E: case 0xFE4F:
    case 0xFF3F:
      return true;
    default: break;
  }
  static constexpr std::pair<char32_t, char32_t> MARKS[] = {
      {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0900, 0x0903}, {0x093A, 0x094F}, {0x0951, 0x0957},
      {0x0962, 0x0963}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F},
  };
  for (const auto& [low, high] : MARKS) {
    if (c >= low && c <= high) return true;
  }
  return false;
}

// The full lower-case mapping of one character (it may be several characters).
void append_lower(char32_t c, std::u32string& out) {
  // Encodes the code point as one or two UTF-16 units, lowers them through ICU into an 8-unit
  // buffer and decodes the result back. If ICU fails, or the result would not fit the buffer, the
  // character is kept unchanged.
  UChar source[2];
  int32_t source_length = 0;
  U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(c));
  UChar lower[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strToLower(lower, 8, source, source_length, "", &status);
  if (U_FAILURE(status) || length > 8) {
    out.push_back(c);
    return;
  }
  for (int32_t i = 0; i < length;) {
    UChar32 cp;
    U16_NEXT(lower, i, length, cp);
    out.push_back(static_cast<char32_t>(cp));
  }
}

}  // namespace

std::optional<std::string_view> AnchorMap::fragment(std::string_view anchor_id) const {
  const auto found = map_.find(anchor_id);
  if (found == map_.end()) return std::nullopt;
  // No entry is ever erased, and unordered_map keeps element references stable across inserts, so
  // the view lasts as long as the map.
  return std::string_view(found->second.id);
}

std::optional<std::string_view> AnchorMap::html_id(std::string_view anchor_id) const {
  const auto found = map_.find(anchor_id);
  // Unlike fragment, this hides entries recorded with emit false, such as anchors that share a
  // heading's slug.
  if (found == map_.end() || !found->second.emit) return std::nullopt;
  return std::string_view(found->second.id);
}

void AnchorMap::record(std::string_view anchor_id, Resolved resolved) {
  if (!map_.contains(anchor_id)) map_.emplace(std::string(anchor_id), std::move(resolved));
}

// An unused id is returned unchanged and gets a counter of 1. A taken id resumes at next_[wanted]
// and formats texts::UNIQUE_ID with k, raising k until the result is unused. It then stores k, so
// the next clash starts past it. Claiming "x" three times gives "x", then the k=1 form, then the
// k=2 form.
std::string UniqueIds::claim(std::string wanted) {
  if (!used_.contains(wanted)) {
    used_.insert(wanted);
    next_.try_emplace(wanted, 1);
    return wanted;
  }
  const auto found = next_.find(wanted);
  std::uint64_t k = found == next_.end() ? 1 : found->second;
  std::string candidate;
  do {
    candidate = fmt::format(texts::UNIQUE_ID, wanted, k);
    ++k;
  } while (used_.contains(candidate));
  used_.insert(candidate);
  next_.insert_or_assign(wanted, k);
  next_.try_emplace(candidate, 1);
  return candidate;
}

void for_each_link_target(const std::vector<Inline>& inlines, LinkTargets& targets) { link_targets(inlines, targets, 0); }

void for_each_anchor(const std::vector<Inline>& inlines, const std::function<void(std::string_view)>& action) {
  anchors_in(inlines, action, 0);
}

// Trims, applies the full lower-case mapping, turns each ASCII space into '-' and drops rejected
// characters, with no collapsing. For example, "Hello,  World!" gives "hello--world".
std::string heading_slug(std::string_view plain_text) {
  std::u32string lower;
  for (char32_t c : text::code_points(text::trim(plain_text))) append_lower(c, lower);
  std::string slug;
  for (char32_t c : lower) {
    if (c == ' ') {
      slug += '-';
    } else if (keeps_in_slug(c)) {
      text::append_utf8(slug, c);
    }
  }
  if (slug.empty()) slug = texts::EMPTY_SLUG;
  return slug;
}

// Works on ASCII only: letters are lowered, [a-z0-9_] is kept and anything else becomes '-'. Runs
// of '-' collapse and the ends are trimmed. "Foo Bar!!" builds "foo-bar-", skipping the second
// '!', and trims to "foo-bar".
std::string sanitize_anchor(std::string_view anchor_id) {
  std::string out;
  for (char32_t c : text::code_points(anchor_id)) {
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!out.empty() && out.back() == '-' && !kept) continue;  // runs collapse to one "-"
    out += kept ? static_cast<char>(c) : '-';
  }
  const auto first = out.find_first_not_of('-');
  // Empty input, or input made only of rejected characters, leaves nothing but dashes.
  if (first == std::string::npos) return std::string(texts::EMPTY_ANCHOR);
  out = out.substr(first, out.find_last_not_of('-') - first + 1);
  return out;
}

AnchorMap resolve_anchors(const model::Document& document) {
  LinkTargets targets;
  auto collect_targets = [&](const model::block::Block&, const std::vector<Inline>& inlines, std::size_t depth) {
    if (depth <= model::MAX_NESTING_DEPTH) link_targets(inlines, targets, depth);
  };
  walk_block_inlines(document.blocks, collect_targets, Repeats::Skip);
  for (const auto& note : document.notes) walk_block_inlines(note.blocks, collect_targets, Repeats::Skip);

  AnchorMap map;
  UniqueIds ids;
  // Only body headings claim slugs here, and each does so before any anchor id is claimed.
  walk_block_inlines(document.blocks, [&](const model::block::Block& block, const std::vector<Inline>& inlines,
                                          std::size_t depth) {
    const auto* heading = std::get_if<model::block::Heading>(&block.value);
    if (heading == nullptr) return;
    std::string plain;
    model::inline_::collect_plain_text(heading->inlines, plain);
    const std::string id = ids.claim(heading_slug(plain));
    if (heading->anchor) map.record(*heading->anchor, {id, false});
    anchors_in(inlines, [&](std::string_view anchor) { map.record(anchor, {id, false}); }, depth);
  }, Repeats::VisitHeadings);  // each copy of a heading claims a slug of its own

  auto other_anchors = [&](const model::block::Block&, const std::vector<Inline>& inlines, std::size_t depth) {
    anchors_in(
        inlines,
        [&](std::string_view anchor) {
          // Untargeted anchors are never recorded. The contains check keeps an anchor that is
          // already mapped from using up a further unique id.
          if (!targets.contains(anchor) || map.contains(anchor)) return;
          map.record(anchor, {ids.claim(sanitize_anchor(anchor)), true});
        },
        depth);
  };
  // The first visit of an anchor decides; later copies change nothing.
  walk_block_inlines(document.blocks, other_anchors, Repeats::Skip);
  // Notes run after the body, so body anchors win their ids first.
  for (const auto& note : document.notes) walk_block_inlines(note.blocks, other_anchors, Repeats::Skip);
  return map;
}

}  // namespace quirewell::render::markdown::anchors
