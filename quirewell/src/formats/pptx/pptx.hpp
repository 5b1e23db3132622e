/*
 * Declares what the PresentationML reader's files share: the cascade that folds presentation,
 * master, layout and shape list-style levels into one ParaProps per paragraph, the layout and
 * master summaries loaded once per part, and the SlideCtx each walker receives. parse builds one
 * SlideCtx per slide or notes page, and parse_shapes hands shapes to the title, text-body, picture
 * and graphic-frame readers. The text readers ask SlideCtx::base_props for a paragraph's inherited
 * properties before applying its own a:pPr.
 */
#pragma once
// The PresentationML reader: the placeholder and text-style cascade, and the contexts the
// shape walkers read a slide or a notes page with.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quirewell/error.hpp"
#include "quirewell/formats/pptx.hpp"
#include "quirewell/model.hpp"
#include "quirewell/package/archive.hpp"
#include "quirewell/package/relationships.hpp"
#include "quirewell/package/xml.hpp"
#include "quirewell/shared/assets.hpp"
#include "quirewell/shared/delta.hpp"

namespace quirewell::formats::pptx {

using error::ConvertError;
using model::block::Block;
using model::inline_::Inline;
using package::xml::Element;
using Status = std::expected<void, ConvertError>;

namespace cascade {

// INHERIT means the layer says nothing about bullets; the others come from buNone, buChar and
// buAutoNum.
inline constexpr std::uint8_t BULLET_INHERIT = 0;
inline constexpr std::uint8_t BULLET_NONE = 1;
inline constexpr std::uint8_t BULLET_CHAR = 2;
inline constexpr std::uint8_t BULLET_AUTO = 3;

// SUFFIX_PERIOD is the default and leads parse_text_body to give no explicit label; the others
// produce "n)", "(n)" and a bare "n".
inline constexpr std::uint8_t SUFFIX_PERIOD = 0;
inline constexpr std::uint8_t SUFFIX_PAREN_R = 1;
inline constexpr std::uint8_t SUFFIX_PAREN_BOTH = 2;
inline constexpr std::uint8_t SUFFIX_PLAIN = 3;

// kind, suffix and start only matter when bullet is BULLET_AUTO. paragraph_props sets start to at
// least 1 for auto numbers, while the default 0 marks it unset.
struct ParaProps {
  std::uint8_t bullet = BULLET_INHERIT;
  model::list::MarkerKind kind = model::list::MarkerKind::Decimal;
  std::uint8_t suffix = SUFFIX_PERIOD;
  std::uint64_t start = 0;
  shared::delta::StyleDelta run;

  // This source laid over `lower`: its bullet block when it says one, each run slot unless
  // it inherits.
  ParaProps over(const ParaProps& lower) const;
};

using LevelStyles = std::array<ParaProps, 9>;

// ph_type and idx are as placeholder_of reads them from the shape; levels come from the shape's
// a:lstStyle.
struct Placeholder {
  std::string ph_type;
  std::optional<std::string> idx;
  LevelStyles levels;
};

shared::delta::StyleDelta rpr_delta(const Element& rpr);
ParaProps paragraph_props(const Element& ppr);
LevelStyles parse_level_styles(const Element* list_style);
std::vector<Placeholder> collect_placeholders(const Element& root);
const Placeholder* match_placeholder(const std::vector<Placeholder>& placeholders, std::string_view type,
                                     const std::optional<std::string>& idx);

}  // namespace cascade

// master is the master part path resolved against the layout path, and stays empty when there is
// no usable master relationship.
struct LayoutInfo {
  std::vector<cascade::Placeholder> placeholders;
  std::optional<std::string> master;
};

struct MasterInfo {
  std::vector<cascade::Placeholder> placeholders;
  cascade::LevelStyles title_style;
  cascade::LevelStyles body_style;
  cascade::LevelStyles other_style;
};

std::expected<LayoutInfo, ConvertError> load_layout(package::archive::Package& package, const std::string& path);
std::expected<MasterInfo, ConvertError> load_master(package::archive::Package& package, const std::string& path);

// A p:ph without a type attribute is treated as a body placeholder.
struct PhInfo {
  std::string ph_type = "body";
  std::optional<std::string> idx;
};

// The references point at locals of parse and must outlive every context. text_bodies and budget
// are shared by all slides and notes even though contexts are passed as const. layout and master
// are null for notes pages and for slides without a layout.
struct SlideCtx {
  package::archive::Package& package;
  package::relationships::Relationships rels;
  // The part whose relationships rels holds; relative targets are resolved against it.
  std::string part_path;
  shared::assets::AssetSink& assets;
  const cascade::LevelStyles& default_styles;
  // Bumped once per text body so that each body's lists get their own list id.
  std::uint64_t& text_bodies;
  // Maps resolved slide part paths to anchor names, so that links to slides become in-document
  // anchors.
  const std::unordered_map<std::string, std::string>& slide_anchors;
  const LayoutInfo* layout = nullptr;
  const MasterInfo* master = nullptr;
  model::table::ExpansionBudget& budget;

  cascade::ParaProps base_props(const std::optional<PhInfo>& placeholder, const cascade::LevelStyles& own,
                                std::uint64_t level) const;
};

// The placeholder of a shape: its first p:ph descendant.
std::optional<PhInfo> placeholder_of(const Element& shape);

Status parse_shapes(const SlideCtx& ctx, const Element& tree, std::vector<Block>& out);
Status parse_text_body(const SlideCtx& ctx, const Element& body, const std::optional<PhInfo>& placeholder,
                       std::vector<Block>& out);
std::vector<Inline> parse_para_inlines(const Element& paragraph, const SlideCtx& ctx, const shared::delta::StyleDelta& flags);
Status parse_graphic_frame(const Element& frame, const SlideCtx& ctx, std::vector<Block>& out);

}  // namespace quirewell::formats::pptx
