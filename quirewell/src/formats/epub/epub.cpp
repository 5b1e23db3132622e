// EPUB books: the container names the package document, whose spine orders the chapters;
// each chapter's body converts under its own CSS, links between chapters become anchors.
#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "quirewell/formats/epub.hpp"
#include "quirewell/package/path.hpp"
#include "quirewell/shared/assets.hpp"
#include "quirewell/shared/html/html.hpp"
#include "quirewell/shared/uri.hpp"
#include "text/text.hpp"

namespace quirewell::formats::epub {

namespace {

using error::ConvertError;
using package::xml::Element;
namespace inl = model::inline_;
using model::link::LinkTarget;

constexpr std::string_view CONTAINER_XML = "META-INF/container.xml";
constexpr char NO_ROOTFILE[] = "no rootfile entry";
constexpr char NO_CHAPTER[] = "no chapter in the book could be read";

// The first element of that local name, depth first in document order, whatever its namespace.
const Element* first_named(const Element& root, std::string_view name) {
  package::xml::DescendantNodes walk(root);
  for (const package::xml::Node* node = walk.next(); node != nullptr; node = walk.next()) {
    const Element* e = node->element();
    if (e != nullptr && e->name == name) return e;
  }
  return nullptr;
}

// Every element of that local name under root, in document order, whatever its namespace.
std::vector<const Element*> all_named(const Element& root, std::string_view name) {
  std::vector<const Element*> out;
  package::xml::DescendantNodes walk(root);
  for (const package::xml::Node* node = walk.next(); node != nullptr; node = walk.next()) {
    const Element* e = node->element();
    if (e != nullptr && e->name == name) out.push_back(e);
  }
  return out;
}

// State shared by all chapters of one book: the package, one asset sink, the resolved spine paths
// that decide which links become internal anchors, one table expansion budget for every chapter,
// and the stylesheet cache.
struct Book {
  package::archive::Package& package;
  shared::assets::AssetSink assets;
  std::unordered_set<std::string> chapter_set;
  model::table::ExpansionBudget budget;
  // Parsed once per book, re-added at every reference; none for an absent or unreadable sheet.
  std::unordered_map<std::string, std::optional<std::vector<shared::html::Rule>>> sheets;
};

}  // namespace

// The HTML converter's hooks for one chapter; path is the chapter's resolved package path, which
// prefixes every anchor and id it produces.
class ChapterCtx final : public shared::html::HtmlCtx {
 public:
  ChapterCtx(std::string path, Book& book) : path(std::move(path)), book_(book) {}

  // Same-chapter fragments are percent-decoded and joined to the path: in 'OEBPS/ch1.xhtml',
  // '#intro' gives anchor 'OEBPS/ch1.xhtml#intro' and a bare '#' gives the path alone. Absolute
  // URIs stay external. A relative href resolving to a spine chapter becomes an anchor on that
  // chapter's path, with its fragment when non-empty; anything else, unresolvable paths included,
  // stays a relative link as written.
  std::optional<LinkTarget> link_target(std::string_view href) override {
    if (href.empty()) return std::nullopt;
    if (href.starts_with('#')) {
      const std::string fragment = package::path::decode_component(href.substr(1));
      return LinkTarget{LinkTarget::Anchor{fragment.empty() ? path : fmt::format("{}#{}", path, fragment)}};
    }
    if (shared::uri::is_absolute_uri(href)) return LinkTarget{LinkTarget::External{std::string(href)}};
    auto resolved = package::path::resolve(path, href);
    if (resolved && book_.chapter_set.contains(resolved->path)) {
      if (resolved->fragment && !resolved->fragment->empty()) {
        return LinkTarget{LinkTarget::Anchor{fmt::format("{}#{}", resolved->path, *resolved->fragment)}};
      }
      return LinkTarget{LinkTarget::Anchor{resolved->path}};
    }
    return LinkTarget{LinkTarget::Relative{std::string(href)}};
  }

  // Absolute URIs stay URLs; other sources are resolved against the chapter path and taken from
  // the package into the shared asset sink.
  std::expected<std::optional<inl::ImageSource>, ConvertError> image_source(std::string_view source) override {
    if (source.empty()) return std::nullopt;
    if (shared::uri::is_absolute_uri(source)) return inl::ImageSource{inl::ImageSource::Url{std::string(source)}};
    return shared::assets::part_image_source(book_.package, book_.assets, path, source);
  }

  // The same path#id scheme as link_target, so links and targets meet; an empty id names the
  // chapter itself, matching the anchor paragraph placed before each chapter.
  std::string anchor_id(std::string_view id) override { return id.empty() ? path : fmt::format("{}#{}", path, id); }

  model::table::ExpansionBudget& expansion_budget() override { return book_.budget; }

  std::string path;

 private:
  Book& book_;
};

namespace {

// True when any token of rel, split on ASCII whitespace and compared without case, is exactly
// 'stylesheet': 'Alternate StyleSheet' counts, 'stylesheets' does not.
bool is_stylesheet_link(const Element& e) {
  const auto rel = e.attr_any("rel");
  if (!rel) return false;
  std::size_t i = 0;
  const std::string lower = ::text::ascii_lower(*rel);
  while (i < lower.size()) {
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t' || lower[i] == '\n' || lower[i] == '\r' || lower[i] == '\f')) ++i;
    std::size_t end = i;
    while (end < lower.size() && !(lower[end] == ' ' || lower[end] == '\t' || lower[end] == '\n' || lower[end] == '\r' || lower[end] == '\f')) ++end;
    if (std::string_view(lower).substr(i, end - i) == "stylesheet") return true;
    i = end;
  }
  return false;
}

// The chapter's rules from its linked sheets and style elements, in document order.
std::expected<void, ConvertError> fill_stylesheet(const Element& root, const std::string& chapter, Book& book,
                                                  shared::html::Stylesheet& sheet) {
  // An explicit stack with children pushed in reverse, so elements pop in document order; link and
  // style elements are not descended into, and root itself is never taken as either.
  std::vector<const Element*> pending{&root};
  while (!pending.empty()) {
    const Element* e = pending.back();
    pending.pop_back();
    if (e != &root && e->name == "link") {
      const auto href = e->attr_any("href");
      if (is_stylesheet_link(*e) && href) {
        if (auto resolved = package::path::resolve(chapter, *href)) {
          // Sheets are cached by resolved path, absent ones stored as none so each is looked up
          // once; an unresolvable href is skipped, but an error reading the part fails the whole
          // book.
          auto cached = book.sheets.find(resolved->path);
          if (cached == book.sheets.end()) {
            auto part = book.package.optional_part(resolved->path);
            if (!part) return std::unexpected(part.error());
            std::optional<std::vector<shared::html::Rule>> rules;
            if (*part) rules = shared::html::parse_rules(::text::decode_utf8_lossy(***part));
            cached = book.sheets.emplace(resolved->path, std::move(rules)).first;
          }
          if (cached->second) sheet.add_rules(*cached->second);
        }
      }
      continue;
    }
    if (e != &root && e->name == "style") {
      sheet.add(e->text());
      continue;
    }
    const auto& children = e->children;
    for (std::size_t i = children.size(); i > 0; --i) {
      if (const Element* child = children[i - 1].element()) pending.push_back(child);
    }
  }
  return {};
}

}  // namespace

// Opens the archive, follows the container's first rootfile to the package document and converts
// its spine in order. A non-blank package title becomes a level-1 heading. Chapters that are
// missing, not rooted at html or without a body are skipped; each read chapter adds an anchor
// paragraph on its path, then its converted body.
ParseResult parse(std::string_view bytes) {
  auto opened = package::archive::Package::open(bytes);
  if (!opened) return std::unexpected(opened.error());
  Book book{*opened, {}, {}, {}, {}};

  auto container = book.package.required_xml_part(CONTAINER_XML);
  if (!container) return std::unexpected(container.error());
  const Element* rootfile = first_named(*container, "rootfile");
  const auto full_path = rootfile != nullptr ? rootfile->attr_any("full-path") : std::nullopt;
  if (!full_path) return std::unexpected(ConvertError::malformed_part(std::string(CONTAINER_XML), NO_ROOTFILE));
  const std::string opf_path(*full_path);
  auto opf = book.package.required_xml_part(opf_path);
  if (!opf) return std::unexpected(opf.error());

  model::Document document;
  if (const Element* title = first_named(*opf, "title")) {
    const std::string text(::text::trim(title->text()));
    if (!text.empty()) {
      std::vector<inl::Inline> inlines;
      inlines.emplace_back(inl::Text{text});
      document.blocks.emplace_back(model::block::Heading{std::move(inlines), std::nullopt, 1});
    }
  }

  std::unordered_map<std::string, std::string> manifest;
  for (const Element* item : all_named(*opf, "item")) {
    const auto id = item->attr_any("id");
    const auto href = item->attr_any("href");
    // A repeated manifest id keeps the last href.
    if (id && href) manifest[std::string(*id)] = std::string(*href);
  }
  std::vector<std::string> chapters;
  std::uint64_t spine_hits = 0;
  for (const Element* itemref : all_named(*opf, "itemref")) {
    const auto idref = itemref->attr_any("idref");
    if (!idref) continue;
    const auto found = manifest.find(std::string(*idref));
    if (found == manifest.end()) continue;
    // A spine entry counts once its idref is in the manifest, even if its path won't resolve; each
    // resolved path is kept once, at its first position. The set is complete before conversion
    // starts, so links to later chapters also become anchors.
    ++spine_hits;
    auto resolved = package::path::resolve(opf_path, found->second);
    if (!resolved) continue;
    if (book.chapter_set.insert(resolved->path).second) chapters.push_back(resolved->path);
  }

  std::uint64_t chapters_read = 0;
  for (const std::string& path : chapters) {
    auto part = book.package.optional_xml_part(path);
    if (!part) return std::unexpected(part.error());
    if (!*part) continue;
    const Element* html = nullptr;
    // Only the document's first child element is considered, and it must be named html.
    for (const Element& top : (*part)->child_elems()) {
      html = &top;
      break;
    }
    if (html == nullptr || html->name != "html") continue;
    const Element* body = nullptr;
    for (const Element& child : html->child_elems()) {
      if (child.name == "body") {
        body = &child;
        break;
      }
    }
    if (body == nullptr) continue;

    shared::html::Stylesheet sheet;
    if (auto filled = fill_stylesheet(**part, path, book, sheet); !filled) return std::unexpected(filled.error());
    std::vector<inl::Inline> anchor;
    anchor.emplace_back(inl::Anchor{path});
    document.blocks.emplace_back(model::block::Paragraph{std::move(anchor)});

    ChapterCtx ctx(path, book);
    shared::html::Builder builder(sheet, ctx, true);
    // The body starts from an empty style delta, so no emphasis is inherited.
    if (auto walked = builder.walk_children(*body, shared::delta::StyleDelta{}); !walked) {
      return std::unexpected(walked.error());
    }
    // Flushing turns trailing inline content into a block before the blocks move out.
    builder.flush_paragraph();
    document.blocks.insert(document.blocks.end(), std::make_move_iterator(builder.blocks.begin()),
                           std::make_move_iterator(builder.blocks.end()));
    ++chapters_read;
  }

  // Fails only when the spine named manifest items yet none gave a chapter; an empty spine yields
  // a document with at most the title heading.
  if (spine_hits > 0 && chapters_read == 0) return std::unexpected(ConvertError::malformed(NO_CHAPTER));
  document.assets = std::move(book.assets).take_assets();
  return document;
}

}  // namespace quirewell::formats::epub
