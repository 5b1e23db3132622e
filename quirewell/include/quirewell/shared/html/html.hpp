#pragma once
// XHTML bodies, parsed into the XML tree, to document-model blocks. Where a link leads, where an
// image's bytes are and how an id becomes a document-wide anchor are the reader's: it answers
// through `HtmlCtx`. Names match by local name, byte for byte (so only lower case).
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quirewell/error.hpp"
#include "quirewell/model.hpp"
#include "quirewell/package/xml.hpp"
#include "quirewell/shared/delta.hpp"
#include "quirewell/shared/html/css.hpp"

namespace quirewell::shared::html {

class HtmlCtx {
 public:
  virtual ~HtmlCtx() = default;
  // None: the element is no link.
  virtual std::optional<model::link::LinkTarget> link_target(std::string_view href) = 0;
  virtual std::expected<std::optional<model::inline_::ImageSource>, error::ConvertError> image_source(
      std::string_view source) = 0;
  virtual std::string anchor_id(std::string_view id) = 0;
  // The grid budget of the whole conversion, shared by all its tables.
  virtual model::table::ExpansionBudget& expansion_budget() = 0;
};

using Blocks = std::vector<model::block::Block>;
using Inlines = std::vector<model::inline_::Inline>;
using Status = std::expected<void, error::ConvertError>;

// One conversion scope: finished blocks and the open paragraph.
class Builder {
 public:
  Builder(const Stylesheet& stylesheet, HtmlCtx& ctx, bool at_boundary)
      : stylesheet(stylesheet), ctx(ctx), at_boundary(at_boundary) {}

  Status walk_children(const package::xml::Element& element, const delta::StyleDelta& style);
  void flush_paragraph();
  void push_anchor(const package::xml::Element& element);
  std::expected<Blocks, error::ConvertError> sub_blocks_at(const package::xml::Element& element,
                                                           const delta::StyleDelta& style, bool boundary);
  std::expected<Inlines, error::ConvertError> inline_children_at(const package::xml::Element& element,
                                                                 const delta::StyleDelta& style, bool boundary);

  Blocks blocks;
  Inlines inlines;
  const Stylesheet& stylesheet;
  HtmlCtx& ctx;
  bool at_boundary;

 private:
  Status element(const package::xml::Element& element, const delta::StyleDelta& parent);
  void text(std::string_view text, const delta::StyleDelta& style);
  Status heading(const package::xml::Element& element, const delta::StyleDelta& style, int level);
  Status link(const package::xml::Element& element, const delta::StyleDelta& style);
  Status image(const package::xml::Element& element);
  Status list(const package::xml::Element& element, const delta::StyleDelta& style, bool ordered);
  Status table(const package::xml::Element& element, const delta::StyleDelta& style);

  // Whether the open paragraph ends at white space, `at_boundary` when nothing decides.
  bool ends_at_space();

  // A container walked in place has begun or ended: the next text does not run into the
  // text before it.
  bool pending_space_ = false;
  // What the open paragraph's first `scanned_` inlines decide (-1: nothing), so that a long run
  // of anchors is looked through once, not again at every text or link after it.
  std::size_t scanned_ = 0;
  int scanned_decision_ = -1;
};

// Whether the first `count` inlines end at white space (looking back past anchors, empty texts
// and invisible links); `fallback` when nothing decides.
bool at_space_boundary(const Inlines& inlines, std::size_t count, bool fallback);
// The 18 names of elements that hold blocks or inline content alike.
bool is_container_tag(std::string_view name);
// The plain text of a block.
std::string block_text(const model::block::Block& block);

}  // namespace quirewell::shared::html
