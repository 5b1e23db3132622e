// Paragraph ends: table cells, quote and code runs, headings, list items and plain paragraphs.
#include <algorithm>
#include <fmt/format.h>
#include <limits>

#include "formats/rtf/parser.hpp"
#include "quirewell/shared/math/lines.hpp"
#include "text/text.hpp"

namespace quirewell::formats::rtf {

namespace {

std::string trimmed(std::string_view value) { return std::string(::text::trim(value)); }

using model::list::MarkerKind;

// Counters of the legacy ("\pn") numbering.
constexpr std::int32_t LEGACY_KEY = 0x7FFFFFFF;
// Keys given to list entries built from legacy numbering and to a \listtext label without any
// list; items under an override use their \ls number as key.
constexpr std::int64_t LEGACY_LIST = -1;
constexpr std::int64_t LABEL_ONLY_LIST = -2;

// The leading digits of a list label, at most 4,294,967,295; none without digits or past 64 bits.
std::optional<std::uint64_t> leading_number(std::string_view text) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Example: 12. gives 12, 7000000000 is capped to 4294967295, and twenty nines overflow and
    // give none.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (i == 0) return std::nullopt;
  return std::min<std::uint64_t>(value, 4'294'967'295u);
}

// The marker a paragraph carries into its list entry; key becomes the entry's list key.
struct Marker {
  MarkerKind kind = MarkerKind::Bullet;
  std::uint64_t ordinal = 0;
  std::optional<std::string> label;
  std::int64_t key = 0;
};

}  // namespace

// Level is clamped to 8. A level not seen since a higher level was set starts at start, and a seen
// one increments, stopping at the uint64 maximum. With start 1, levels 0, 1, 1, 0, 1 yield 1, 1,
// 2, 2, 1, because setting level 0 clears level 1.
std::uint64_t Counters::next(std::int32_t key, std::uint64_t level, std::uint64_t start) {
  Entry& entry = entries_[key];
  const std::size_t l = std::min<std::uint64_t>(level, 8);
  std::uint64_t value = start;
  if (entry.seen[l]) {
    value = entry.counters[l] == std::numeric_limits<std::uint64_t>::max() ? entry.counters[l] : entry.counters[l] + 1;
  }
  set(key, l, value);
  return value;
}

void Counters::set(std::int32_t key, std::uint64_t level, std::uint64_t value) {
  Entry& entry = entries_[key];
  const std::size_t l = std::min<std::uint64_t>(level, 8);
  entry.counters[l] = value;
  entry.seen[l] = true;
  for (std::size_t k = l + 1; k < 9; ++k) entry.seen[k] = false;
}

const Counters::Entry* Counters::find(std::int32_t key) const {
  const auto found = entries_.find(key);
  return found == entries_.end() ? nullptr : &found->second;
}

void Parser::flush_runs() {
  run_.flush(blocks_);
  if (entries_.empty()) return;
  for (auto& block : shared::list::build_lists(std::exchange(entries_, {}))) blocks_.push_back(std::move(block));
}

// Every exit path has already taken the paragraph's inlines, list text and display flag, so the
// next paragraph always starts empty.
Status Parser::end_paragraph() {
  std::vector<model::inline_::Inline> inlines = std::exchange(inlines_, {});
  const std::optional<std::string> list_text = std::exchange(dest_.list_text, std::nullopt);
  const bool display = std::exchange(display_math_, false);

  if (state_.in_table) {
    tables_.push_cell_paragraph(table_depth(), state_.role, std::move(inlines));
    return {};
  }
  // An open top-level table is flushed before any block outside it, which keeps file order.
  if (auto flushed = flush_top_table(); !flushed) return flushed;

  // A paragraph with a role ends any pending list first, then joins run_, as code when the role is
  // ROLE_CODE.
  if (state_.role != tables::ROLE_NONE) {
    if (!entries_.empty()) {
      for (auto& block : shared::list::build_lists(std::exchange(entries_, {}))) blocks_.push_back(std::move(block));
    }
    run_.push(state_.role == tables::ROLE_CODE, std::move(inlines), blocks_);
    return {};
  }
  // An empty paragraph ends pending runs and lists without adding a block.
  if (model::inline_::inlines_are_empty(inlines)) {
    flush_runs();
    return {};
  }

  std::optional<Marker> marker;
  const std::uint64_t level = state_.list_level;
  if (state_.list_override) {
    const std::int32_t n = *state_.list_override;
    if (const auto found = prelude_.overrides.find(n); found != prelude_.overrides.end()) {
      const tables::Levels& levels = found->second;
      const tables::ListLevelDef& def = levels[std::min<std::uint64_t>(level, 8)];
      // Kind 0 is a bullet, and KIND_NONE gives no marker, leaving a plain paragraph. Any other
      // kind is cast to MarkerKind and counted under the override number.
      if (def.kind == 0) {
        marker = Marker{MarkerKind::Bullet, 0, std::nullopt, n};
      } else if (def.kind != tables::KIND_NONE) {
        const auto kind = static_cast<MarkerKind>(def.kind);
        const std::uint64_t ordinal = counters_.next(n, level, def.start);
        const Counters::Entry* entry = counters_.find(n);
        std::string expansion;
        // Each piece is either literal text or a reference to a level. A reference renders that
        // level's counter, or its start if unseen, in decimal for legal numbering or a kindless
        // level. For example, the pieces level 0, a dot, level 1 with counters 3 and 2 join the
        // ordinal text of 3, a dot and the ordinal text of 2.
        for (const auto& piece : def.pattern.pieces) {
          if (!piece.level) {
            expansion += piece.literal;
            continue;
          }
          const std::size_t k = std::min<std::uint8_t>(*piece.level, 8);
          const std::uint8_t raw = levels[k].kind;
          const MarkerKind kind_k = def.legal || raw == tables::KIND_NONE ? MarkerKind::Decimal : static_cast<MarkerKind>(raw);
          const std::uint64_t value = entry != nullptr && entry->seen[k] ? entry->counters[k] : levels[k].start;
          expansion += model::list::ordinal(kind_k, value);
        }
        std::optional<std::string> label;
        // The expansion is kept as the label only when it is non-empty and differs from the
        // default label for the kind and ordinal.
        if (!expansion.empty() && expansion != model::list::label(kind, ordinal)) label = std::move(expansion);
        marker = Marker{kind, ordinal, std::move(label), n};
      }
    } else {
      // An override missing from the table gives a bullet labeled with the trimmed \listtext, if
      // there is one.
      std::string label = list_text ? trimmed(*list_text) : std::string();
      marker = Marker{MarkerKind::Bullet, 0, label.empty() ? std::nullopt : std::optional(std::move(label)), n};
    }
  } else if (state_.legacy == LEGACY_NONE) {
    if (std::string label = list_text ? trimmed(*list_text) : std::string(); !label.empty()) {
      marker = Marker{MarkerKind::Bullet, 0, std::move(label), LABEL_ONLY_LIST};
    }
  } else if (state_.legacy == LEGACY_BULLET) {
    marker = Marker{MarkerKind::Bullet, 0, std::nullopt, LEGACY_LIST};
  } else {
    std::uint64_t ordinal = 0;
    // A number at the start of \pntext resets the legacy counter, so later items without one
    // continue from it; otherwise counting goes on from 1.
    if (const auto number = list_text ? leading_number(*list_text) : std::nullopt) {
      counters_.set(LEGACY_KEY, level, *number);
      ordinal = *number;
    } else {
      ordinal = counters_.next(LEGACY_KEY, level, 1);
    }
    marker = Marker{MarkerKind::Decimal, ordinal, std::nullopt, LEGACY_LIST};
  }

  // A heading ends pending lists and runs. A numbered marker survives as a label-plus-space text
  // prefix, while a bullet is dropped.
  if (state_.outline) {
    flush_runs();
    shared::delta::rebase_emphasis(inlines, state_.para_style);
    if (marker && marker->kind != MarkerKind::Bullet) {
      const std::string label = marker->label ? *marker->label : model::list::label(marker->kind, marker->ordinal);
      inlines.insert(inlines.begin(), model::inline_::Text{fmt::format("{} ", label)});
    }
    blocks_.emplace_back(model::block::Heading{std::move(inlines), std::nullopt, state_.heading_level});
    return {};
  }
  if (marker) {
    std::vector<model::block::Block> content;
    content.emplace_back(model::block::Paragraph{std::move(inlines)});
    entries_.push_back(shared::list::ListEntry{std::move(content), std::move(marker->label), marker->key, marker->kind,
                                               level, marker->ordinal});
    return {};
  }
  flush_runs();
  // Display math becomes math blocks only when math_lines accepts the inlines; otherwise the
  // paragraph stays ordinary.
  if (auto lines = shared::math::math_lines(inlines); lines && display) {
    shared::math::push_math_blocks(blocks_, std::move(*lines));
  } else {
    blocks_.emplace_back(model::block::Paragraph{std::move(inlines)});
  }
  return {};
}

}  // namespace quirewell::formats::rtf
