// quirewell-probe model FILE [--format NAME]: the document model as an indented outline:
// blocks, inlines with their flags, table slots, notes and assets (name, media type, size).
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "input.hpp"
#include "probe.hpp"
#include "quirewell/model.hpp"

namespace {

namespace m = quirewell::model;
using quirewell::error::debug_quote;

constexpr std::string_view USAGE = "model FILE [--format NAME]";

// Builds the outline as text in out, indenting two spaces per depth level. blocks and inlines
// recurse into each other, and each child goes one level below its parent. run walks the body
// blocks first, then appends note and asset lines to out directly, and prints out once at the end.
class Outline {
 public:
  std::string out;

  void blocks(const std::vector<m::block::Block>& list, std::size_t depth) {
    for (const auto& block : list) this->block(block, depth);
  }

 private:
  // Indentation is depth times two spaces, so depth 3 puts six spaces before the text.
  void line(std::size_t depth, const std::string& text) {
    out.append(depth * 2, ' ');
    out += text;
    out += '\n';
  }

  // Models from readers stay within the nesting cap; deeper content is only marked.
  bool too_deep(std::size_t depth) {
    // A depth equal to MAX_NESTING_DEPTH is still printed in full. One level past it prints a
    // single "..." line at that depth, and the caller returns without walking the subtree.
    if (depth <= m::MAX_NESTING_DEPTH) return false;
    line(depth, "...");
    return true;
  }

  void inlines(const std::vector<m::inline_::Inline>& list, std::size_t depth) {
    if (too_deep(depth)) return;
    for (const auto& item : list) {
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, m::inline_::Text>) {
              std::string flags;
              if (v.bold) flags += " bold";
              if (v.italic) flags += " italic";
              if (v.strikethrough) flags += " strikethrough";
              if (v.code) flags += " code";
              line(depth, "Text " + debug_quote(v.text) + flags);
            } else if constexpr (std::is_same_v<T, m::inline_::Link>) {
              // The link target variant is tested for External, then Relative. Every other
              // alternative is printed as Anchor.
              const char* kind = std::holds_alternative<m::link::LinkTarget::External>(v.target.value)   ? "External"
                                 : std::holds_alternative<m::link::LinkTarget::Relative>(v.target.value) ? "Relative"
                                                                                                           : "Anchor";
              line(depth, fmt::format("Link {} {}", kind, debug_quote(v.target.text())));
              inlines(v.children, depth + 1);
            } else if constexpr (std::is_same_v<T, m::inline_::Image>) {
              // The source stays "Missing" unless the variant holds a Url or an Asset. An asset is
              // shown by the index of its id, not by name.
              std::string source = "Missing";
              if (const auto* url = std::get_if<m::inline_::ImageSource::Url>(&v.source.value)) source = "Url " + debug_quote(url->url);
              if (const auto* asset = std::get_if<m::inline_::ImageSource::Asset>(&v.source.value)) {
                source = fmt::format("Asset {}", asset->id.index);
              }
              line(depth, "Image " + debug_quote(v.alt) + " " + source);
            } else if constexpr (std::is_same_v<T, m::inline_::Anchor>) {
              line(depth, "Anchor " + debug_quote(v.id));
            } else if constexpr (std::is_same_v<T, m::inline_::NoteRef>) {
              line(depth, "NoteRef " + debug_quote(v.id));
            } else if constexpr (std::is_same_v<T, m::inline_::LineBreak>) {
              line(depth, "LineBreak");
            } else if constexpr (std::is_same_v<T, m::inline_::Math>) {
              line(depth, "Math " + debug_quote(v.tex));
            } else {
              // Every inline alternative not matched above falls into this branch, which reads
              // checked. Each remaining alternative must therefore have that member for the visit
              // to compile.
              line(depth, v.checked ? "Checkbox checked" : "Checkbox");
            }
          },
          item.value);
    }
  }

  void block(const m::block::Block& block, std::size_t depth) {
    if (too_deep(depth)) return;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, m::block::Heading>) {
            line(depth, fmt::format("Heading {}{}", v.level, v.anchor ? " anchor " + debug_quote(*v.anchor) : ""));
            inlines(v.inlines, depth + 1);
          } else if constexpr (std::is_same_v<T, m::block::Paragraph>) {
            line(depth, "Paragraph");
            inlines(v.inlines, depth + 1);
          } else if constexpr (std::is_same_v<T, m::list::List>) {
            // The list kind prints as its underlying integer value, not as a name.
            line(depth, fmt::format("List kind {} start {}", static_cast<int>(v.kind), v.start));
            for (const auto& item : v.items) {
              // Items sit one level under their list and their blocks two levels under it, so the
              // indentation follows the list nesting.
              line(depth + 1, "Item" + (item.label ? " label " + debug_quote(*item.label) : std::string()));
              blocks(item.blocks, depth + 2);
            }
          } else if constexpr (std::is_same_v<T, m::table::Table>) {
            line(depth, fmt::format("Table header_rows {}", v.header_rows));
            for (std::size_t r = 0; r < v.rows.size(); ++r) {
              line(depth + 1, fmt::format("Row {}", r));
              // A Covered slot prints the row and column of the cell that spans over it. Any other
              // slot is read as a Cell, and std::get throws if it is not one.
              for (const auto& slot : v.rows[r]) {
                if (const auto* covered = std::get_if<m::table::Covered>(&slot)) {
                  line(depth + 2, fmt::format("Covered by ({}, {})", covered->origin_row, covered->origin_col));
                } else {
                  const auto& cell = std::get<m::table::Cell>(slot);
                  line(depth + 2, fmt::format("Cell col_span {} row_span {}", cell.col_span, cell.row_span));
                  blocks(cell.blocks, depth + 3);
                }
              }
            }
          } else if constexpr (std::is_same_v<T, m::block::Quote>) {
            line(depth, "Quote");
            blocks(v.blocks, depth + 1);
          } else if constexpr (std::is_same_v<T, m::block::Code>) {
            line(depth, "Code" + (v.language ? " " + debug_quote(*v.language) : std::string()) + " " + debug_quote(v.text));
          } else if constexpr (std::is_same_v<T, m::block::Rule>) {
            line(depth, "Rule");
          } else {
            line(depth, "Math " + debug_quote(v.tex));
          }
        },
        block.value);
  }
};

// On failure this returns parse_input's status: 2 for a usage, read or format fault, 1 for a parse
// error. Notes follow the body at depth 0, with their blocks at depth 1, and then comes one line
// per asset.
int run(std::span<const std::string_view> args) {
  const auto document = probe::parse_input(args, USAGE);
  if (!document) return document.error();
  Outline outline;
  outline.blocks(document->blocks, 0);
  for (const auto& note : document->notes) {
    outline.out += fmt::format("Note {} {}\n", debug_quote(note.id), note.kind == m::NoteKind::Footnote ? "Footnote" : "Endnote");
    outline.blocks(note.blocks, 1);
  }
  for (const auto& asset : document->assets) {
    outline.out += fmt::format("Asset {} {} {} {} bytes\n", asset.id.index, debug_quote(asset.name), asset.media_type, asset.bytes.size());
  }
  std::fwrite(outline.out.data(), 1, outline.out.size(), stdout);
  return 0;
}

const probe::Command reg{"model", USAGE, run};

}  // namespace
