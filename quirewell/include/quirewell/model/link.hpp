#pragma once
// Where a link leads.
#include <string>
#include <string_view>
#include <variant>

namespace quirewell::model::link {

struct LinkTarget {
  struct External {
    std::string uri;  // an absolute URI: a scheme followed by ":"
    bool operator==(const External&) const = default;
  };
  struct Relative {
    std::string reference;  // any other reference, as the document wrote it
    bool operator==(const Relative&) const = default;
  };
  struct Anchor {
    std::string id;  // an anchor of this document, without "#"
    bool operator==(const Anchor&) const = default;
  };
  using Value = std::variant<External, Relative, Anchor>;

  Value value;

  // The target's one string; empty means the link has no destination.
  std::string_view text() const;
  bool is_anchor() const { return std::holds_alternative<Anchor>(value); }

  bool operator==(const LinkTarget&) const = default;
};

}  // namespace quirewell::model::link
