// The HTML converter of the EPUB reader: the input's text up to its first NUL is a style sheet,
// the rest an XHTML document whose first element is walked as a chapter body; then the
// markdown of the blocks.
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz.hpp"
#include "quirewell/model.hpp"
#include "quirewell/render/markdown.hpp"
#include "quirewell/shared/html/html.hpp"

namespace {

namespace m = quirewell::model;

// Answers the builder's look-ups with fixed rules instead of a package's files.
class Ctx final : public quirewell::shared::html::HtmlCtx {
 public:
  // An empty href gives no link, "#x" gives anchor "x", and anything else is kept as a relative
  // target, as written.
  std::optional<m::link::LinkTarget> link_target(std::string_view href) override {
    if (href.empty()) return std::nullopt;
    if (href.starts_with('#')) return m::link::LinkTarget{m::link::LinkTarget::Anchor{std::string(href.substr(1))}};
    return m::link::LinkTarget{m::link::LinkTarget::Relative{std::string(href)}};
  }
  // Never fails: an empty source gives no image, and any other text is taken as a URL.
  std::expected<std::optional<m::inline_::ImageSource>, quirewell::error::ConvertError> image_source(
      std::string_view source) override {
    if (source.empty()) return std::nullopt;
    return m::inline_::ImageSource{m::inline_::ImageSource::Url{std::string(source)}};
  }
  // "intro" becomes "chapter#intro".
  std::string anchor_id(std::string_view id) override { return "chapter#" + std::string(id); }
  m::table::ExpansionBudget& expansion_budget() override { return budget_; }

 private:
  // Each input gets its own Ctx, so the table expansion budget starts full every time.
  m::table::ExpansionBudget budget_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::bytes_of(data, size);
  // "p{}\0<html>…" gives the sheet "p{}" and the rest as XHTML. Without a NUL, all of the input is
  // XHTML and the sheet is empty.
  const std::size_t nul = input.find('\0');
  const std::string_view css = nul == std::string_view::npos ? std::string_view() : input.substr(0, nul);
  const std::string_view xhtml = nul == std::string_view::npos ? input : input.substr(nul + 1);
  const auto root = quirewell::package::xml::parse_xml(xhtml);
  if (!root) return 0;
  const quirewell::package::xml::Element* body = nullptr;
  // Only the first child element is walked; the loop exists just to take it.
  for (const auto& child : root->child_elems()) {
    body = &child;
    break;
  }
  if (body == nullptr) return 0;
  quirewell::shared::html::Stylesheet sheet;
  sheet.add(css);
  fuzz::require(sheet.size() <= quirewell::shared::html::MAX_RULES, "a chapter keeps at most the rule cap");
  Ctx ctx;
  quirewell::shared::html::Builder builder(sheet, ctx, true);
  // A failed walk ends the input without rendering.
  if (!builder.walk_children(*body, quirewell::shared::delta::StyleDelta{})) return 0;
  // Flushing before the move is needed so the text of a paragraph still open reaches the blocks.
  builder.flush_paragraph();
  m::Document document;
  document.blocks = std::move(builder.blocks);
  (void)quirewell::render::markdown::document_to_markdown(document);
  return 0;
}
