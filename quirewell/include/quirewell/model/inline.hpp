#pragma once
// Inline content of the document model: text runs, links, images, anchors, note references,
// line breaks, math and check boxes. (The module is "inline"; the namespace carries an
// underscore because the word is a C++ keyword.)
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "quirewell/model/asset.hpp"
#include "quirewell/model/link.hpp"

namespace quirewell::model::inline_ {

struct Inline;

struct ImageSource {
  struct Url {
    std::string url;  // an external image address
  };
  struct Asset {
    asset::AssetId id;  // an embedded image in the document's assets
  };
  struct Missing {};  // the reader found no usable image data
  using Value = std::variant<Url, Asset, Missing>;

  Value value;
};

// A text run with four character flags, in the order of the style deltas; `code` wins over the
// other three when rendering.
struct Text {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool strikethrough = false;
  bool code = false;
};
struct Link {
  link::LinkTarget target;
  std::vector<Inline> children;  // the link text
};
struct Image {
  std::string alt;
  ImageSource source;
};
struct Anchor {
  std::string id;  // an invisible link destination (bookmark)
};
struct NoteRef {
  std::string id;  // the id of a Note
};
struct LineBreak {};
struct Math {
  std::string tex;  // inline TeX without delimiters
};
struct Checkbox {
  bool checked = false;
};

// One inline. Copies are deep; copying and destroying do not recurse over nested links, so
// a link chain of any depth is safe.
struct Inline {
  using Value = std::variant<Text, Link, Image, Anchor, NoteRef, LineBreak, Math, Checkbox>;

  Value value;

  Inline() = default;
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Inline>) && std::is_constructible_v<Value, T &&>
  Inline(T&& alternative) : value(std::forward<T>(alternative)) {}
  Inline(const Inline& other);
  Inline(Inline&&) noexcept = default;
  Inline& operator=(const Inline& other);
  Inline& operator=(Inline&& other) noexcept;
  ~Inline();
};

// True when every inline is empty: blank text or math, anchors and line breaks; images, note
// references and check boxes never are; a link with a target string never is, one without is
// empty when its children are.
bool inlines_are_empty(const std::vector<Inline>& inlines);

// Appends the plain text of the inlines: texts, link texts, image alt texts, TeX, a line feed
// per line break and "[x]" / "[ ]" per check box.
void collect_plain_text(const std::vector<Inline>& inlines, std::string& out);
std::string inlines_to_plain_text(const std::vector<Inline>& inlines);

}  // namespace quirewell::model::inline_
