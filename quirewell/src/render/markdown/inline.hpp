#pragma once
// Inline runs to markdown: emphasis, code spans, links, images, note references, math, check
// boxes and line breaks, with every stretch of text escaped for what follows it.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quirewell/model.hpp"
#include "render/markdown/context.hpp"
#include "render/markdown/escape.hpp"

namespace quirewell::render::markdown::inline_ {

using escape::Delims;
using escape::InlineMode;

// One normalised piece of an inline sequence; strings borrow from the model unless adjacent runs
// were merged.
struct Norm {
  struct Text {
    std::string_view borrowed;
    std::string merged;  // used once runs were merged
    bool is_merged = false;
    bool bold = false;
    bool italic = false;
    bool strikethrough = false;
    bool code = false;

    std::string_view text() const { return is_merged ? std::string_view(merged) : borrowed; }
    bool styled() const { return bold || italic || strikethrough || code; }
    void append(std::string_view more);
  };
  struct Link {
    const model::inline_::Link* link;
  };
  struct Image {
    const model::inline_::Image* image;
  };
  struct Anchor {
    std::string_view id;
  };
  struct NoteRef {
    std::string_view id;
  };
  struct LineBreak {};
  struct Math {
    std::string_view tex;  // trimmed
  };
  struct Checkbox {
    bool checked;
  };
  using Value = std::variant<Text, Link, Image, Anchor, NoteRef, LineBreak, Math, Checkbox>;

  Value value;
};

// `depth` counts the containers (list items, quotes, cells, links) around the inlines.
std::vector<Norm> normalize(const std::vector<model::inline_::Inline>& inlines, const RenderCtx& ctx,
                            std::size_t depth = 0);
Delims delims_of(const Norm& piece, const RenderCtx& ctx, std::size_t depth = 0);
bool emits_backtick(const model::inline_::Inline& item, std::size_t depth = 0);

std::string render_inlines_mode(const std::vector<model::inline_::Inline>& inlines, InlineMode mode, bool in_link,
                                const RenderCtx& ctx, std::size_t depth = 0);
void append_inlines_mode(std::string& out, const std::vector<model::inline_::Inline>& inlines, InlineMode mode,
                         bool in_link, const RenderCtx& ctx, std::size_t depth = 0);

void push_code_span(std::string_view text, InlineMode mode, std::string& out);
void push_math_span(std::string_view tex, InlineMode mode, std::string& out);

}  // namespace quirewell::render::markdown::inline_
