/*
 * Copies, destroys and inspects inline content in which Link items nest further inlines. Copying
 * and destruction walk link children with explicit worklists, so deep nesting does not grow the
 * call stack. The emptiness test and the plain-text collection recurse instead, but stop
 * descending at MAX_NESTING_DEPTH. shallow_copy gives a value without its link children, and the
 * copy constructor fills those in level by level.
 */
#include "quirewell/model/inline.hpp"

#include <utility>

#include "budget/budget.hpp"

#include "quirewell/model/depth.hpp"
#include "text/text.hpp"

namespace quirewell::model::inline_ {

namespace {

// A Link keeps its target but loses its children; any other value is copied whole.
Inline::Value shallow_copy(const Inline::Value& value) {
  if (const auto* link = std::get_if<Link>(&value)) return Link{link->target, {}};
  return value;
}

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

// Image, NoteRef and Checkbox always count as content. Text and math count only when not blank,
// and a link only when it has target text or non-empty children. Line breaks and any other kind
// count as empty.
bool all_empty(const std::vector<Inline>& inlines, std::size_t depth) {
  for (const auto& item : inlines) {
    if (const auto* t = std::get_if<Text>(&item.value)) {
      if (!is_blank(t->text)) return false;
    } else if (const auto* m = std::get_if<Math>(&item.value)) {
      if (!is_blank(m->tex)) return false;
    } else if (const auto* link = std::get_if<Link>(&item.value)) {
      if (!link->target.text().empty()) return false;
      // Children deeper than the nesting cap count as empty.
      if (depth < MAX_NESTING_DEPTH && !all_empty(link->children, depth + 1)) return false;
    } else if (std::holds_alternative<Image>(item.value) || std::holds_alternative<NoteRef>(item.value) ||
               std::holds_alternative<Checkbox>(item.value)) {
      return false;
    }
  }
  return true;
}

// Appends in document order: text, link children up to the nesting cap, image alt text, TeX
// source, '\n' per line break, and "[x]" or "[ ]" per checkbox. Any other kind adds nothing.
void collect(const std::vector<Inline>& inlines, std::string& out, std::size_t depth) {
  for (const auto& item : inlines) {
    if (const auto* t = std::get_if<Text>(&item.value)) {
      out += t->text;
    } else if (const auto* link = std::get_if<Link>(&item.value)) {
      if (depth < MAX_NESTING_DEPTH) collect(link->children, out, depth + 1);
    } else if (const auto* image = std::get_if<Image>(&item.value)) {
      out += image->alt;
    } else if (const auto* math = std::get_if<Math>(&item.value)) {
      out += math->tex;
    } else if (std::holds_alternative<LineBreak>(item.value)) {
      out += '\n';
    } else if (const auto* box = std::get_if<Checkbox>(&item.value)) {
      out += box->checked ? "[x]" : "[ ]";
    }
  }
}

}  // namespace

Inline::Inline(const Inline& other) : value(shallow_copy(other.value)) {
  // Link children level by level; each destination vector is filled before pointers into it
  // are taken.
  std::vector<std::pair<const Inline*, Inline*>> pending{{&other, this}};
  while (!pending.empty()) {
    auto [source, target] = pending.back();
    pending.pop_back();
    const auto* from = std::get_if<Link>(&source->value);
    if (from == nullptr) continue;
    // target was made by shallow_copy of source, so it holds a Link whenever source does.
    auto& to = std::get<Link>(target->value).children;
    // Pointers into `to` are taken only after it is filled, so no later push_back can move the
    // elements they point at.
    to.reserve(from->children.size());
    for (const auto& child : from->children) {
      Inline copy;
      copy.value = shallow_copy(child.value);
      to.push_back(std::move(copy));
    }
    for (std::size_t i = 0; i < to.size(); ++i) pending.emplace_back(&from->children[i], &to[i]);
  }
}

Inline& Inline::operator=(const Inline& other) {
  if (this != &other) *this = Inline(other);
  return *this;
}

// The old value goes into a local Inline, whose destructor releases its link children with the
// iterative walk.
Inline& Inline::operator=(Inline&& other) noexcept {
  Inline old(std::move(*this));
  value = std::move(other.value);
  return *this;
}

// Values without a link or without children return before the budget guard. Each popped item has
// its children moved out before it dies, so no destructor goes more than one level deep.
Inline::~Inline() {
  auto* link = std::get_if<Link>(&value);
  if (link == nullptr || link->children.empty()) return;
  // The worklist below must not be refused by a conversion's memory budget: a destructor
  // cannot fail.
  const budget::Unrefused unrefused;
  std::vector<Inline> pending = std::move(link->children);
  link->children.clear();
  while (!pending.empty()) {
    Inline item = std::move(pending.back());
    pending.pop_back();
    if (auto* inner = std::get_if<Link>(&item.value)) {
      for (auto& child : inner->children) pending.push_back(std::move(child));
      inner->children.clear();
    }
  }
}

// Both walks start at depth 0.
bool inlines_are_empty(const std::vector<Inline>& inlines) { return all_empty(inlines, 0); }

void collect_plain_text(const std::vector<Inline>& inlines, std::string& out) { collect(inlines, out, 0); }

std::string inlines_to_plain_text(const std::vector<Inline>& inlines) {
  std::string out;
  collect_plain_text(inlines, out);
  return out;
}

}  // namespace quirewell::model::inline_
