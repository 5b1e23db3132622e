// The top level of the PresentationML reader: slide list, anchors for linked slides, layout
// and master caches, notes pages.
#include <fmt/format.h>

#include <map>
#include <memory>
#include <unordered_set>

#include "formats/ooxml.hpp"
#include "formats/pptx/constants.hpp"
#include "formats/pptx/pptx.hpp"
#include "quirewell/package/path.hpp"

namespace quirewell::formats::pptx {

namespace {

namespace c = constants;
using package::relationships::Relationships;

// Gives nullopt both for an absent target and for a failed resolution, so callers skip the entry
// instead of failing.
std::optional<std::string> resolved_of(std::string_view source, std::optional<std::string_view> target) {
  if (!target) return std::nullopt;
  auto resolved = package::path::resolve(source, *target);
  if (!resolved) return std::nullopt;
  return std::move(resolved->path);
}

}  // namespace

ParseResult parse(std::string_view bytes) {
  auto opened = ooxml::open_package(bytes);
  if (!opened) return std::unexpected(opened.error());
  package::archive::Package& package = *opened;
  auto found = ooxml::main_part(package, c::MAIN_PART);
  if (!found) return std::unexpected(found.error());
  const std::string& main_part = *found;

  auto main = package.required_xml_part(main_part);
  if (!main) return std::unexpected(main.error());
  auto main_rels = package::relationships::read_rels(package, package::relationships::rels_part_for(main_part));
  if (!main_rels) return std::unexpected(main_rels.error());

  const Element* text_style = main->first_descendant(c::P_NS, "defaultTextStyle");
  // Without defaultTextStyle, every level starts from default ParaProps.
  const cascade::LevelStyles default_styles = cascade::parse_level_styles(text_style);

  // Slides follow sldIdLst order, which fixes both the output order and the anchor numbers.
  std::vector<std::string> slides;
  if (const Element* list = main->first_descendant(c::P_NS, "sldIdLst")) {
    for (const Element& entry : list->child_elems()) {
      if (!entry.is(c::P_NS, "sldId")) continue;
      // The id must carry the relationships namespace: an unqualified "id" is the slide's number.
      std::optional<std::string_view> id;
      for (const auto& attribute : entry.attrs) {
        if (attribute.name == "id" && attribute.ns == c::R_NS) {
          id = attribute.value;
          break;
        }
      }
      // Unknown ids and external relationships drop the entry silently.
      const auto* rel = id ? main_rels->get(*id) : nullptr;
      if (rel == nullptr || rel->external) continue;
      if (auto path = resolved_of(main_part, rel->target)) slides.push_back(std::move(*path));
    }
  }
  // With no usable slide entry at all, the main part is reported as malformed.
  if (slides.empty()) return std::unexpected(ConvertError::malformed_part(main_part, c::NO_SLIDE_LIST));

  std::unordered_map<std::string, std::string> anchors;
  // Numbers follow positions in the resolved list, so skipped entries take no number. If two
  // entries resolve to the same part, the later position wins: [a, b, a] gives a "slide-3" and b
  // "slide-2".
  for (std::size_t i = 0; i < slides.size(); ++i) anchors.insert_or_assign(slides[i], fmt::format(c::SLIDE_ANCHOR, i + 1));

  // All slide rels are read before any slide is walked, because the link scan below needs every
  // slide's relationships. Any read failure aborts.
  std::vector<Relationships> slide_rels;
  slide_rels.reserve(slides.size());
  for (const std::string& slide : slides) {
    auto rels = package::relationships::read_rels(package, package::relationships::rels_part_for(slide));
    if (!rels) return std::unexpected(rels.error());
    slide_rels.push_back(std::move(*rels));
  }
  // Only slides that some slide links to get an anchor paragraph; link targets outside the slide
  // list are ignored.
  std::unordered_set<std::string> linked;
  for (std::size_t i = 0; i < slides.size(); ++i) {
    for (const auto& [id, rel] : slide_rels[i].entries) {
      if (rel.external || rel.rel_type != c::SLIDE_REL) continue;
      if (auto target = resolved_of(slides[i], rel.target); target && anchors.contains(*target)) linked.insert(*target);
    }
  }

  // Layouts and masters are cached by path and held through unique_ptr, so the pointers handed to
  // contexts stay valid as entries are added.
  std::map<std::string, std::unique_ptr<LayoutInfo>> layouts;
  std::map<std::string, std::unique_ptr<MasterInfo>> masters;
  shared::assets::AssetSink sink;
  model::table::ExpansionBudget budget;
  std::uint64_t text_bodies = 0;
  // Counts slides that cannot be walked. Only when every slide fails is the document rejected.
  std::size_t failed = 0;
  model::Document result;

  for (std::size_t i = 0; i < slides.size(); ++i) {
    const std::string& path = slides[i];
    auto part = package.optional_xml_part(path);
    if (!part) return std::unexpected(part.error());
    const Element* root = *part ? ooxml::root_element(**part) : nullptr;
    const Element* c_sld = root != nullptr && root->is(c::P_NS, "sld") ? root->find(c::P_NS, "cSld") : nullptr;
    const Element* tree = c_sld != nullptr ? c_sld->find(c::P_NS, "spTree") : nullptr;
    // A missing part, a root that is not p:sld, or a missing cSld or spTree skips the slide,
    // including its anchor and notes.
    if (tree == nullptr) {
      ++failed;
      continue;
    }

    const LayoutInfo* layout = nullptr;
    const MasterInfo* master = nullptr;
    if (auto layout_path = resolved_of(path, slide_rels[i].first_of_type(c::LAYOUT_REL))) {
      auto cached = layouts.find(*layout_path);
      if (cached == layouts.end()) {
        auto loaded = load_layout(package, *layout_path);
        if (!loaded) return std::unexpected(loaded.error());
        // A master is loaded when the first layout that names it is loaded, so a master shared by
        // several layouts is read once.
        if (loaded->master && !masters.contains(*loaded->master)) {
          auto master_info = load_master(package, *loaded->master);
          if (!master_info) return std::unexpected(master_info.error());
          masters.emplace(*loaded->master, std::make_unique<MasterInfo>(std::move(*master_info)));
        }
        cached = layouts.emplace(*layout_path, std::make_unique<LayoutInfo>(std::move(*loaded))).first;
      }
      layout = cached->second.get();
      // The master is reached only through the layout, so a slide without a layout relationship
      // gets neither and uses only presentation defaults.
      if (layout->master) {
        if (const auto found = masters.find(*layout->master); found != masters.end()) master = found->second.get();
      }
    }

    // The anchor paragraph goes before the slide's blocks, so a link lands at the start of the
    // slide.
    if (linked.contains(path)) {
      std::vector<Inline> anchor;
      anchor.emplace_back(model::inline_::Anchor{anchors.at(path)});
      result.blocks.emplace_back(model::block::Paragraph{std::move(anchor)});
    }
    const SlideCtx ctx{package, slide_rels[i], path, sink, default_styles, text_bodies, anchors, layout, master, budget};
    if (auto walked = parse_shapes(ctx, *tree, result.blocks); !walked) return std::unexpected(walked.error());

    // The notes page is read after its slide. A missing relationship or part is skipped, while
    // read errors abort.
    const auto notes_path = resolved_of(path, slide_rels[i].first_of_type(c::NOTES_REL));
    if (!notes_path) continue;
    auto notes = package.optional_xml_part(*notes_path);
    if (!notes) return std::unexpected(notes.error());
    if (!*notes) continue;
    auto notes_rels = package::relationships::read_rels(package, package::relationships::rels_part_for(*notes_path));
    if (!notes_rels) return std::unexpected(notes_rels.error());
    const SlideCtx notes_ctx{package, std::move(*notes_rels), *notes_path, sink, default_styles, text_bodies, anchors,
                             nullptr, nullptr, budget};
    std::vector<Block> quoted;
    // Every p:sp anywhere in the notes part is read with no placeholder passed on, so group
    // contents are included. Date, header, footer, slide image and slide number placeholders are
    // left out.
    for (const Element* shape : (*notes)->descendants(c::P_NS, "sp")) {
      const auto placeholder = placeholder_of(*shape);
      if (placeholder) {
        const std::string_view type = placeholder->ph_type;
        if (type == "dt" || type == "hdr" || type == "ftr" || type == "sldImg" || type == "sldNum") continue;
      }
      const Element* body = shape->find(c::P_NS, "txBody");
      if (body == nullptr) continue;
      if (auto read = parse_text_body(notes_ctx, *body, std::nullopt, quoted); !read) return std::unexpected(read.error());
    }
    // All notes text of one slide forms a single quote after the slide's blocks; notes without
    // text add nothing.
    if (!quoted.empty()) result.blocks.emplace_back(model::block::Quote{std::move(quoted)});
  }
  if (failed == slides.size()) return std::unexpected(ConvertError::malformed(c::NO_SLIDE_READ));
  // Assets are taken from the sink only after every slide and notes page has added to it.
  result.assets = std::move(sink).take_assets();
  return result;
}

}  // namespace quirewell::formats::pptx
